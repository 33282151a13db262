// Console input: translation of console records, the two rings, snapshots, and the
// input thread on the fake console.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "platform/fake_console.h"
#include "support/watched_console.h"

using namespace dulm;

namespace {

InputRecord key(uint16_t vk, uint16_t unit, bool down = true) {
    InputRecord r{};
    r.kind = RecordKind::Key;
    r.key.key_down = down ? 1 : 0;
    r.key.repeat_count = 1;
    r.key.virtual_key = vk;
    r.key.unit = unit;
    return r;
}

InputRecord mouse(int x, int y, uint32_t state, uint32_t flags) {
    InputRecord r{};
    r.kind = RecordKind::Mouse;
    r.mouse.x = (int16_t)x;
    r.mouse.y = (int16_t)y;
    r.mouse.button_state = state;
    r.mouse.event_flags = flags;
    return r;
}

struct Key {
    int32_t code;
    std::string text;
    bool operator==(const Key &) const = default;
};

struct Mouse {
    int32_t kind, btn, held, col, row;
    bool operator==(const Mouse &) const = default;
};

void PrintTo(const Key &k, std::ostream *os) { *os << "{" << k.code << ", \"" << k.text << "\"}"; }
void PrintTo(const Mouse &m, std::ostream *os) {
    *os << "{" << m.kind << "," << m.btn << "," << m.held << "," << m.col << "," << m.row << "}";
}

// Pops every queued event of both rings through snapshots.
struct Drained {
    std::vector<Key> keys;
    std::vector<Mouse> mice;
};

Drained drain() {
    Drained d;
    for (;;) {
        DulmInputEvent ev;
        dulm_get_input_snapshot(&ev);
        bool any = false;
        if (ev.keyboard->has_event) {
            d.keys.push_back({ev.keyboard->code, ev.keyboard->text});
            any = true;
        }
        if (ev.mouse->has_event) {
            const DulmMouseEvent &m = *ev.mouse;
            d.mice.push_back({m.event, m.btn, m.buttons_held, m.col, m.row});
            any = true;
        }
        if (!any) return d;
    }
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dulm_stop_input_listening();
        input_clear_rings();
    }
    void TearDown() override {
        dulm_stop_input_listening();
        input_clear_rings();
    }

    void translate(const std::vector<InputRecord> &records) {
        InputTranslator t;
        for (const InputRecord &r : records) input_translate_record(t, r);
    }

    FakeConsole fake;
    ScopedFakeConsole installed{fake};
};

TEST_F(InputTest, KeyTranslation) {
    struct Case {
        const char *name;
        std::vector<InputRecord> records;
        std::vector<Key> expected;
    } cases[] = {
        {"accented letter", {key(0, 0xE9)}, {{233, "\xC3\xA9"}}},
        {"surrogate pair", {key(0, 0xD83D), key(0, 0xDE00)}, {{0x1F600, "\xF0\x9F\x98\x80"}}},
        {"lone low surrogate", {key(0, 0xDC00)}, {}},
        {"high then a letter", {key(0, 0xD83D), key(0, 'a')}, {{'a', "a"}}},
        {"high, letter, low", {key(0, 0xD83D), key(0, 'a'), key(0, 0xDE00)}, {{'a', "a"}}},
        {"second high wins", {key(0, 0xD83C), key(0, 0xD83D), key(0, 0xDE00)},
         {{0x1F600, "\xF0\x9F\x98\x80"}}},
        {"key-up between halves", {key(0, 0xD83D), key(0, 0xD83D, false), key(0, 0xDE00)},
         {{0x1F600, "\xF0\x9F\x98\x80"}}},
        {"shift alone", {key(16, 0)}, {{16, ""}}},
        {"left arrow", {key(37, 0)}, {{37, ""}}},
        {"percent", {key(0x35, '%')}, {{37, "%"}}},
        {"ctrl letters", {key('A', 1), key('C', 3), key('Z', 26)}, {{1, ""}, {3, ""}, {26, ""}}},
        {"enter, backspace, escape, delete", {key(13, 13), key(8, 8), key(27, 27), key(0, 127)},
         {{13, ""}, {8, ""}, {27, ""}, {127, ""}}},
        {"space and tilde", {key(32, ' '), key(0, '~')}, {{32, " "}, {126, "~"}}},
        {"no character and no key", {key(0, 0)}, {}},
        {"key-up ignored", {key(65, 'a', false)}, {}},
        {"repeat count ignored", {[] { InputRecord r = key(0, 'x'); r.key.repeat_count = 5; return r; }()},
         {{'x', "x"}}},
        {"three-byte character", {key(0, 0x20AC)}, {{0x20AC, "\xE2\x82\xAC"}}},
    };
    for (const Case &c : cases) {
        translate(c.records);
        EXPECT_EQ(drain().keys, c.expected) << c.name;
    }
}

