// A Text given a new text lays it out only where it differs from the old one: the cells and
// the rows noted as changed must be those of a full layout, over many random edits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/text_rows.h"
#include "builders/text_state.h"

namespace {

// Pieces of text: ASCII, wide and combining glyphs, a joined emoji, tabs, line feeds.
const char *const kPieces[] = {"a",  "bc", "defgh", "\n", "\n\n", "\t", "\xE4\xB8\xAD",
                               "e\xCC\x81", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
                               "xyz xyz xyz", " "};

std::string random_piece(std::mt19937 &rng) {
    std::string out;
    for (int n = int(rng() % 4) + 1; n > 0; --n)
        out += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    return out;
}

std::string random_text(std::mt19937 &rng) {
    std::string t;
    for (int n = int(rng() % 24); n > 0; --n) t += random_piece(rng);
    return t;
}

// Byte offsets where a line starts (0 included).
std::vector<size_t> line_starts(const std::string &t) {
    std::vector<size_t> at{0};
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n') at.push_back(i + 1);
    return at;
}

// An edit a program makes: a range replaced, or whole lines inserted or deleted, or the text
// emptied. Ranges may cut glyphs apart (the layout must cope as a full one does).
std::string edit(const std::string &t, std::mt19937 &rng) {
    const std::vector<size_t> lines = line_starts(t);
    switch (rng() % 6) {
    case 0: return std::string();
    case 1: {  // lines inserted before a line
        const size_t at = lines[rng() % lines.size()];
        return t.substr(0, at) + random_piece(rng) + "\n" + t.substr(at);
    }
    case 2: {  // a line deleted with its line feed
        const size_t k = rng() % lines.size();
        const size_t end = k + 1 < lines.size() ? lines[k + 1] : t.size();
        return t.substr(0, lines[k]) + t.substr(end);
    }
    default: {  // a range replaced
        const size_t a = t.empty() ? 0 : rng() % (t.size() + 1);
        const size_t b = a + (t.size() > a ? rng() % (t.size() - a + 1) % 8 : 0);
        return t.substr(0, a) + (rng() % 3 ? random_piece(rng) : std::string()) + t.substr(b);
    }
    }
}

std::string picture(const DulmCell *cells, int w, int h) {
    std::string out;
    for (int y = 0; y < h; ++y) out += row_text(cells, w, y) + "|";
    return out;
}

// What a store noted before its draw: stale, or these spans.
struct Noted {
    bool stale;
    std::vector<dulm::RowSpan> spans;
};

Noted noted_of(const dulm::CellStore &cs) {
    Noted n{cs.stale != 0, {}};
    for (int i = 0; i < cs.span_count; ++i) n.spans.push_back(dulm::span_at(cs, i));
    return n;
}

// Whether every cell that differs between two pictures lies in a row span the store noted.
bool changes_noted(const Noted &noted, const std::vector<DulmCell> &before,
                   const DulmCell *after, int w, int h) {
    if (noted.stale) return true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t i = int64_t(y) * w + x;
            if (std::string(dulm_cell_text(&before[size_t(i)])) == dulm_cell_text(&after[i]) &&
                dulm_cell_is_continuation(&before[size_t(i)]) == dulm_cell_is_continuation(&after[i]))
                continue;
            bool in = false;
            for (const dulm::RowSpan &r : noted.spans)
                in = in || (y >= r.y0 && y < r.y1 && x >= r.x0 && x < r.x1);
            if (!in) return false;
        }
    return true;
}

TEST(TextRelayoutTest, RandomEditsMatchAFullLayoutAndNoteEveryChangedCell) {
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        std::mt19937 rng(seed);
        int w = int(rng() % 16) + 1, h = int(rng() % 12) + 1;
        LoneWidget t(dulm_text_builder(), w, h);
        std::string text = random_text(rng);
        ASSERT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_OK);
        ASSERT_NE(t.draw(), nullptr);
        auto *s = static_cast<DulmTextState *>(t.obj.state);
        for (int step = 0; step < 40; ++step) {
            if (rng() % 20 == 0) {  // a new size: the kept lines no longer fit it
                w = int(rng() % 16) + 1, h = int(rng() % 12) + 1;
                t.resize(w, h);
            }
            const std::string next = rng() % 10 ? edit(text, rng) : random_text(rng);
            const DulmCell *shown = t.draw();
            const std::vector<DulmCell> before(shown, shown + int64_t(w) * h);
            ASSERT_EQ(dulm_text_set_text(&t.obj, next.c_str()), DULM_OK);
            const Noted noted = noted_of(s->cs);
            const DulmCell *cells = t.draw();
            LoneWidget fresh(dulm_text_builder(), w, h);
            ASSERT_EQ(dulm_text_set_text(&fresh.obj, next.c_str()), DULM_OK);
            ASSERT_EQ(picture(cells, w, h), picture(fresh.draw(), w, h))
                << "seed " << seed << " step " << step << " " << w << "x" << h << " from ["
                << text << "] to [" << next << "]";
            ASSERT_TRUE(changes_noted(noted, before, cells, w, h))
                << "seed " << seed << " step " << step;
            text = next;
        }
    }
}

