/*
 * Replays terminal output into a libvterm emulator and turns its cells, cursor and scroll count
 * into plain values for tests. Bytes come in through feed, or through feed_answering, which cuts
 * the stream at cursor requests, feeds the part before each one and makes the reply from where the
 * cursor then stands. feed in turn cuts at SGR and REP sequences, so that the dim flag in Impl
 * fits the text being written. The emulator calls back into Impl for changed cells, and cell()
 * joins the dim grid kept there with libvterm's own attributes.
 */
#include "vterm_screen.h"

#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dulm_test {

namespace {

// The console colours the renderer's codes stand for: 16 standard colours, the 6x6x6
// cube and 24 greys.
DulmRgb palette_colour(int i) {
    static const DulmRgb standard[16] = {
        {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
        {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
        {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
    };
    static const uint8_t levels[6] = {0, 95, 135, 175, 215, 255};
    if (i < 16) return standard[i];
    if (i < 232) {
        // Cube index in base 6, red first: 208 gives v = 192, so levels 5, 2 and 0, which is {255,
        // 135, 0}.
        int v = i - 16;
        return DulmRgb{levels[v / 36], levels[(v / 6) % 6], levels[v % 6]};
    }
    // The greys run from 8 at index 232 to 238 at index 255; a higher index would overflow the
    // byte.
    uint8_t g = static_cast<uint8_t>(8 + 10 * (i - 232));
    return DulmRgb{g, g, g};
}

// Appends one code point in one to four bytes: U+0416 becomes 0xD0 0x96.
void append_utf8(std::string &s, uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// libvterm keeps no faint attribute, so the dim state is tracked beside it: SGR
// sequences are parsed here, and every cell the emulator reports damaged while the
// stream is fed takes the dim state of the moment.
struct VtermScreen::Impl {
    VTerm *vt = nullptr;
    VTermScreen *screen = nullptr;
    int rows = 0;
    int cols = 0;
    bool dim_now = false;
    // One entry per cell, row by row, so a cell is found at row * cols + col.
    std::vector<char> dim;
    int scrolled = 0;
    VTermScreenCallbacks callbacks{};

    static int on_push_line(int, const VTermScreenCell *, void *user) {
        ++static_cast<Impl *>(user)->scrolled;
        return 1;
    }

    // The end row and column of a libvterm rectangle are exclusive. Cells outside the grid are
    // passed over, since dim has no entry for them.
    static int on_damage(VTermRect r, void *user) {
        Impl *self = static_cast<Impl *>(user);
        for (int y = r.start_row; y < r.end_row; ++y)
            for (int x = r.start_col; x < r.end_col; ++x)
                if (y >= 0 && y < self->rows && x >= 0 && x < self->cols)
                    self->dim[static_cast<size_t>(y) * self->cols + x] = self->dim_now;
        return 1;
    }

    // Flushing after each piece makes the damage arrive while dim_now still holds the value that
    // belongs to these bytes.
    void write(std::string_view b) {
        if (b.empty()) return;
        vterm_input_write(vt, b.data(), b.size());
        vterm_screen_flush_damage(screen);
    }

    // Applies the parameters of one SGR sequence to the tracked dim state.
    void track_sgr(std::string_view params) {
        // An empty parameter counts as 0, so a bare "ESC [ m" yields one 0 and resets, as SGR
        // defines it.
        std::vector<int> p;
        size_t i = 0;
        while (true) {
            size_t j = params.find(';', i);
            std::string_view part = params.substr(i, j == std::string_view::npos ? j : j - i);
            p.push_back(part.empty() ? 0 : std::atoi(std::string(part).c_str()));
            if (j == std::string_view::npos) break;
            i = j + 1;
        }
        for (size_t k = 0; k < p.size(); ++k) {
            int v = p[k];
            // In "38;5;2" the 2 is a palette index and must not switch dim on. The jump stops on
            // the colour's last parameter and the loop's own step goes past it.
            if (v == 38 || v == 48) {  // skip the colour's own parameters
                if (k + 1 < p.size() && p[k + 1] == 5) k += 2;
                else if (k + 1 < p.size() && p[k + 1] == 2) k += 4;
                continue;
            }
            if (v == 0 || v == 22) dim_now = false;
            if (v == 2) dim_now = true;
        }
    }
};

VtermScreen::VtermScreen(int rows, int cols, bool utf8) : impl_(new Impl) {
    impl_->rows = rows;
    impl_->cols = cols;
    // The grid must have its size before the callbacks are set and the screen is reset, because
    // on_damage writes into it.
    impl_->dim.assign(static_cast<size_t>(rows) * cols, 0);
    impl_->vt = vterm_new(rows, cols);
    vterm_set_utf8(impl_->vt, utf8 ? 1 : 0);
    impl_->screen = vterm_obtain_screen(impl_->vt);
    impl_->callbacks.damage = &Impl::on_damage;
    impl_->callbacks.sb_pushline = &Impl::on_push_line;
    vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, impl_);
    vterm_screen_set_damage_merge(impl_->screen, VTERM_DAMAGE_CELL);
    vterm_screen_reset(impl_->screen, 1);
}

VtermScreen::~VtermScreen() {
    // The emulator goes first: it holds pointers to the callbacks and to Impl, and it frees its
    // screen itself.
    vterm_free(impl_->vt);
    delete impl_;
}

bool VtermScreen::available() { return true; }

// SGR sequences update the tracked dim state. REP is expanded here into the repeated
// character: the emulator misplaces the cursor after a repeat that ends one column
// before the right margin.
void VtermScreen::feed(std::string_view bytes) {
    // Bytes from chunk up to i are scanned but not yet written; they go out in one piece at the
    // next SGR, REP or the end.
    size_t chunk = 0, i = 0;
    std::string last_char;  // the last graphic character of the stream
    while (i < bytes.size()) {
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b != 0x1b || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
            // An ASCII or UTF-8 lead byte starts a new character and a continuation byte extends
            // it, so REP repeats whole characters.
            if (b >= 0x20 && b != 0x7f && (b & 0xC0) != 0x80) last_char.assign(1, bytes[i]);
            else if ((b & 0xC0) == 0x80 && !last_char.empty()) last_char += bytes[i];
            ++i;
            continue;
        }
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        // A sequence without its final byte stays in the unwritten tail, which goes to the
        // emulator as it is after the loop.
        if (end >= bytes.size()) break;
        std::string_view params = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'm') {
            // Write before tracking: the text ahead of this SGR still belongs to the old dim
            // state.
            impl_->write(bytes.substr(chunk, end + 1 - chunk));
            impl_->track_sgr(params);
            chunk = end + 1;
        } else if (bytes[end] == 'b') {
            // The REP sequence itself is left out. "-" followed by "ESC [ 4 b" writes "-" and then
            // "----", five cells in all.
            impl_->write(bytes.substr(chunk, i - chunk));
            int n = params.empty() ? 1 : std::atoi(std::string(params).c_str());
            std::string repeated;
            for (int k = 0; k < n; ++k) repeated += last_char;
            impl_->write(repeated);
            chunk = end + 1;
        }
        i = end + 1;
    }
    impl_->write(bytes.substr(chunk));
}

namespace {

constexpr std::string_view kRequest = "\x1b[6n";

std::string saves_as_dec(std::string bytes) {
    for (auto [from, to] : {std::pair{"\x1b[s", "\x1b" "7"}, std::pair{"\x1b[u", "\x1b" "8"}}) {
        // The two bytes put in cannot form the sequence searched for, so starting again from the
        // front comes to an end.
        for (size_t at; (at = bytes.find(from)) != std::string::npos;) bytes.replace(at, 3, to);
    }
    return bytes;
}

}  // namespace

int VtermScreen::feed_answering(std::string &pending, std::string_view bytes,
                                std::string &answers) {
    int count = 0;
    pending.append(bytes);
    for (size_t at; (at = pending.find(kRequest)) != std::string::npos; ++count) {
        // The text before the request must be on the screen before the cursor is read. Replies
        // count from one: "ab" on an empty screen gives "ESC [ 1 ; 3 R".
        feed(saves_as_dec(pending.substr(0, at)));
        pending.erase(0, at + kRequest.size());
        char reply[32];
        std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", cursor_row() + 1, cursor_col() + 1);
        answers += reply;
    }
    size_t keep = 0;
    // Finds the longest tail that could begin a request, three bytes at most. A save or restore
    // cut after "ESC" or "ESC [" is held back by the same test.
    for (size_t k = kRequest.size() - 1; k > 0 && keep == 0; --k) {
        if (pending.size() >= k && pending.compare(pending.size() - k, k, kRequest, 0, k) == 0)
            keep = k;
    }
    feed(saves_as_dec(pending.substr(0, pending.size() - keep)));
    pending.erase(0, pending.size() - keep);
    return count;
}

// The row and column must lie inside the grid, since the dim lookup does not check them.
ScreenCell VtermScreen::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &c);
    ScreenCell out;
    // libvterm marks the right half of a wide character with -1 here; its text stays empty.
    if (c.chars[0] != static_cast<uint32_t>(-1))
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && c.chars[k]; ++k)
            append_utf8(out.text, c.chars[k]);
    out.width = c.width;
    out.bold = c.attrs.bold;
    out.underline = c.attrs.underline != 0;
    out.italic = c.attrs.italic;
    out.dim = impl_->dim[static_cast<size_t>(row) * impl_->cols + col];
    auto resolve = [](const VTermColor &v, bool &is_default, DulmRgb &rgb, bool fg) {
        is_default = fg ? VTERM_COLOR_IS_DEFAULT_FG(&v) : VTERM_COLOR_IS_DEFAULT_BG(&v);
        if (VTERM_COLOR_IS_INDEXED(&v))
            rgb = palette_colour(v.indexed.idx);
        else
            rgb = DulmRgb{v.rgb.red, v.rgb.green, v.rgb.blue};
    };
    resolve(c.fg, out.fg_default, out.fg, true);
    resolve(c.bg, out.bg_default, out.bg, false);
    return out;
}

int VtermScreen::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &p);
    return p.row;
}

int VtermScreen::scrolled_rows() const { return impl_->scrolled; }

int VtermScreen::cursor_col() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &p);
    return p.col;
}

}  // namespace dulm_test
