// The console the engine runs on, in the engine's own terms. Two implementations: the
// real terminal on file descriptors 0 and 1 (posix_console.cpp) and the scripted fake
// for native tests (fake_console.cpp). Tests swap the console with set_console().
#ifndef DULM_CONSOLE_H
#define DULM_CONSOLE_H

#include <cstddef>
#include <cstdint>

namespace dulm {

// Input mode bits.
constexpr uint32_t kInputProcessed = 0x0001;
constexpr uint32_t kInputLine = 0x0002;
constexpr uint32_t kInputEcho = 0x0004;
constexpr uint32_t kInputWindow = 0x0008;
constexpr uint32_t kInputMouse = 0x0010;
constexpr uint32_t kInputInsert = 0x0020;
constexpr uint32_t kInputQuickEdit = 0x0040;
constexpr uint32_t kInputExtended = 0x0080;
constexpr uint32_t kInputVirtualTerminal = 0x0200;

// Output mode bits.
constexpr uint32_t kOutputProcessed = 0x0001;
constexpr uint32_t kOutputWrapAtEol = 0x0002;
constexpr uint32_t kOutputVirtualTerminal = 0x0004;
constexpr uint32_t kOutputNoAutoReturn = 0x0008;

constexpr uint32_t kCodePageUtf8 = 65001;

// Mouse record event flags.
constexpr uint32_t kMouseMoved = 0x0001;
constexpr uint32_t kMouseDoubleClick = 0x0002;
constexpr uint32_t kMouseWheeled = 0x0004;
constexpr uint32_t kMouseHWheeled = 0x0008;

// Mouse button-state bits (the wheel delta, when wheeled, is the signed high word).
constexpr uint32_t kButtonLeft = 0x0001;
constexpr uint32_t kButtonRight = 0x0002;
constexpr uint32_t kButtonMiddle = 0x0004;

// Key-state bits of a record's control state.
constexpr uint32_t kRightAlt = 0x0001;
constexpr uint32_t kLeftAlt = 0x0002;
constexpr uint32_t kRightCtrl = 0x0004;
constexpr uint32_t kLeftCtrl = 0x0008;
constexpr uint32_t kShift = 0x0010;

// Virtual-key codes the terminal decoder produces.
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkClear = 0x0C;  // the keypad's centre key without Num Lock
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkSpace = 0x20;
constexpr uint16_t kVkPrior = 0x21;  // page up
constexpr uint16_t kVkNext = 0x22;   // page down
constexpr uint16_t kVkEnd = 0x23;
constexpr uint16_t kVkHome = 0x24;
constexpr uint16_t kVkLeft = 0x25;
constexpr uint16_t kVkUp = 0x26;
constexpr uint16_t kVkRight = 0x27;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkF1 = 0x70;  // F1..F20 are 0x70..0x83

// Other is any record the engine ignores. CursorReport is a cursor-position report
// (ESC [ row ; col R) that arrived on the input: the input thread skips it, a terminal
// probe reading the same records finds its reply there.
enum class RecordKind : uint8_t { Key = 1, Mouse = 2, Other = 3, CursorReport = 4 };

struct KeyRecord {
    int32_t key_down;
    uint16_t repeat_count;
    uint16_t virtual_key;
    uint16_t virtual_scan;
    uint16_t unit;  // UTF-16 code unit, 0 when the key has no character
    uint32_t control_state;
};

struct MouseRecord {
    int16_t x;  // zero-based column
    int16_t y;  // zero-based row
    uint32_t button_state;
    uint32_t control_state;
    uint32_t event_flags;
};

struct CursorReportRecord {
    int32_t row;  // 1-based, as the terminal reports it
    int32_t col;
};

struct InputRecord {
    RecordKind kind;
    union {
        KeyRecord key;
        MouseRecord mouse;
        CursorReportRecord cursor;
    };
};

class Console {
public:
    virtual ~Console() = default;

    virtual bool stdin_is_tty() = 0;
    virtual bool stdout_is_tty() = 0;

    // Mode words; false when the handle is not a console/terminal.
    virtual bool get_input_mode(uint32_t *mode) = 0;
    virtual bool set_input_mode(uint32_t mode) = 0;
    virtual bool get_output_mode(uint32_t *mode) = 0;
    virtual bool set_output_mode(uint32_t mode) = 0;

    // Code pages: 65001 when the locale is UTF-8, else ASCII; a set succeeds on a terminal
    // for the code page it speaks.
    virtual uint32_t get_input_code_page() = 0;
    virtual bool set_input_code_page(uint32_t cp) = 0;
    virtual uint32_t get_output_code_page() = 0;
    virtual bool set_output_code_page(uint32_t cp) = 0;

    // Window size in cells; false when it cannot be read.
    virtual bool window_size(int *width, int *height) = 0;

    // 1 when input is ready within timeout_ms, 0 on time-out, -1 on failure.
    virtual int wait_input(uint32_t timeout_ms) = 0;
    // Reads up to max records without blocking; the count, or -1 on failure.
    virtual int read_input(InputRecord *out, int max) = 0;
    // The oldest cursor-position report that arrived on the input and was not taken yet,
    // whoever read the records it came in; false when there is none.
    virtual bool take_cursor_report(int32_t *row, int32_t *col) = 0;
    // Set while a cursor-position request is outstanding: the input then reads
    // "ESC [ 1 ; m R" as its answer (the cursor in row 1), not as F3 held with modifiers.
    // Consoles that decode no terminal bytes ignore it.
    virtual void expect_cursor_report(bool expected) { (void)expected; }

    // Writes every byte (partial writes and EINTR retried); false when output was lost.
    // While the process is a job in the background of the terminal it writes to, the
    // terminal is the shell's: nothing is written, and the output counts as lost.
    virtual bool write_output(const void *data, size_t len) = 0;
    // Makes the C standard output stream unbuffered.
    virtual void set_stdout_unbuffered() = 0;

    // While the terminal is prepared for frames: SIGTERM and SIGHUP, where their action is
    // the default, set the input mode word back (switch mouse tracking off, leave the cursor
    // on the last row, shown) before the process dies of them; SIGTSTP, where its action is
    // the default, does the same before the process stops, and SIGCONT prepares the terminal
    // again. Window-size signals and continues are noted. A second guard keeps the first
    // word; release puts the earlier handlers back.
    // Consoles without signals (wrappers in tests and benchmarks) keep the defaults.
    virtual void guard_signals(uint32_t) {}
    virtual void release_signals() {}
    // True when a window-size signal arrived since the last call.
    virtual bool take_window_size_signal() { return false; }
    // True when the process continued since the last call: the screen may hold anything.
    virtual bool take_continue_signal() { return false; }
    // True once the process is in front again after output was held back while it was in
    // the background: the screen holds whatever the shell wrote meanwhile.
    virtual bool take_front_again() { return false; }

    // Clocks, so tests can run time-outs on a fake clock.
    virtual uint64_t tick_ms() = 0;
    virtual int64_t counter() = 0;
    virtual int64_t counter_frequency() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
};

// The console in use: the real terminal unless a test installed another.
Console &console();
// Installs a console for tests; nullptr goes back to the real terminal.
void set_console(Console *c);

}  // namespace dulm

#endif
