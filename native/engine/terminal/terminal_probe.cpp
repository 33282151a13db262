// The terminal probe: escape sequences on the bottom line and the cursor-position reports
// read back from the console input tell whether the terminal answers, how wide six sample
// texts are, whether it knows REP and whether REP is faster than literal text.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "../../platform/console.h"
#include "dulm.h"
#include "terminal/input_thread_internal.h"
#include "terminal/terminal_internal.h"

namespace {

constexpr char kLastLine[] = "\x1b[999;1H\x1b[2K";
constexpr char kAskCursor[] = "\x1b[6n";
constexpr char kHideAndSave[] = "\x1b[?25l\x1b[s";
constexpr char kRepCheck[] = "\x1b[999;1H\x1b[2KA\x1b[4b\x1b[6n";
constexpr char kFinish[] = "\x1b[999;1H\x1b[2K\x1b[u\x1b[?25h";
constexpr uint32_t kWaitMs = 5;
constexpr size_t kSequenceArea = 128;

// Keeps the input thread's reads paused for a scope, so the terminal's replies never
// reach it (and from there a widget) as keys.
struct InputPauseScope {
    InputPauseScope() { dulm::input_pause_reads(); }
    ~InputPauseScope() { dulm::input_resume_reads(); }
    InputPauseScope(const InputPauseScope &) = delete;
    InputPauseScope &operator=(const InputPauseScope &) = delete;
};

// Marks a cursor request as outstanding for a scope: meanwhile the console reads a report
// of row 1 ("ESC [ 1 ; m R", which F3 held with modifiers also sends) as the answer. Scopes
// nest (a request and the read of its answer); the probe runs on one thread.
class ReportExpectedScope {
public:
    ReportExpectedScope() : console_(dulm::console()) {
        if (depth_++ == 0) console_.expect_cursor_report(true);
    }
    ~ReportExpectedScope() {
        if (--depth_ == 0) console_.expect_cursor_report(false);
    }
    ReportExpectedScope(const ReportExpectedScope &) = delete;
    ReportExpectedScope &operator=(const ReportExpectedScope &) = delete;

private:
    static inline int depth_ = 0;
    dulm::Console &console_;
};

// One write of a whole sequence, then the C stream is flushed. False when output was lost.
bool write_sequence(const char *data, size_t len) {
    bool ok = dulm::console().write_output(data, len);
    std::fflush(stdout);
    return ok;
}

template <size_t N>
bool write_literal(const char (&s)[N]) {
    return write_sequence(s, N - 1);
}

bool report_value_ok(int32_t v) { return v >= 0 && v <= dulm::kReportMaxValue; }

// What one input record means to the report reader.
enum class Taken { Nothing, Character, Report };

Taken take_record(const dulm::InputRecord &rec, char *collected, int *count, int *row, int *col) {
    if (rec.kind == dulm::RecordKind::CursorReport) {
        if (!report_value_ok(rec.cursor.row) || !report_value_ok(rec.cursor.col))
            return Taken::Nothing;
        *row = rec.cursor.row;
        *col = rec.cursor.col;
        return Taken::Report;
    }
    if (rec.kind != dulm::RecordKind::Key || !rec.key.key_down) return Taken::Nothing;
    uint16_t unit = rec.key.unit;
    if (unit == 0 || unit >= 128) return Taken::Nothing;
    collected[(*count)++] = char(unit);
    if (*count >= 4 && dulm::find_cursor_report(collected, size_t(*count), row, col))
        return Taken::Report;
    return Taken::Character;
}

// Reads records within one slice until a character is accepted or a report found.
Taken read_slice(dulm::Console &c, uint64_t slice_end, char *collected, int *count, int *row,
                 int *col) {
    uint64_t now = c.tick_ms();
    while (now < slice_end) {
        uint32_t wait = uint32_t(slice_end - now < kWaitMs ? slice_end - now : kWaitMs);
        int ready = c.wait_input(wait);
        if (ready > 0) {
            dulm::InputRecord rec;
            if (c.read_input(&rec, 1) == 1) {
                Taken t = take_record(rec, collected, count, row, col);
                if (t != Taken::Nothing) return t;
            } else {
                c.sleep_ms(1);  // ready yet nothing to read: never spin
            }
        } else if (ready < 0) {
            c.sleep_ms(wait);
        }
        now = c.tick_ms();
    }
    return Taken::Nothing;
}

// Writes a sequence that ends in a cursor request and reads the answer.
bool ask_and_read(const char *seq, size_t len, int *row, int *col) {
    ReportExpectedScope expected;
    if (!write_sequence(seq, len)) return false;
    return dulm_terminal_read_cursor_report(DULM_PROBE_REPLY_TIMEOUT_MS, row, col) == 1;
}

// One timing probe of `count` glyphs, drawn literally or as one glyph and a REP of the rest:
// 1 with the time once the cursor stands right after them, else 0.
int time_repeat(int use_rep, int count, uint32_t *out_us) {
    char seq[kSequenceArea + DULM_REP_PROBE_COUNT];
    size_t n = 0;
    std::memcpy(seq, kLastLine, sizeof kLastLine - 1);
    n += sizeof kLastLine - 1;
    if (use_rep) {
        n += size_t(std::snprintf(seq + n, sizeof seq - n, "A\x1b[%db", count - 1));
    } else {
        std::memset(seq + n, 'A', size_t(count));
        n += size_t(count);
    }
    std::memcpy(seq + n, kAskCursor, sizeof kAskCursor - 1);
    n += sizeof kAskCursor - 1;
    const uint64_t t0 = dulm_terminal_now_us();
    int row = 0, col = 0;
    if (!ask_and_read(seq, n, &row, &col)) return 0;
    const uint64_t t1 = dulm_terminal_now_us();
    if (col != count + 1) return 0;
    const uint64_t elapsed = t1 > t0 ? t1 - t0 : 0;
    if (out_us) *out_us = elapsed > UINT32_MAX ? UINT32_MAX : uint32_t(elapsed);
    return 1;
}

// One warm-up of each variant, then alternating rounds; false when any probe failed.
bool time_rounds(int count, uint64_t *literal_sum, uint64_t *rep_sum) {
    uint32_t t = 0;
    if (!time_repeat(0, count, &t) || !time_repeat(1, count, &t)) return false;
    *literal_sum = *rep_sum = 0;
    for (int round = 0; round < DULM_REP_TIMING_ROUNDS; ++round) {
        const int first = round % 2 == 0 ? 0 : 1;
        for (int use_rep : {first, 1 - first}) {
            if (!time_repeat(use_rep, count, &t)) return false;
            (use_rep ? *rep_sum : *literal_sum) += t;
        }
    }
    return true;
}

// The window's width, as the frames read it (80 when it cannot be read).
int window_columns() {
    int w = 0, h = 0;
    if (!dulm::console().window_size(&w, &h) || w <= 0) return 80;
    return w;
}

// A probe may draw only where the last row has room for what it draws and for the cursor
// after it: a glyph past the row's end would wrap and scroll the screen. A width sample may
// be drawn a column wider than expected, so it needs that column too.
bool row_holds(int columns, int drawn) { return drawn < columns; }

// A width probe that the window cannot hold is not made: its sample counts as not fitting.
int probe_width_within(int columns, const char *text, int width) {
    return row_holds(columns, width + 1) ? dulm_terminal_probe_width(text, width) : 0;
}

void probe_widths(DulmTerminalProbe &tp, const DulmTerminalConfig &tc,
                  const DulmTerminalInfo &ti, int columns) {
    tp.width_ok_latin = row_holds(columns, 1) ? dulm_terminal_probe_width("A", 1) : 1;
    if (ti.active_encoding != 1) return;
    tp.width_ok_cyrillic = probe_width_within(columns, "\xD0\x96", 1);
    tp.width_ok_box = probe_width_within(columns, "\xE2\x94\x80", 1);
    if (tc.probe_mode != 2) return;
    tp.width_ok_cjk = probe_width_within(columns, "\xE8\xA1\xA8", 2);
    tp.width_ok_combining = probe_width_within(columns, "a\xCC\x81", 1);
    tp.width_ok_emoji = probe_width_within(columns, "\xF0\x9F\x99\x82", 2);
}

// The check draws "A" and four repeats; the timing rounds draw DULM_REP_PROBE_COUNT glyphs,
// or what the row holds in a narrower window (an 80-column terminal is timed on 79).
void probe_rep(DulmTerminalProbe &tp, int columns) {
    int row = 0, col = 0;
    if (!row_holds(columns, 5) || !ask_and_read(kRepCheck, sizeof kRepCheck - 1, &row, &col)) {
        tp.rep_supported = 0;
        return;
    }
    tp.rep_supported = col == 6 ? 1 : 0;
    if (!tp.rep_supported) return;
    const int count = row_holds(columns, DULM_REP_PROBE_COUNT) ? DULM_REP_PROBE_COUNT : columns - 1;
    uint64_t literal_sum = 0, rep_sum = 0;
    if (!time_rounds(count, &literal_sum, &rep_sum)) return;
    tp.literal_us = uint32_t(literal_sum / DULM_REP_TIMING_ROUNDS);
    tp.rep_us = uint32_t(rep_sum / DULM_REP_TIMING_ROUNDS);
    tp.rep_faster = dulm::rep_is_faster(literal_sum, rep_sum) ? 1 : 0;
}

// The probe's traffic, once the input mode is switched: 1 when the terminal answered.
int probe_terminal(DulmTerminalProbe &tp, const DulmTerminalConfig &tc,
                   const DulmTerminalInfo &ti) {
    write_literal(kHideAndSave);
    int row = 0, col = 0;
    tp.cursor_report_ok = ask_and_read(kAskCursor, sizeof kAskCursor - 1, &row, &col) ? 1 : 0;
    if (!tp.cursor_report_ok) {  // the request was lost or not answered
        tp.width_ok_latin = 1;
        return 0;
    }
    const int columns = window_columns();
    probe_widths(tp, tc, ti, columns);
    probe_rep(tp, columns);
    return 1;
}

}  // namespace

