// The console input thread, its two rings and the input snapshots.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dulm.h"
#include "terminal/input_thread_internal.h"
#include "terminal/key_queue.h"

static_assert(sizeof(DulmKeyEvent) == 168, "DulmKeyEvent layout");
static_assert(offsetof(DulmKeyEvent, timestamp) == 24 && offsetof(DulmKeyEvent, text) == 36);
static_assert(sizeof(DulmMouseEvent) == 40 && offsetof(DulmMouseEvent, timestamp) == 24);
static_assert(offsetof(DulmInputEvent, mouse) == 8 && offsetof(DulmInputEvent, keyboard) == 16);
static_assert(offsetof(DulmInputEvent, consumed_mouse) == 25 && sizeof(DulmInputEvent) == 32);

namespace {

using dulm::kInputRingSlots;

// Statically initialised: it exists before any use and is never destroyed.
DulmMutex g_input_lock = DULM_MUTEX_INIT;

DulmKeyEvent g_keys[kInputRingSlots];
int g_key_write = 0;
int g_key_read = 0;
DulmMouseEvent g_mice[kInputRingSlots];
int g_mouse_write = 0;
int g_mouse_read = 0;

// Keys the reader decoded while the key ring was full, in order.
dulm::KeyQueue g_waiting;

DulmKeyEvent g_current_key;
DulmMouseEvent g_current_mouse;
DulmInputEvent g_snapshot = {0, 0, &g_current_mouse, &g_current_key, 0, 0};

std::atomic<int> g_running{0};
DulmThread g_thread;

// The thread tells here once it switched the console's input mode, so listening returns
// with the terminal prepared.
std::mutex g_started_mutex;
std::condition_variable g_started_cv;
bool g_mode_set = false;

void tell_mode_set(bool set) {
    std::lock_guard<std::mutex> lock(g_started_mutex);
    g_mode_set = set;
    g_started_cv.notify_all();
}

void wait_for_mode_set() {
    std::unique_lock<std::mutex> lock(g_started_mutex);
    g_started_cv.wait(lock, [] { return g_mode_set; });
}

// The input is quiet when no event waits in a ring or the queue, neither current record
// shows one and neither consumed flag is set: a snapshot then pops nothing and changes
// nothing. Each time the input becomes quiet it gets a new serial, published here (0 while
// it is not quiet) whenever the input lock is left. A thread that copied the records while
// the input was quiet under a serial still published hands out its copies again without
// the lock: they are what a snapshot taken now would copy.
std::atomic<uint64_t> g_quiet_serial{0};
uint64_t g_serials_given = 0;  // input lock

// A thread's copies of the records, taken in the quiet state of `serial` (0: none).
struct QuietCopy {
    uint64_t serial = 0;
    DulmInputEvent snapshot{};
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
};
thread_local QuietCopy t_quiet;

constexpr bool kKeyboardEnabled = true;
constexpr bool kMouseEnabled = true;

int ring_next(int i) { return (i + 1) % kInputRingSlots; }
int ring_prev(int i) { return (i + kInputRingSlots - 1) % kInputRingSlots; }
int ring_count(int write, int read) { return (write - read + kInputRingSlots) % kInputRingSlots; }
int ring_free_keys() { return kInputRingSlots - 1 - ring_count(g_key_write, g_key_read); }
bool is_motion(int32_t kind) { return kind == DULM_MOUSE_MOVE || kind == DULM_MOUSE_DRAG; }

// Input lock held.
bool input_quiet() {
    return g_key_read == g_key_write && g_mouse_read == g_mouse_write && g_waiting.empty() &&
           !g_current_key.has_event && !g_current_mouse.has_event &&
           !g_snapshot.consumed_keyboard && !g_snapshot.consumed_mouse;
}

// The serial of the quiet state the input is in, given now when it has none. Input lock
// held. Only lock holders write the serial, so its own value is read relaxed, and readers
// without the lock compare it with a serial they took under the lock: release and acquire
// suffice.
[[gnu::hot]] uint64_t keep_quiet_serial() {
    const uint64_t was = g_quiet_serial.load(std::memory_order_relaxed);
    if (was != 0) return was;
    const uint64_t serial = ++g_serials_given;
    g_quiet_serial.store(serial, std::memory_order_release);
    return serial;
}

// Input lock held; the serial of the quiet state, or 0.
[[gnu::hot]] uint64_t publish_quiet() {
    if (input_quiet()) return keep_quiet_serial();
    if (g_quiet_serial.load(std::memory_order_relaxed) != 0) g_quiet_serial.store(0);
    return 0;
}

// UTF-8 of a typed character; empty for controls, surrogates and values past U+10FFFF.
void encode_text(uint32_t cp, char out[5]) {
    int n = 0;
    if (cp < 32 || cp == 127 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        n = 0;
    } else if (cp < 0x80) {
        out[n++] = (char)cp;
    } else if (cp < 0x800) {
        out[n++] = (char)(0xC0 | (cp >> 6));
        out[n++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[n++] = (char)(0xE0 | (cp >> 12));
        out[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = (char)(0x80 | (cp & 0x3F));
    } else {
        out[n++] = (char)(0xF0 | (cp >> 18));
        out[n++] = (char)(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = (char)(0x80 | (cp & 0x3F));
    }
    out[n] = 0;
}

// The console's button-state bits in the order of the engine's button numbers.
constexpr uint32_t kButtonOrder[5] = {0x1, 0x4, 0x2, 0x8, 0x10};

int32_t button_mask(uint32_t state) {
    int32_t mask = 0;
    for (int i = 0; i < 5; ++i) {
        if (state & kButtonOrder[i]) mask |= 1 << i;
    }
    return mask;
}

int32_t first_held(uint32_t state) {
    for (int i = 0; i < 5; ++i) {
        if (state & kButtonOrder[i]) return i;
    }
    return 0;
}

// Appends a key event to the ring; false (nothing written) when the ring is full.
bool ring_append_key(int32_t code, const char *text, double timestamp) {
    int next = ring_next(g_key_write);
    if (next == g_key_read) return false;
    DulmKeyEvent &e = g_keys[g_key_write];
    e.btn = code;
    e.code = code;
    e.scancode = -1;
    e.modifiers = 0;
    e.pressed = 1;
    e.repeat = 0;
    e.timestamp = timestamp;
    e.has_event = 1;
    // Counted by hand: strnlen on a short literal inlined here draws a false overread warning.
    size_t n = 0;
    if (text)
        while (n < sizeof e.text - 1 && text[n]) ++n;
    if (n) memcpy(e.text, text, n);
    e.text[n] = 0;
    g_key_write = next;
    g_quiet_serial.store(0);
    return true;
}

bool ring_append_waiting(const dulm::WaitingKey &k) {
    char text[5] = {0};
    if (k.has_text) encode_text((uint32_t)k.code, text);
    return ring_append_key(k.code, text, k.timestamp);
}

// Moves waiting keys into the ring while it has room; input lock held.
void refill_ring() {
    dulm::WaitingKey k;
    while (!g_waiting.empty() && ring_free_keys() > 0 && g_waiting.pop(&k)) ring_append_waiting(k);
}

// A key the reader decoded: into the ring behind the keys already waiting, or to wait for
// room. Dropped only past the queue's bound, which the reader never reaches: it reads no
// more than the queue can take.
void keep_key(int32_t code, bool has_text) {
    const dulm::WaitingKey k{dulm_input_now(), code, has_text ? 1 : 0};
    if (g_waiting.empty() && ring_append_waiting(k)) return;
    if (!g_waiting.push(k) && g_waiting.make_room(1)) g_waiting.push(k);
}

// True when a whole read's keys fit in the ring's free slots and the queue, with the
// queue's room made now. While it is false the reader leaves the terminal unread.
bool reader_has_room() {
    dulm::InputLockGuard guard;
    const int free_slots = g_waiting.empty() ? ring_free_keys() : 0;
    if (free_slots >= dulm::kInputReadBatch) return true;
    return g_waiting.make_room(size_t(dulm::kInputReadBatch - free_slots));
}

void translate_key(dulm::InputTranslator &t, const dulm::KeyRecord &k) {
    if (!kKeyboardEnabled || !k.key_down) return;
    uint16_t u = k.unit;
    if (u >= 0xD800 && u <= 0xDBFF) {
        t.pending_high = u;
        return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
        if (t.pending_high) {
            uint32_t cp = ((((uint32_t)t.pending_high - 0xD800) << 10) | (u - 0xDC00u)) + 0x10000;
            t.pending_high = 0;
            keep_key((int32_t)cp, true);
        }
        return;
    }
    t.pending_high = 0;
    if (u >= 32 && u != 127) {
        keep_key(u, true);
    } else if (u != 0) {
        keep_key(u, false);
    } else if (k.virtual_key != 0) {
        keep_key(k.virtual_key, false);
    }
}

void translate_button_change(dulm::InputTranslator &t, const dulm::MouseRecord &m, int32_t col,
                             int32_t row) {
    uint32_t state = m.button_state;
    uint32_t pressed = state & ~t.previous_buttons;
    uint32_t released = t.previous_buttons & ~state;
    t.previous_buttons = state;
    int32_t mask = button_mask(state);
    for (int i = 0; i < 5; ++i) {
        if (pressed & kButtonOrder[i]) dulm_input_push_mouse(DULM_MOUSE_PRESS, i, mask, col, row);
    }
    for (int i = 0; i < 5; ++i) {
        if (released & kButtonOrder[i]) dulm_input_push_mouse(DULM_MOUSE_RELEASE, i, mask, col, row);
    }
}

void translate_mouse(dulm::InputTranslator &t, const dulm::MouseRecord &m) {
    if (!kMouseEnabled) return;
    int32_t col = (int32_t)m.x + 1;
    int32_t row = (int32_t)m.y + 1;
    uint32_t state = m.button_state;
    int32_t mask = button_mask(state);
    int16_t delta = (int16_t)(uint16_t)(state >> 16);
    switch (m.event_flags) {
        case 0:
            translate_button_change(t, m, col, row);
            break;
        case dulm::kMouseMoved: {
            int32_t btn = (state & 0x4) ? 1 : (state & 0x2) ? 2 : 0;
            dulm_input_push_mouse(mask ? DULM_MOUSE_DRAG : DULM_MOUSE_MOVE, btn, mask, col, row);
            break;
        }
        case dulm::kMouseDoubleClick:
            dulm_input_push_mouse(DULM_MOUSE_DOUBLE_CLICK, first_held(state), mask, col, row);
            break;
        case dulm::kMouseWheeled:
            dulm_input_push_mouse(delta > 0 ? DULM_MOUSE_WHEEL_FORWARD : DULM_MOUSE_WHEEL_BACK, 0,
                                  mask, col, row);
            break;
        case dulm::kMouseHWheeled:
            dulm_input_push_mouse(delta > 0 ? DULM_MOUSE_HWHEEL_RIGHT : DULM_MOUSE_HWHEEL_LEFT, 0,
                                  mask, col, row);
            break;
        default:
            break;
    }
}

// Switches the console to raw input with mouse reports for the thread's lifetime.
struct InputModeScope {
    dulm::Console &console;
    uint32_t saved = 0;
    bool have_saved = false;

    explicit InputModeScope(dulm::Console &c) : console(c) {
        uint32_t out_mode = 0;
        if (console.get_output_mode(&out_mode)) {
            console.set_output_mode(out_mode | dulm::kOutputVirtualTerminal);
        }
        have_saved = console.get_input_mode(&saved);
        if (have_saved) {
            uint32_t raw = dulm::kInputWindow | dulm::kInputExtended;
            console.set_input_mode(kMouseEnabled ? raw | dulm::kInputMouse : raw);
        }
    }
    ~InputModeScope() {
        if (have_saved) console.set_input_mode(saved);
    }
};

// Pausing the reads (a terminal probe reads its replies itself): the depth of pause
// requests, a serial per request, and the last serial the thread saw while paused.
std::atomic<int> g_pause_depth{0};
std::atomic<uint64_t> g_pause_serial{0};
std::atomic<uint64_t> g_pause_seen{0};
constexpr int kPauseWaitLimitMs = 1000;

// True (after a short sleep) while reads are paused. The serial is read before the depth,
// so a thread that saw a request's serial has seen its depth too.
bool reads_paused() {
    uint64_t serial = g_pause_serial.load();
    if (g_pause_depth.load() <= 0) return false;
    g_pause_seen.store(serial);
    dulm_platform_sleep_ms(1);
    return true;
}

// A pass that failed (the wait or the read), or found input ready yet read no record,
// lasts its whole wait: a console whose terminal is gone may answer every call at once,
// and the thread must not spin on it. Real time, since a fake console's clock may stand.
void finish_failed_pass(uint64_t started_ms) {
    const uint64_t spent = dulm_platform_tick_ms() - started_ms;
    if (spent < dulm::kInputWaitMs) dulm_platform_sleep_ms(uint32_t(dulm::kInputWaitMs - spent));
}

void *dulm_input_thread_main(void *arg) {
    dulm::Console &console = *static_cast<dulm::Console *>(arg);
    InputModeScope mode(console);
    tell_mode_set(true);
    // The thread reads the terminal only through the console, whose reads out of front are
    // refused: it keeps the read stop blocked rather than blocking it around each read.
    dulm_thread_block_read_stops();
    dulm::InputTranslator translator;
    dulm::InputRecord records[dulm::kInputReadBatch];
    while (g_running.load(std::memory_order_acquire)) {
        if (reads_paused()) continue;
        if (!reader_has_room()) {  // the terminal holds what follows until frames take keys
            dulm_platform_sleep_ms(dulm::kInputWaitMs);
            continue;
        }
        const uint64_t started = dulm_platform_tick_ms();
        const int ready = console.wait_input(dulm::kInputWaitMs);
        if (ready == 0) continue;  // the wait took its time
        const int n = ready > 0 ? console.read_input(records, dulm::kInputReadBatch) : -1;
        if (n <= 0) {
            finish_failed_pass(started);
            continue;
        }
        for (int i = 0; i < n; ++i) dulm::input_translate_record(translator, records[i]);
    }
    return nullptr;
}

void stop_input_at_exit() { dulm_stop_input_listening(); }

}  // namespace

namespace dulm {

void input_lock_enter() { dulm_mutex_enter(&g_input_lock); }
void input_lock_leave() {
    publish_quiet();
    dulm_mutex_leave(&g_input_lock);
}

[[gnu::hot]] void input_pop_locked() {
    if (g_key_read != g_key_write) {
        g_current_key = g_keys[g_key_read];
        g_key_read = ring_next(g_key_read);
        refill_ring();
    } else {
        g_current_key.has_event = 0;
    }
    if (g_mouse_read != g_mouse_write) {
        g_current_mouse = g_mice[g_mouse_read];
        g_mouse_read = ring_next(g_mouse_read);
    } else {
        g_current_mouse.has_event = 0;
    }
    g_snapshot.consumed_keyboard = 0;
    g_snapshot.consumed_mouse = 0;
}

// A pop with both rings and the queue empty, which leaves the input quiet: the records
// lose their events and consumed flags. The quiet serial, published; input lock held.
[[gnu::hot]] uint64_t clear_records_quiet() {
    g_current_key.has_event = 0;
    g_current_mouse.has_event = 0;
    g_snapshot.consumed_keyboard = 0;
    g_snapshot.consumed_mouse = 0;
    return keep_quiet_serial();
}

// Hot, as the other steps of every frame: kept beside them (see frame/frame.cpp).
[[gnu::hot]] void input_take_snapshot(DulmInputEvent *out, DulmKeyEvent *key,
                                      DulmMouseEvent *mouse) {
    QuietCopy &q = t_quiet;
    if (q.serial == 0 || q.serial != g_quiet_serial.load()) {
        // The lock's own leave would publish the quiet state again; it is published once,
        // here, and nothing changes it before the leave.
        dulm_mutex_enter(&g_input_lock);
        input_pop_locked();
        q.serial = publish_quiet();
        q.snapshot = g_snapshot;
        q.key = g_current_key;
        q.mouse = g_current_mouse;
        dulm_mutex_leave(&g_input_lock);
    }
    *out = q.snapshot;
    *key = q.key;
    *mouse = q.mouse;
    out->keyboard = key;
    out->mouse = mouse;
}

uint64_t input_snapshot_serial() { return t_quiet.serial; }

[[gnu::hot]] uint64_t input_take_quiet(bool (*accept)(DulmInputEvent *records, uint64_t serial)) {
    uint64_t serial = 0;
    dulm_mutex_enter(&g_input_lock);
    if (g_key_read == g_key_write && g_mouse_read == g_mouse_write && g_waiting.empty()) {
        serial = clear_records_quiet();
        if (accept && !accept(&g_snapshot, serial)) serial = 0;
    }
    dulm_mutex_leave(&g_input_lock);
    return serial;
}

[[gnu::hot]] bool input_quiet_in(uint64_t serial) {
    return serial != 0 && g_quiet_serial.load(std::memory_order_acquire) == serial;
}

void input_pause_reads() {
    g_pause_depth.fetch_add(1);
    const uint64_t serial = g_pause_serial.fetch_add(1) + 1;
    for (int waited = 0; waited < kPauseWaitLimitMs; ++waited) {
        if (!g_running.load(std::memory_order_acquire) || g_pause_seen.load() >= serial) return;
        dulm_platform_sleep_ms(1);
    }
}

void input_resume_reads() {
    if (g_pause_depth.load() > 0) g_pause_depth.fetch_sub(1);
}

void input_translate_record(InputTranslator &t, const InputRecord &rec) {
    if (rec.kind != RecordKind::Key && rec.kind != RecordKind::Mouse) return;
    InputLockGuard guard;
    if (rec.kind == RecordKind::Key) {
        translate_key(t, rec.key);
    } else {
        translate_mouse(t, rec.mouse);
    }
}

void input_clear_rings() {
    InputLockGuard guard;
    g_key_write = g_key_read = 0;
    g_waiting.clear();
    g_mouse_write = g_mouse_read = 0;
}

int input_queued_keys() {
    InputLockGuard guard;
    return ring_count(g_key_write, g_key_read);
}

size_t input_waiting_keys() {
    InputLockGuard guard;
    return g_waiting.size();
}

size_t input_set_key_queue_limit(size_t keys) {
    InputLockGuard guard;
    const size_t before = g_waiting.limit();
    g_waiting.set_limit(keys);
    return before;
}

int input_queued_mice() {
    InputLockGuard guard;
    return ring_count(g_mouse_write, g_mouse_read);
}

}  // namespace dulm

extern "C" {

void dulm_listen_input(void) {
    if (g_running.load(std::memory_order_acquire)) return;
    // A program that ends without stopping the thread still gets its terminal back.
    static bool stop_at_exit = std::atexit(stop_input_at_exit) == 0;
    (void)stop_at_exit;
    dulm::input_clear_rings();
    tell_mode_set(false);
    g_running.store(1, std::memory_order_release);
    if (dulm_thread_start(&g_thread, dulm_input_thread_main, &dulm::console()) != 0) {
        g_running.store(0, std::memory_order_release);
        return;
    }
    wait_for_mode_set();
}

int dulm_stop_input_listening(void) {
    if (!g_running.load(std::memory_order_acquire)) return 0;
    g_running.store(0, std::memory_order_release);
    if (!g_thread.started) return 1;
    dulm_thread_join(&g_thread);
    return 1;
}

DulmInputEvent *dulm_get_input_snapshot(DulmInputEvent *out) {
    if (!out) return nullptr;
    dulm::InputLockGuard guard;
    dulm::input_pop_locked();
    *out = g_snapshot;
    return out;
}

DulmInputEvent *dulm_peek_input_snapshot(DulmInputEvent *out) {
    if (!out) return nullptr;
    dulm::InputLockGuard guard;
    *out = g_snapshot;
    return out;
}

DulmInputEvent *dulm_get_input_snapshot_copy(DulmInputEvent *out, DulmKeyEvent *key,
                                             DulmMouseEvent *mouse) {
    if (!out || !key || !mouse) return nullptr;
    dulm::input_take_snapshot(out, key, mouse);
    return out;
}

DulmInputEvent *dulm_peek_input_snapshot_copy(DulmInputEvent *out, DulmKeyEvent *key,
                                              DulmMouseEvent *mouse) {
    if (!out || !key || !mouse) return nullptr;
    dulm::InputLockGuard guard;
    *out = g_snapshot;
    *key = g_current_key;
    *mouse = g_current_mouse;
    out->keyboard = key;
    out->mouse = mouse;
    return out;
}

double dulm_input_now(void) {
    dulm::Console &c = dulm::console();
    int64_t freq = c.counter_frequency();
    if (freq > 0) return (double)c.counter() / (double)freq;
    return (double)c.tick_ms() / 1000.0;
}

void dulm_input_push_char(uint32_t cp) {
    char text[5];
    encode_text(cp, text);
    dulm_input_push_key((int32_t)cp, text);
}

void dulm_input_push_key(int32_t code, const char *text) {
    ring_append_key(code, text, dulm_input_now());  // full: the new key is dropped
}

void dulm_input_push_mouse(int32_t kind, int32_t btn, int32_t mask, int32_t col, int32_t row) {
    DulmMouseEvent ev = {kind, btn, mask, col, row, dulm_input_now(), 1};
    g_quiet_serial.store(0);
    bool empty = g_mouse_read == g_mouse_write;
    int newest = ring_prev(g_mouse_write);
    if (!empty && is_motion(kind) && is_motion(g_mice[newest].event) && g_mice[newest].btn == btn &&
        g_mice[newest].buttons_held == mask) {
        g_mice[newest] = ev;  // a burst of motion stays one event
        return;
    }
    int next = ring_next(g_mouse_write);
    if (next == g_mouse_read) {
        if (is_motion(kind)) {
            if (is_motion(g_mice[newest].event)) g_mice[newest] = ev;
            return;
        }
        g_mouse_read = ring_next(g_mouse_read);  // full: the oldest event makes room
    }
    g_mice[g_mouse_write] = ev;
    g_mouse_write = next;
}

}  // extern "C"