TEST_F(InputTest, KeyEventFixedFields) {
    fake.advance_ms(500);  // the fake clock now reads 1.5 s
    translate({key(0, 'q')});
    DulmInputEvent ev;
    dulm_get_input_snapshot(&ev);
    const DulmKeyEvent &k = *ev.keyboard;
    EXPECT_EQ(k.btn, 'q');
    EXPECT_EQ(k.code, 'q');
    EXPECT_EQ(k.scancode, -1);
    EXPECT_EQ(k.modifiers, 0);
    EXPECT_EQ(k.pressed, 1);
    EXPECT_EQ(k.repeat, 0);
    EXPECT_EQ(k.has_event, 1);
    EXPECT_DOUBLE_EQ(k.timestamp, 1.5);
    EXPECT_DOUBLE_EQ(dulm_input_now(), 1.5);
}

TEST_F(InputTest, MouseTranslation) {
    const uint32_t up = 120u << 16, down = (uint32_t)(uint16_t)-120 << 16;
    struct Case {
        const char *name;
        std::vector<InputRecord> records;
        std::vector<Mouse> expected;
    } cases[] = {
        {"left and right in one record, then released",
         {mouse(4, 2, 0x3, 0), mouse(4, 2, 0x0, 0)},
         {{1, 0, 5, 5, 3}, {1, 2, 5, 5, 3}, {2, 0, 0, 5, 3}, {2, 2, 0, 5, 3}}},
        {"every button in order", {mouse(0, 0, 0x1F, 0)},
         {{1, 0, 31, 1, 1}, {1, 1, 31, 1, 1}, {1, 2, 31, 1, 1}, {1, 3, 31, 1, 1}, {1, 4, 31, 1, 1}}},
        {"press and release in one record", {mouse(0, 0, 0x1, 0), mouse(1, 0, 0x2, 0)},
         {{1, 0, 1, 1, 1}, {1, 2, 4, 2, 1}, {2, 0, 4, 2, 1}}},
        {"move without buttons", {mouse(9, 19, 0, kMouseMoved)}, {{3, 0, 0, 10, 20}}},
        {"drag with left", {mouse(0, 0, 0x1, kMouseMoved)}, {{4, 0, 1, 1, 1}}},
        {"drag with right", {mouse(0, 0, 0x2, kMouseMoved)}, {{4, 2, 4, 1, 1}}},
        {"drag with second and right", {mouse(0, 0, 0x6, kMouseMoved)}, {{4, 1, 6, 1, 1}}},
        {"drag with fourth", {mouse(0, 0, 0x8, kMouseMoved)}, {{4, 0, 8, 1, 1}}},
        {"double click left", {mouse(2, 2, 0x1, kMouseDoubleClick)}, {{7, 0, 1, 3, 3}}},
        {"double click right", {mouse(2, 2, 0x2, kMouseDoubleClick)}, {{7, 2, 4, 3, 3}}},
        {"double click without buttons", {mouse(2, 2, 0, kMouseDoubleClick)}, {{7, 0, 0, 3, 3}}},
        {"wheel forward and back", {mouse(0, 0, up, kMouseWheeled), mouse(0, 0, down, kMouseWheeled)},
         {{5, 0, 0, 1, 1}, {6, 0, 0, 1, 1}}},
        {"horizontal wheel", {mouse(0, 0, up, kMouseHWheeled), mouse(0, 0, down, kMouseHWheeled)},
         {{9, 0, 0, 1, 1}, {8, 0, 0, 1, 1}}},
        {"wheel with a button held", {mouse(0, 0, up | 0x1, kMouseWheeled)}, {{5, 0, 1, 1, 1}}},
        {"unknown flags", {mouse(0, 0, 0x1, kMouseMoved | kMouseDoubleClick), mouse(0, 0, 0x1, 0x10)},
         {}},
        // Only flag-0 records move the previous state: the release below is still seen.
        {"previous state through other records",
         {mouse(0, 0, 0x1, 0), mouse(1, 0, 0, kMouseMoved), mouse(1, 0, up, kMouseWheeled),
          mouse(1, 0, 0x2, kMouseDoubleClick), mouse(1, 0, 0, 0)},
         {{1, 0, 1, 1, 1}, {3, 0, 0, 2, 1}, {5, 0, 0, 2, 1}, {7, 2, 4, 2, 1}, {2, 0, 0, 2, 1}}},
        {"double click leaves the button unpressed",
         {mouse(0, 0, 0x2, kMouseDoubleClick), mouse(0, 0, 0x2, 0)}, {{7, 2, 4, 1, 1}, {1, 2, 4, 1, 1}}},
    };
    for (const Case &c : cases) {
        translate(c.records);
        EXPECT_EQ(drain().mice, c.expected) << c.name;
    }
}

