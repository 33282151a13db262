// The terminal model behind a fake console's output.
#include "fake_terminal_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace dulm {

namespace {

// Widths a present-day terminal gives the sample texts of the probe.
int default_width(uint32_t cp) {
    if (cp >= 0x0300 && cp <= 0x036F) return 0;  // combining marks
    if (cp >= 0x1100 && cp <= 0x115F) return 2;
    if (cp >= 0x2E80 && cp <= 0xA4CF) return 2;  // CJK
    if (cp >= 0xAC00 && cp <= 0xD7A3) return 2;
    if (cp >= 0xF900 && cp <= 0xFAFF) return 2;
    if (cp >= 0xFF00 && cp <= 0xFF60) return 2;
    if (cp >= 0x1F300 && cp <= 0x1FAFF) return 2;  // emoji
    return 1;
}

}  // namespace

// The window call takes columns first, the reverse of this constructor's own order.
FakeTerminal::FakeTerminal(int rows, int cols) : rows_(rows), cols_(cols) {
    set_window(cols, rows);
}

void FakeTerminal::set_silent(bool silent) {
    std::lock_guard<std::mutex> g(mutex_);
    silent_ = silent;
}

void FakeTerminal::set_glyph_width(uint32_t cp, int width) {
    std::lock_guard<std::mutex> g(mutex_);
    widths_[cp] = width;
}

void FakeTerminal::set_rep_supported(bool supported) {
    std::lock_guard<std::mutex> g(mutex_);
    rep_ = supported;
}

void FakeTerminal::set_costs(uint32_t glyph_us, uint32_t rep_us) {
    std::lock_guard<std::mutex> g(mutex_);
    glyph_us_ = glyph_us;
    rep_us_ = rep_us;
}

void FakeTerminal::set_reply_as_keys(bool keys) {
    std::lock_guard<std::mutex> g(mutex_);
    reply_keys_ = keys;
}

int FakeTerminal::cursor_row() {
    std::lock_guard<std::mutex> g(mutex_);
    return row_;
}

int FakeTerminal::cursor_col() {
    std::lock_guard<std::mutex> g(mutex_);
    return col_;
}

int FakeTerminal::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

// Feeds the bytes under the lock but delivers the reports after releasing it. Parser state lives
// in members, so a sequence or a UTF-8 character split across two writes is still recognised.
void FakeTerminal::on_output(std::string_view bytes) {
    std::string answers;
    uint64_t elapsed_ms = 0;
    bool keys;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (char ch : bytes) feed(static_cast<unsigned char>(ch));
        answers.swap(pending_answers_);
        if (!answers.empty()) {
            // Whole milliseconds go to the clock and the rest stays owed: 2500 us moves it by 2
            // and keeps 500. Output without a request leaves the clock alone and the debt growing.
            elapsed_ms = owed_us_ / 1000;
            owed_us_ %= 1000;
        }
        keys = reply_keys_;
    }
    if (answers.empty()) return;
    // The clock moves before the report is queued, so the drawing time has passed by the time the
    // reply can be read.
    advance_ms(elapsed_ms);
    if (!keys) {
        push_bytes(answers);
        return;
    }
    for (char ch : answers) push_key(0, static_cast<unsigned char>(ch));
}

// Runs with mutex_ already held, as do the parsing helpers below; the mutex is not recursive, so
// none of them may lock it.
int FakeTerminal::width_of(uint32_t cp) const {
    auto it = widths_.find(cp);
    return it != widths_.end() ? it->second : default_width(cp);
}

// Index counts from 0. With "5;10", index 1 skips past the semicolon and yields 10; with ";10",
// index 0 is empty and yields the fallback.
int FakeTerminal::param(int index, int fallback) const {
    int i = 0;
    size_t pos = 0;
    while (i < index) {
        pos = params_.find(';', pos);
        if (pos == std::string::npos) return fallback;
        ++pos;
        ++i;
    }
    if (pos >= params_.size() || params_[pos] == ';') return fallback;
    return std::atoi(params_.c_str() + pos);
}

void FakeTerminal::feed(unsigned char b) {
    switch (state_) {
        case State::Esc:
            if (b == '[') {
                state_ = State::Csi;
                params_.clear();
            } else {
                state_ = State::Ground;
            }
            return;
        case State::Csi:
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::Ground;
                csi_final(static_cast<char>(b));
            } else {
                params_.push_back(static_cast<char>(b));
            }
            return;
        case State::Ground:
            break;
    }
    if (b == 0x1B) {
        state_ = State::Esc;
        // An escape abandons a half-received UTF-8 character.
        need_ = 0;
    } else if (need_ > 0 && (b & 0xC0) == 0x80) {
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        cp_ = (cp_ << 6) | (b & 0x3F);
        if (--need_ == 0) print(cp_);
    } else if (b >= 0xF0) {
        cp_ = b & 0x07;
        need_ = 3;
    } else if (b >= 0xE0) {
        cp_ = b & 0x0F;
        need_ = 2;
    } else if (b >= 0xC0) {
        cp_ = b & 0x1F;
        need_ = 1;
    } else if (b >= 0x20 && b < 0x7F) {
        need_ = 0;
        print(b);
    }
}

void FakeTerminal::print(uint32_t cp) {
    int w = width_of(cp);
    // Recorded before the zero-width return, so a combining mark also becomes what REP repeats.
    last_cp_ = cp;
    owed_us_ += glyph_us_;
    if (w == 0) return;
    // A width of 2 at column 120 of 120 needs column 121, so it wraps first and ends at column 3.
    // A width of 1 there fits and leaves col_ at 121 until the next glyph wraps.
    if (col_ + w - 1 > cols_) {  // wraps to the next line
        col_ = 1;
        // On the last row the row number stays, as when a screen scrolls.
        if (row_ < rows_) ++row_;
    }
    col_ += w;
}

void FakeTerminal::csi_final(char final_byte) {
    if (!params_.empty() && params_[0] == '?') return;  // private modes: nothing to track
    switch (final_byte) {
        case 'H':
            row_ = std::min(std::max(param(0, 1), 1), rows_);
            col_ = std::min(std::max(param(1, 1), 1), cols_);
            break;
        case 's':
            saved_row_ = row_;
            saved_col_ = col_;
            break;
        case 'u':
            row_ = saved_row_;
            col_ = saved_col_;
            break;
        case 'b':
            if (rep_ && last_cp_ != 0) {
                int n = std::max(param(0, 1), 1);
                uint64_t before = owed_us_;
                for (int i = 0; i < n; ++i) print(last_cp_);
                // Replaces the per-glyph cost print() added: from 500 us, ten repeats at 20 with a
                // REP cost of 50 leave 550, not 700.
                owed_us_ = before + rep_us_;
            }
            break;
        case 'n':
            if (param(0, 0) != 6) break;
            // Counted even when silent, so a test can see that the request arrived.
            ++requests_;
            if (!silent_) {
                char reply[32];
                std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", row_, col_);
                pending_answers_ += reply;
            }
            break;
        default:
            break;  // line clears and the rest leave the cursor where it is
    }
}

}  // namespace dulm