// Edits of mostly ASCII lines, where a change within one row repaints only its cells: in
// colours and style, the cells must be a full paint's byte for byte.
TEST(TextRelayoutTest, CellsRepaintedWithinARowAreAFullPaintsByteForByte) {
    const char *const pieces[] = {"a", "bc", "defgh", "\n", "\xE4\xB8\xAD", "e\xCC\x81", "\t", " ",
                                  "0123456789"};
    auto piece = [&](std::mt19937 &rng) { return std::string(pieces[rng() % (rng() % 4 ? 3 : 9)]); };
    for (uint32_t seed = 1; seed <= 800; ++seed) {
        std::mt19937 rng(seed);
        const int w = int(rng() % 20) + 1, h = int(rng() % 5) + 1;
        LoneWidget t(dulm_text_builder(), w, h), fresh(dulm_text_builder(), w, h);
        for (LoneWidget *x : {&t, &fresh}) {
            ASSERT_EQ(dulm_text_set_fg(&x->obj, 10, 20, 30), DULM_OK);
            ASSERT_EQ(dulm_text_set_bg(&x->obj, 40, 50, 60), DULM_OK);
            ASSERT_EQ(dulm_text_set_style(&x->obj, 1, 0, 1, 0), DULM_OK);
        }
        std::string text;
        for (int n = int(rng() % 12); n > 0; --n) text += piece(rng);
        ASSERT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_OK);
        ASSERT_NE(t.draw(), nullptr);
        for (int step = 0; step < 30; ++step) {
            std::string next = text;
            const size_t a = next.empty() ? 0 : rng() % (next.size() + 1);
            const size_t b = std::min(next.size(), a + rng() % 3);
            next = next.substr(0, a) + (rng() % 4 ? piece(rng) : std::string()) + next.substr(b);
            ASSERT_EQ(dulm_text_set_text(&t.obj, next.c_str()), DULM_OK);
            const DulmCell *cells = t.draw();
            ASSERT_EQ(dulm_text_set_text(&fresh.obj, next.c_str()), DULM_OK);
            auto *fs = static_cast<DulmTextState *>(fresh.obj.state);
            fs->cs.stale = 1;  // painted in full
            const DulmCell *full = fresh.draw();
            ASSERT_EQ(std::memcmp(cells, full, sizeof(DulmCell) * size_t(w) * size_t(h)), 0)
                << "seed " << seed << " step " << step << " " << w << "x" << h << " from ["
                << text << "] to [" << next << "]";
            text = next;
        }
    }
}

// A change within one row of an ASCII line repaints only the cells it changes: a mark in the
// row outside them stays (a repaint of the row would overwrite it).
TEST(TextRelayoutTest, AChangeWithinARowRepaintsOnlyItsCells) {
    struct Case {
        const char *before, *after;
        int w, h, marked_x, marked_y, changed_x, changed_y;
        const char *shown;  // what the changed cell shows
    };
    const Case cases[] = {
        {"status 0001 ok", "status 0002 ok", 20, 1, 0, 0, 10, 0, "2"},
        {"typed", "typedx", 20, 1, 2, 0, 5, 0, "x"},
        {"typedx", "typed", 20, 1, 2, 0, 5, 0, " "},
        {"first line\nsecond line", "first line\nsecond lime", 12, 3, 1, 1, 9, 1, "m"},
        {"0123456789abcdefghij", "0123456789abcdefghiJ", 10, 2, 3, 1, 9, 1, "J"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after);
        LoneWidget t(dulm_text_builder(), c.w, c.h);
        ASSERT_EQ(dulm_text_set_text(&t.obj, c.before), DULM_OK);
        DulmCell *cells = t.draw();
        ASSERT_NE(cells, nullptr);
        dulm_cell_set_char(&cells[c.marked_y * c.w + c.marked_x], 'Z');
        ASSERT_EQ(dulm_text_set_text(&t.obj, c.after), DULM_OK);
        ASSERT_EQ(t.draw(), cells);
        EXPECT_STREQ(dulm_cell_text(&cells[c.marked_y * c.w + c.marked_x]), "Z");
        EXPECT_STREQ(dulm_cell_text(&cells[c.changed_y * c.w + c.changed_x]), c.shown);
    }
}