TEST_F(InputTest, OtherRecordsIgnored) {
    InputRecord cursor{};
    cursor.kind = RecordKind::CursorReport;
    cursor.cursor = {3, 4};
    InputRecord other{};
    other.kind = RecordKind::Other;
    translate({cursor, other});
    Drained d = drain();
    EXPECT_TRUE(d.keys.empty());
    EXPECT_TRUE(d.mice.empty());
}

TEST_F(InputTest, KeyRingKeepsTheFirst127) {
    {
        InputLockGuard g;
        for (int i = 0; i < 200; ++i) dulm_input_push_key(1000 + i, nullptr);
    }
    std::vector<Key> keys = drain().keys;
    ASSERT_EQ(keys.size(), 127u);
    for (int i = 0; i < 127; ++i) EXPECT_EQ(keys[i].code, 1000 + i);
}

TEST_F(InputTest, KeyTextIsCutAt127Bytes) {
    std::string long_text(300, 'x');
    {
        InputLockGuard g;
        dulm_input_push_key(1, long_text.c_str());
        dulm_input_push_key(2, "");
    }
    std::vector<Key> keys = drain().keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].text, std::string(127, 'x'));
    EXPECT_EQ(keys[1].text, "");
}

TEST_F(InputTest, PushCharText) {
    struct Case {
        uint32_t cp;
        std::string text;
    } cases[] = {{'A', "A"}, {0x7FF, "\xDF\xBF"}, {0xFFFF, "\xEF\xBF\xBF"},
                 {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x110000, ""}, {0xD800, ""}, {31, ""}, {127, ""}};
    for (const Case &c : cases) {
        {
            InputLockGuard g;
            dulm_input_push_char(c.cp);
        }
        EXPECT_EQ(drain().keys, (std::vector<Key>{{(int32_t)c.cp, c.text}})) << c.cp;
    }
}

void push_mice(const std::vector<Mouse> &events) {
    InputLockGuard g;
    for (const Mouse &m : events) dulm_input_push_mouse(m.kind, m.btn, m.held, m.col, m.row);
}