namespace dulm {

bool find_cursor_report(const char *text, size_t len, int *row, int *col) {
    if (!text) return false;
    for (size_t start = 0; start + 1 < len; ++start) {
        if (text[start] != '\x1b' || text[start + 1] != '[') continue;
        size_t i = start + 2;
        int values[2] = {0, 0};
        bool ok = true;
        for (int part = 0; part < 2 && ok; ++part) {
            int digits = 0;
            while (i < len && text[i] >= '0' && text[i] <= '9' && digits <= kReportMaxDigits) {
                values[part] = digits < kReportMaxDigits ? values[part] * 10 + (text[i] - '0')
                                                         : values[part];
                ++digits;
                ++i;
            }
            const char end = part == 0 ? ';' : 'R';
            ok = digits >= 1 && digits <= kReportMaxDigits && i < len && text[i] == end;
            ++i;
        }
        if (!ok) continue;
        if (row) *row = values[0];
        if (col) *col = values[1];
        return true;
    }
    return false;
}

}  // namespace dulm

extern "C" {

uint64_t dulm_terminal_now_us(void) {
    dulm::Console &c = dulm::console();
    const int64_t freq = c.counter_frequency();
    if (freq <= 0) return c.tick_ms() * 1000u;
    const uint64_t f = uint64_t(freq);
    const int64_t raw = c.counter();
    const uint64_t count = raw > 0 ? uint64_t(raw) : 0;
    return (count % f) * 1000000u / f + (count / f) * 1000000u;
}

int dulm_terminal_read_cursor_report(uint32_t limit_ms, int *row, int *col) {
    ReportExpectedScope expected;
    dulm::Console &c = dulm::console();
    const uint64_t deadline = c.tick_ms() + limit_ms;
    char collected[DULM_PROBE_REPLY_MAX_CHARS];
    int count = 0;
    int r = 0, k = 0;
    uint64_t now = c.tick_ms();
    while (now <= deadline && count < DULM_PROBE_REPLY_MAX_CHARS) {
        uint64_t left = deadline - now;
        uint64_t slice = left < 1 ? 1 : (left > DULM_PROBE_POLL_MS ? DULM_PROBE_POLL_MS : left);
        if (read_slice(c, now + slice, collected, &count, &r, &k) == Taken::Report) {
            if (row) *row = r;
            if (col) *col = k;
            return 1;
        }
        now = c.tick_ms();
    }
    return 0;
}

int dulm_terminal_probe_width(const char *text, int width) {
    char seq[kSequenceArea];
    int n = std::snprintf(seq, sizeof seq, "%s%s%s", kLastLine, text ? text : "", kAskCursor);
    if (n <= 0 || size_t(n) >= sizeof seq) return 0;
    int row = 0, col = 0;
    if (!ask_and_read(seq, size_t(n), &row, &col)) return 0;
    return int64_t(col) == int64_t(width) + 1 ? 1 : 0;
}

int dulm_terminal_time_repeat(int use_rep, uint32_t *out_us) {
    return time_repeat(use_rep, DULM_REP_PROBE_COUNT, out_us);
}

int dulm_terminal_probe(void) {
    dulm_terminal_config_ensure_defaults();
    const DulmTerminalConfig &tc = dulm_registry.terminal_config;
    const DulmTerminalInfo &ti = dulm_registry.terminal_info;
    DulmTerminalProbe &tp = dulm_registry.terminal_probe;
    tp = DulmTerminalProbe{};
    tp.vt_enabled = ti.vt_enabled;
    if (tc.probe_mode == 0) {
        tp.width_ok_latin = 1;
        tp.width_ok_cyrillic = tp.width_ok_box = ti.active_encoding == 1 ? 1 : 0;
        return DULM_OK;
    }
    if (!ti.stdin_is_tty || !ti.stdout_is_tty || !ti.vt_enabled) {
        tp.width_ok_latin = 1;
        tp.width_ok_cyrillic = ti.active_encoding == 1 ? 1 : 0;
        tp.width_ok_box = 0;
        tp.rep_supported = 0;
        return DULM_OK;
    }
    InputPauseScope pause;
    dulm::Console &c = dulm::console();
    uint32_t saved = 0;
    const uint32_t cleared = dulm::kInputLine | dulm::kInputEcho;
    if (!c.get_input_mode(&saved) ||
        !c.set_input_mode((saved & ~cleared) | dulm::kInputVirtualTerminal)) {
        tp.width_ok_latin = 1;
        return DULM_ERR_UNAVAILABLE;
    }
    probe_terminal(tp, tc, ti);
    write_literal(kFinish);
    std::fflush(stdout);
    c.set_input_mode(saved);
    return tp.cursor_report_ok ? DULM_OK : DULM_ERR_UNAVAILABLE;
}

}  // extern "C"
