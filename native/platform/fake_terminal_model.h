// A fake console with a small terminal behind its output, for the probe tests: it follows
// cursor moves, line clears, saved positions, printed glyphs (with widths a test can set)
// and REP, and answers each cursor-position request with a report on the input (or stays
// silent). Drawing costs fake time, so timing probes run on the fake clock.
#ifndef DULM_FAKE_TERMINAL_MODEL_H
#define DULM_FAKE_TERMINAL_MODEL_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fake_console.h"

namespace dulm {

class FakeTerminal : public FakeConsole {
public:
    explicit FakeTerminal(int rows = 24, int cols = 120);

    // No answer to any request from now on.
    void set_silent(bool silent);
    // The columns a code point takes (0, 1 or 2), overriding the default.
    void set_glyph_width(uint32_t cp, int width);
    // Whether REP repeats the last glyph (otherwise the sequence is ignored).
    void set_rep_supported(bool supported);
    // Fake microseconds per glyph drawn literally and per REP sequence; the clock moves by
    // what was drawn before each answer.
    void set_costs(uint32_t glyph_us, uint32_t rep_us);
    // Answers come as single key records (ESC, "[", digits ...) instead of being decoded.
    void set_reply_as_keys(bool keys);

    int cursor_row();  // 1-based
    int cursor_col();
    int requests();    // cursor-position requests seen

protected:
    void on_output(std::string_view bytes) override;

private:
    enum class State { Ground, Esc, Csi };

    void feed(unsigned char b);
    void csi_final(char final_byte);
    void print(uint32_t cp);
    void answer();
    int width_of(uint32_t cp) const;
    int param(int index, int fallback) const;

    std::mutex mutex_;  // the model's own state; never held while answering
    int rows_;
    int cols_;
    int row_ = 1;
    int col_ = 1;
    int saved_row_ = 1;
    int saved_col_ = 1;
    bool silent_ = false;
    bool rep_ = true;
    bool reply_keys_ = false;
    uint32_t glyph_us_ = 0;
    uint32_t rep_us_ = 0;
    uint64_t owed_us_ = 0;
    int requests_ = 0;
    std::map<uint32_t, int> widths_;
    uint32_t last_cp_ = 0;
    State state_ = State::Ground;
    std::string params_;
    uint32_t cp_ = 0;
    int need_ = 0;
    std::string pending_answers_;
};

}  // namespace dulm

#endif