TEST_F(InputTest, MouseRingCoalescesMotion) {
    {
        InputLockGuard g;
        for (int i = 0; i < 500; ++i) dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, i + 1, 1);
    }
    EXPECT_EQ(drain().mice, (std::vector<Mouse>{{3, 0, 0, 500, 1}}));

    struct Case {
        const char *name;
        std::vector<Mouse> pushed;
        std::vector<Mouse> expected;
    } cases[] = {
        {"drag after move is kept apart", {{3, 0, 0, 1, 1}, {4, 0, 1, 2, 1}},
         {{3, 0, 0, 1, 1}, {4, 0, 1, 2, 1}}},
        {"drags with one button coalesce", {{4, 0, 1, 1, 1}, {4, 0, 1, 2, 1}, {4, 0, 1, 3, 1}},
         {{4, 0, 1, 3, 1}}},
        {"another button is kept apart", {{4, 0, 1, 1, 1}, {4, 2, 5, 2, 1}},
         {{4, 0, 1, 1, 1}, {4, 2, 5, 2, 1}}},
        {"a press breaks the burst", {{3, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {3, 0, 1, 2, 1}},
         {{3, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {3, 0, 1, 2, 1}}},
        {"a press is never coalesced", {{1, 0, 1, 1, 1}, {1, 0, 1, 1, 1}},
         {{1, 0, 1, 1, 1}, {1, 0, 1, 1, 1}}},
    };
    for (const Case &c : cases) {
        push_mice(c.pushed);
        EXPECT_EQ(drain().mice, c.expected) << c.name;
    }
}

TEST_F(InputTest, FullMouseRing) {
    auto fill_with_presses = [] {
        InputLockGuard g;
        for (int i = 0; i < 127; ++i) dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 1, i + 1, 1);
    };
    // A press drops the oldest event.
    fill_with_presses();
    EXPECT_EQ(input_queued_mice(), 127);
    push_mice({{2, 0, 0, 999, 1}});
    std::vector<Mouse> mice = drain().mice;
    ASSERT_EQ(mice.size(), 127u);
    EXPECT_EQ(mice.front().col, 2);
    EXPECT_EQ(mice.back(), (Mouse{2, 0, 0, 999, 1}));

    // Motion into a ring whose newest event is a press is dropped.
    fill_with_presses();
    push_mice({{3, 0, 0, 999, 1}});
    mice = drain().mice;
    ASSERT_EQ(mice.size(), 127u);
    EXPECT_EQ(mice.back(), (Mouse{1, 0, 1, 127, 1}));

    // Motion replaces newest motion whatever its button and mask.
    {
        InputLockGuard g;
        for (int i = 0; i < 126; ++i) dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 1, i + 1, 1);
        dulm_input_push_mouse(DULM_MOUSE_DRAG, 2, 4, 500, 1);
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 600, 1);
    }
    mice = drain().mice;
    ASSERT_EQ(mice.size(), 127u);
    EXPECT_EQ(mice.back(), (Mouse{3, 0, 0, 600, 1}));
}

TEST_F(InputTest, SnapshotsKeepTheLastEventAndPointAtTheCurrentRecords) {
    translate({key(0, 'k'), mouse(6, 7, 0x1, 0)});
    DulmInputEvent held;
    dulm_get_input_snapshot(&held);
    ASSERT_EQ(held.keyboard->has_event, 1);
    EXPECT_EQ(held.term_x, 0);
    EXPECT_EQ(held.term_y, 0);

    DulmInputEvent ev;
    ev.consumed_keyboard = ev.consumed_mouse = 1;
    EXPECT_EQ(dulm_get_input_snapshot(&ev), &ev);
    EXPECT_EQ(ev.consumed_keyboard, 0);
    EXPECT_EQ(ev.consumed_mouse, 0);
    EXPECT_EQ(ev.keyboard, held.keyboard);
    EXPECT_EQ(ev.mouse, held.mouse);
    EXPECT_EQ(ev.keyboard->has_event, 0);
    EXPECT_EQ(ev.mouse->has_event, 0);
    EXPECT_EQ(ev.keyboard->code, 'k');
    EXPECT_STREQ(ev.keyboard->text, "k");
    EXPECT_EQ(ev.mouse->col, 7);
    EXPECT_EQ(ev.mouse->event, DULM_MOUSE_PRESS);

    // Peeking pops nothing; a held copy sees the latest pop.
    translate({key(0, 'm')});
    DulmInputEvent peeked;
    EXPECT_EQ(dulm_peek_input_snapshot(&peeked), &peeked);
    EXPECT_EQ(peeked.keyboard->code, 'k');
    EXPECT_EQ(input_queued_keys(), 1);
    dulm_get_input_snapshot(&ev);
    EXPECT_EQ(held.keyboard->code, 'm');
    EXPECT_EQ(dulm_get_input_snapshot(nullptr), nullptr);
    EXPECT_EQ(dulm_peek_input_snapshot(nullptr), nullptr);
}