// A line changed in a long text lays out the lines around it, not the whole text.
TEST(TextRelayoutTest, OneChangedLineOfALongTextIsLaidOutAlone) {
    const int rows = 1000;
    std::vector<std::string> lines(size_t(rows), "a line of a long text that stays");
    auto joined = [&] {
        std::string t;
        for (const std::string &l : lines) t += l + "\n";
        return t;
    };
    LoneWidget t(dulm_text_builder(), 40, rows);
    ASSERT_EQ(dulm_text_set_text(&t.obj, joined().c_str()), DULM_OK);
    ASSERT_NE(t.draw(), nullptr);
    for (int k = 0; k < 3; ++k) {
        lines[500] = "changed " + std::to_string(k);
        const uint64_t walked = dulm::text_lines_walked();
        ASSERT_EQ(dulm_text_set_text(&t.obj, joined().c_str()), DULM_OK);
        if (k > 0) {
            EXPECT_LT(dulm::text_lines_walked() - walked, 4u) << "change " << k;
        }
        const std::string want = "changed " + std::to_string(k);
        EXPECT_EQ(t.row(500), want + std::string(40 - want.size(), ' '));
        EXPECT_EQ(t.row(501), "a line of a long text that stays        ");
    }
}

}  // namespace

namespace {

// A failed allocation: the copy's keeps the old text; the kept lines' costs nothing but the
// shortcut (the next change lays the text out in full, and shows the same).
TEST(TextRelayoutTest, AFailedAllocationKeepsTheOldTextOrShowsTheNewInFull) {
    std::string many;
    for (int i = 0; i < 40; ++i) many += "line " + std::to_string(i) + "\n";
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        LoneWidget t(dulm_text_builder(), 10, 30);
        ASSERT_EQ(dulm_text_set_text(&t.obj, "a\nb\nc"), DULM_OK);
        ASSERT_NE(t.draw(), nullptr);
        dulm_alloc_fail_at(nth);
        const int status = dulm_text_set_text(&t.obj, many.c_str());
        dulm_alloc_fail_at(0);
        const std::string shown = status == DULM_OK ? many : "a\nb\nc";
        if (nth == 1) {
            EXPECT_EQ(status, DULM_ERR_OUT_OF_MEMORY);
        }
        for (const std::string &text : {shown, many + "more\n", std::string("x")}) {
            if (text != shown) {
                ASSERT_EQ(dulm_text_set_text(&t.obj, text.c_str()), DULM_OK);
            }
            LoneWidget fresh(dulm_text_builder(), 10, 30);
            ASSERT_EQ(dulm_text_set_text(&fresh.obj, text.c_str()), DULM_OK);
            ASSERT_EQ(picture(t.draw(), 10, 30), picture(fresh.draw(), 10, 30));
        }
    }
}

}  // namespace

// The eight-at-a-time scans against a byte at a time, at every offset of every word: bytes
// at the edges of printable ASCII (0x1f, 0x20, 0x7e, 0x7f, 0x80, 0xff, 0) anywhere in strings
// of up to 40 bytes, and strings differing first at any position.
TEST(TextRelayoutTest, WordScansAgreeWithByteScans) {
    const char kBytes[] = {'a', ' ', '~', '\x1f', '\x7f', '\x80', '\xff', '\0', '\n', 'Z'};
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        const int n = int(rng() % 41);
        std::string t(size_t(n), 'a');
        for (char &c : t)
            if (rng() % 6 == 0) c = kBytes[rng() % sizeof kBytes];
        int64_t printable = 0;
        while (printable < n && t[size_t(printable)] >= 0x20 && t[size_t(printable)] < 0x7f)
            ++printable;
        ASSERT_EQ(dulm::printable_run(t.data(), n), printable) << "round " << round;

        std::string u = t;
        const int at = n > 0 ? int(rng() % size_t(n)) : 0;
        if (n > 0 && rng() % 4) u[size_t(at)] = char(u[size_t(at)] ^ (1 << (rng() % 8)));
        int same = 0;
        while (same < n && t[size_t(same)] == u[size_t(same)]) ++same;
        ASSERT_EQ(dulm::common_prefix(t.data(), u.data(), n), same) << "round " << round;
    }
}