// Copy snapshots with nothing queued hand out what the records hold without taking the lock;
// whatever any thread pushes or pops in between shows in the next one, field for field.
TEST_F(InputTest, CopySnapshotsFollowEveryPushAndPopOfAnyThread) {
    struct Taken {
        DulmInputEvent ev;
        DulmKeyEvent key;
        DulmMouseEvent mouse;
    };
    auto take = [] {
        Taken t;
        EXPECT_EQ(dulm_get_input_snapshot_copy(&t.ev, &t.key, &t.mouse), &t.ev);
        EXPECT_EQ(t.ev.keyboard, &t.key);
        EXPECT_EQ(t.ev.mouse, &t.mouse);
        return t;
    };
    auto other_thread = [](auto fn) { std::thread(fn).join(); };
    take();  // nothing queued: the quiet state is set up
    take();
    translate({key(0, 'a')});
    Taken t = take();
    EXPECT_EQ(t.key.has_event, 1);
    EXPECT_EQ(t.key.code, 'a');
    t = take();
    EXPECT_EQ(t.key.has_event, 0);
    EXPECT_EQ(t.key.code, 'a');  // the last event's fields stay
    t = take();
    EXPECT_EQ(t.key.has_event, 0);
    EXPECT_STREQ(t.key.text, "a");

    // Another thread pops a key (and goes quiet again): this thread's next copy shows it.
    other_thread([this] {
        translate({key(0, 'b')});
        DulmInputEvent ev;
        dulm_get_input_snapshot(&ev);
        EXPECT_EQ(ev.keyboard->code, 'b');
        dulm_get_input_snapshot(&ev);
    });
    t = take();
    EXPECT_EQ(t.key.has_event, 0);
    EXPECT_EQ(t.key.code, 'b');
    EXPECT_STREQ(t.key.text, "b");

    // Another thread pushes: the event is popped by this thread's next copy.
    other_thread([] {
        InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 1, 5, 6);
    });
    t = take();
    EXPECT_EQ(t.mouse.has_event, 1);
    EXPECT_EQ(t.mouse.col, 5);
    EXPECT_EQ(t.key.has_event, 0);
    t = take();
    EXPECT_EQ(t.mouse.has_event, 0);
    EXPECT_EQ(t.mouse.row, 6);

    // Keys waiting behind a full ring count as queued.
    const size_t before = input_set_key_queue_limit(1 << 10);
    {
        InputLockGuard g;
        for (int i = 0; i < 127; ++i) dulm_input_push_key(1000 + i, nullptr);
    }
    translate({key(0, 'z')});  // waits for room
    EXPECT_EQ(input_waiting_keys(), 1u);
    for (int i = 0; i < 127; ++i) EXPECT_EQ(take().key.code, 1000 + i);
    t = take();
    EXPECT_EQ(t.key.has_event, 1);
    EXPECT_EQ(t.key.code, 'z');
    EXPECT_EQ(take().key.has_event, 0);
    input_set_key_queue_limit(before);
}

// A frame's take without a snapshot: with nothing queued it clears the last event from the
// records (its fields stay) and hands out the quiet serial that later snapshots and rests
// see; with an event queued it takes nothing, and a refused take still cleared the records.
TEST_F(InputTest, QuietTakesClearTheLastEventOnceAndShareTheSerial) {
    DulmInputEvent ev;
    DulmKeyEvent k;
    DulmMouseEvent m;
    translate({key(0, 'a'), mouse(3, 4, 0x1, 0)});
    dulm_get_input_snapshot_copy(&ev, &k, &m);
    ASSERT_EQ(k.has_event, 1);
    ASSERT_EQ(m.has_event, 1);

    const uint64_t serial = input_take_quiet(nullptr);
    ASSERT_NE(serial, 0u);
    EXPECT_TRUE(input_quiet_in(serial));
    dulm_peek_input_snapshot_copy(&ev, &k, &m);
    EXPECT_EQ(k.has_event, 0);
    EXPECT_EQ(m.has_event, 0);
    EXPECT_EQ(k.code, 'a');
    EXPECT_EQ(m.col, 4);
    EXPECT_EQ(input_take_quiet(nullptr), serial);  // still quiet: the same state
    dulm_get_input_snapshot_copy(&ev, &k, &m);
    EXPECT_EQ(input_snapshot_serial(), serial);
    EXPECT_EQ(k.has_event, 0);

    static uint64_t asked = 0;
    auto refuse = [](DulmInputEvent *records, uint64_t s) {
        asked = records->keyboard->has_event ? 0 : s;
        return false;
    };
    EXPECT_EQ(input_take_quiet(refuse), 0u);
    EXPECT_EQ(asked, serial);  // asked with the records cleared, in the quiet state

    translate({key(0, 'b')});
    EXPECT_FALSE(input_quiet_in(serial));
    EXPECT_EQ(input_take_quiet(nullptr), 0u);
    EXPECT_EQ(input_queued_keys(), 1);  // nothing taken
    dulm_get_input_snapshot_copy(&ev, &k, &m);
    EXPECT_EQ(k.has_event, 1);
    EXPECT_EQ(k.code, 'b');
    const uint64_t next = input_take_quiet(nullptr);
    EXPECT_NE(next, 0u);
    EXPECT_NE(next, serial);
    dulm_peek_input_snapshot_copy(&ev, &k, &m);
    EXPECT_EQ(k.has_event, 0);
}

// Polls the snapshots until n key events came or a generous limit passed.
std::vector<Key> collect_keys(size_t n) {
    std::vector<Key> keys;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (keys.size() < n && std::chrono::steady_clock::now() < limit) {
        std::vector<Key> more = drain().keys;
        keys.insert(keys.end(), more.begin(), more.end());
        if (keys.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keys;
}

constexpr uint32_t kRawMode = 0x98;

TEST_F(InputTest, ThreadStartStopAndRestore) {
    EXPECT_EQ(dulm_stop_input_listening(), 0);
    const uint32_t saved = fake.input_mode_word();
    dulm_listen_input();
    fake.push_key(0, 'h');
    fake.push_mouse(1, 1, 0x1, 0);
    fake.push_bytes("i\x1b[D");
    EXPECT_EQ(collect_keys(3), (std::vector<Key>{{'h', "h"}, {'i', "i"}, {37, ""}}));
    EXPECT_EQ(fake.input_mode_word(), kRawMode);
    uint32_t out_mode = 0;
    ASSERT_TRUE(fake.get_output_mode(&out_mode));
    EXPECT_TRUE(out_mode & kOutputVirtualTerminal);

    // Listening again changes nothing: the rings keep their events.
    {
        InputLockGuard g;
        dulm_input_push_key(5, nullptr);
    }
    dulm_listen_input();
    EXPECT_EQ(input_queued_keys(), 1);
    EXPECT_EQ(fake.input_mode_history().size(), 1u);

    EXPECT_NE(dulm_stop_input_listening(), 0);
    EXPECT_EQ(fake.input_mode_history(), (std::vector<uint32_t>{kRawMode, saved}));
    EXPECT_EQ(dulm_stop_input_listening(), 0);

    // A restart empties the rings but keeps the current records.
    DulmInputEvent ev;
    dulm_peek_input_snapshot(&ev);
    int32_t last_col = ev.mouse->col;
    dulm_listen_input();
    EXPECT_EQ(input_queued_keys(), 0);
    EXPECT_EQ(input_queued_mice(), 0);
    EXPECT_EQ(ev.mouse->col, last_col);
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

// Polls until `done` holds or a generous limit passed.
template <class F>
bool eventually(F done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A burst of keys, as a paste sends them: characters, a key sent as a sequence and a
// character of two UTF-16 units, more than the ring holds.
std::vector<Key> push_burst(FakeConsole &f, int count) {
    std::vector<Key> sent;
    for (int i = 0; i < count; ++i) {
        if (i % 50 == 7) {
            f.push_bytes("\x1b[B");
            sent.push_back({kVkDown, ""});
        } else if (i % 50 == 21) {
            f.push_key(0, 0xD83D);
            f.push_key(0, 0xDE42);
            sent.push_back({0x1F642, "\xF0\x9F\x99\x82"});
        } else {
            const char c = char('a' + i % 26);
            f.push_key(0, uint16_t(c));
            sent.push_back({c, std::string(1, c)});
        }
    }
    return sent;
}

TEST_F(InputTest, ThreadKeepsEveryKeyOfABurst) {
    const std::vector<Key> sent = push_burst(fake, 300);
    dulm_listen_input();
    ASSERT_TRUE(eventually([&] { return fake.pending_records() == 0; }));
    EXPECT_EQ(collect_keys(300), sent);
    EXPECT_EQ(input_waiting_keys(), 0u);
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

// Copy snapshots taken while the thread reads (most of them find nothing queued and take no
// lock) still take every key, once each, in order.
TEST_F(InputTest, CopySnapshotsTakeEveryKeyWhileTheThreadReads) {
    const std::vector<Key> sent = push_burst(fake, 300);
    dulm_listen_input();
    std::vector<Key> got;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < limit) {
        DulmInputEvent ev;
        DulmKeyEvent k;
        DulmMouseEvent m;
        dulm_get_input_snapshot_copy(&ev, &k, &m);
        if (k.has_event) got.push_back({k.code, k.text});
    }
    EXPECT_EQ(got, sent);
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

// Past its bound the queue takes no more: the reader leaves the rest in the terminal until
// frames take keys, and every key still arrives, in order.
TEST_F(InputTest, ABoundedQueueLeavesTheRestInTheTerminal) {
    constexpr size_t kBound = 100;
    const size_t before = input_set_key_queue_limit(kBound);
    const std::vector<Key> sent = push_burst(fake, 1000);
    const size_t records = fake.pending_records();
    dulm_listen_input();
    // The reader stops once a whole read would not fit in the queue.
    ASSERT_TRUE(eventually([&] {
        return input_queued_keys() == 127 && input_waiting_keys() + kInputReadBatch > kBound;
    }));
    EXPECT_LE(input_waiting_keys(), kBound);
    EXPECT_GT(fake.pending_records(), records / 2) << "the terminal holds what follows";
    std::vector<Key> keys;
    size_t most_waiting = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (keys.size() < sent.size() && std::chrono::steady_clock::now() < limit) {
        most_waiting = std::max(most_waiting, input_waiting_keys());
        DulmInputEvent ev;
        dulm_get_input_snapshot(&ev);
        if (ev.keyboard->has_event)
            keys.push_back({ev.keyboard->code, ev.keyboard->text});
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(keys, sent);
    EXPECT_LE(most_waiting, kBound);
    EXPECT_NE(dulm_stop_input_listening(), 0);
    input_set_key_queue_limit(before);
}

// The module's push keeps its drop while the reader's keys wait: it never waits itself.
TEST_F(InputTest, PushedKeysDropWhileReadKeysWait) {
    std::vector<InputRecord> burst;
    for (int i = 0; i < 200; ++i) burst.push_back(key(0, uint16_t('a' + i % 26)));
    translate(burst);
    EXPECT_EQ(input_queued_keys(), 127);
    EXPECT_EQ(input_waiting_keys(), 73u);
    {
        InputLockGuard g;
        dulm_input_push_key(5000, nullptr);
    }
    const std::vector<Key> keys = drain().keys;
    ASSERT_EQ(keys.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(keys[i].code, 'a' + i % 26) << i;
    // A restart empties the queue with the rings.
    translate(burst);
    dulm_listen_input();
    EXPECT_EQ(input_queued_keys(), 0);
    EXPECT_EQ(input_waiting_keys(), 0u);
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

TEST_F(InputTest, ThreadLoneEscapeAfterTimeOut) {
    dulm_listen_input();
    fake.push_bytes("\x1b");
    EXPECT_EQ(collect_keys(1), (std::vector<Key>{{27, ""}}));
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

TEST_F(InputTest, ThreadWithUnreadableModesAndFailingReads) {
    // Each case: the thread keeps going past its failure (it calls the console again), takes
    // nothing from it meanwhile, stops, and reads the waiting key once the failure is gone.
    struct Case {
        const char *name;
        bool fail_get, fail_wait, fail_read, tty;
    } cases[] = {
        {"mode cannot be read", true, false, false, true},
        {"wait fails", false, true, false, true},
        {"read fails", false, false, true, true},
        {"no terminal", false, false, false, false},
    };
    for (const Case &c : cases) {
        FakeConsole f;
        f.fail_input_mode(c.fail_get, false);
        f.fail_wait(c.fail_wait);
        f.fail_read(c.fail_read);
        f.set_tty(c.tty, c.tty);
        f.push_key(0, 'z');
        ScopedFakeConsole use(f);
        dulm_listen_input();
        if (c.fail_wait || c.fail_read) {
            EXPECT_TRUE(eventually([&] { return f.wait_calls() >= 3; })) << c.name;
            if (c.fail_read) {
                EXPECT_TRUE(eventually([&] { return f.read_calls() >= 2; })) << c.name;
            } else {
                EXPECT_EQ(f.read_calls(), 0) << c.name;
            }
            EXPECT_EQ(f.pending_records(), 1u) << c.name;
            EXPECT_EQ(input_queued_keys(), 0) << c.name;
            f.fail_wait(false);
            f.fail_read(false);
        }
        EXPECT_EQ(collect_keys(1), (std::vector<Key>{{'z', "z"}})) << c.name;
        EXPECT_NE(dulm_stop_input_listening(), 0) << c.name;
        bool mode_readable = !c.fail_get && c.tty;
        EXPECT_EQ(f.input_mode_history().size(), mode_readable ? 2u : 0u) << c.name;
    }
}

// A terminal that is gone, behind a console that answers every wait and read at once:
// each failed pass still lasts its whole wait, so the thread takes next to no CPU time,
// and stopping ends it within a pass.
TEST_F(InputTest, ThreadNeverSpinsOnAConsoleThatFailsAtOnce) {
    struct Case {
        const char *name;
        int wait, read;
    } cases[] = {
        {"wait fails", -1, 0},
        {"read fails", 1, -1},
        {"ready yet nothing to read", 1, 0},
    };
    constexpr auto kWindow = std::chrono::milliseconds(500);
    constexpr double kCpuLimitMs = 75;  // a spinning thread takes most of the window
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedConsole watched(fake);
        watched.answer_at_once(c.wait, c.read);
        struct Installed {  // the thread never outlives the console it reads
            explicit Installed(Console &c) { set_console(&c); }
            ~Installed() {
                dulm_stop_input_listening();
                set_console(nullptr);
            }
        } installed_here(watched);
        dulm_listen_input();
        for (int i = 0; i < 5000 && watched.waits() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(watched.waits(), 0) << "the thread runs";
        const double before = watched.waiter_cpu_ms();
        std::this_thread::sleep_for(kWindow);
        EXPECT_LT(watched.waiter_cpu_ms() - before, kCpuLimitMs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dulm_stop_input_listening(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(dulm_stop_input_listening(), 0);
    }
}

TEST_F(InputTest, AThreadThatCannotStartLeavesListeningOff) {
    // New threads get a stack larger than the address space, so the start fails.
    pthread_attr_t saved, huge;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    {
        InputLockGuard g;
        dulm_input_push_key(5, nullptr);
    }
    dulm_listen_input();
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    EXPECT_EQ(dulm_stop_input_listening(), 0);  // it never ran
    EXPECT_TRUE(fake.input_mode_history().empty());
    EXPECT_EQ(input_queued_keys(), 0);  // the rings were emptied before the start
    // Listening afterwards starts the thread as usual.
    fake.push_key(0, 'k');
    dulm_listen_input();
    EXPECT_EQ(collect_keys(1), (std::vector<Key>{{'k', "k"}}));
    EXPECT_NE(dulm_stop_input_listening(), 0);
}

}  // namespace
