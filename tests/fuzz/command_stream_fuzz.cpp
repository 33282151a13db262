// Fuzz target: the command-stream executor over a scene with live objects of every
// registered standard builder, with frames run on the fake console so that what the
// records changed is laid out, drawn, composited and rendered.
//
// The input is a command stream. Before it runs, two things are rewritten:
//  - a handle marker, any 8 bytes whose high half is kHandleMarker, becomes the handle of
//    object (low half mod count) of the scene's objects, live or freed, so that widget
//    records reach real objects of every builder (and dead ones);
//  - records with the harness opcodes below are taken out: they end the run of records
//    before them, which is executed, and then push input or run a frame.
// Every builder that dulm_register_standart_builders registers gets objects here, so new
// builders join without a change to this file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dulm.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "fuzz_session.h"
#include "platform/fake_console.h"

namespace {

constexpr uint32_t kHandleMarker = 0xFFFF5ED1u;
// Harness opcodes (unassigned in the stream format).
constexpr uint8_t kOpFrame = 250;  // no payload: run a frame
constexpr uint8_t kOpKey = 251;    // int32 key code: queue a key event
constexpr uint8_t kOpMouse = 252;  // int32 kind, button, held mask, column, row: queue a mouse event
constexpr uint8_t kOpResize = 253; // uint8 width, uint8 height: resize the fake terminal

struct Session {
    dulm::FakeConsole console;
    std::vector<uint64_t> handles;  // every object made for the input, live or freed
};

uint64_t handle_of(int uid) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dulm_get_object_addr_by_uid(uid)));
}

// Per builder: a root object (the roots tile the screen, four to a row band, so that a
// click reaches each builder), a child placed by a rectangle inside it, an object in a
// second scene, and one freed again (its handle stays in the list, dead).
void make_scene(Session &s) {
    dulm_destroy_registry();
    dulm_init_registry();
    dulm_register_standart_builders();
    dulm_init_scene("main");
    dulm_init_scene("side");
    s.handles.clear();
    const DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.builder_count; ++i) {
        const DulmBuilderEntry *e = r.builders[i];
        if (!e || e->removed) continue;
        const float left = 0.25f * float(i % 4), top = 0.2f * float((i / 4) % 5);
        const int root = dulm_create_object(e->namespace_name, e->builder_name, "main", 0.25f,
                                            0.2f, top, left);
        const int child = dulm_create_object(e->namespace_name, e->builder_name, "main", 0, 0, 0, 0);
        dulm_set_buffer_parent("main", child, root);
        dulm_set_buffer_layout_rect_by_uid(child, 1, 1, 6, 2);
        const int side = dulm_create_object(e->namespace_name, e->builder_name, "side", 1, 1, 0, 0);
        const int gone = dulm_create_object(e->namespace_name, e->builder_name, "main", 1, 1, 0, 0);
        for (int uid : {root, child, side, gone}) s.handles.push_back(handle_of(uid));
        dulm_free_buffer("main", gone);
    }
    dulm_select_scene("main");
}

void reset_globals() {
    const uint8_t no_table[5] = {DULM_CMD_STRING_TABLE, 0, 0, 0, 0};
    dulm_execute_command_buffer(no_table, sizeof no_table);
    dulm_batch_clear_pending();
    dulm_event_clear_pending();
    dulm::input_clear_rings();
    DulmInputEvent drop{};
    dulm_get_input_snapshot(&drop);
    dulm_mouse_capture_end(0);
    dulm::renderer_reset_state();
}

uint32_t load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
int32_t load_i32(const uint8_t *p) { return static_cast<int32_t>(load32(p)); }

void substitute_handles(uint8_t *payload, uint32_t len, const std::vector<uint64_t> &handles) {
    for (uint32_t i = 0; i + 8 <= len;) {
        if (load32(payload + i + 4) != kHandleMarker || handles.empty()) {
            ++i;
            continue;
        }
        const uint64_t h = handles[load32(payload + i) % handles.size()];
        std::memcpy(payload + i, &h, 8);
        i += 8;
    }
}

void frame(Session &s) {
    dulm_main_loop();
    s.console.take_output();
}

void harness_record(Session &s, uint8_t op, const uint8_t *p, uint32_t len) {
    switch (op) {
        case kOpFrame:
            frame(s);
            break;
        case kOpKey:
            if (len >= 4) {
                dulm::InputLockGuard g;
                dulm_input_push_key(load_i32(p), nullptr);
            }
            break;
        case kOpMouse:
            if (len >= 20) {
                dulm::InputLockGuard g;
                dulm_input_push_mouse(load_i32(p), load_i32(p + 4), load_i32(p + 8),
                                      load_i32(p + 12), load_i32(p + 16));
            }
            break;
        case kOpResize:
            if (len >= 2) s.console.set_window(p[0], p[1]);
            break;
    }
}

bool is_harness(uint8_t op) { return op >= kOpFrame && op <= kOpResize; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Session &s = fuzz_session<Session>();
    reset_globals();
    s.console.set_window(80, 24);
    make_scene(s);

    std::vector<uint8_t> stream(data, data + size);
    size_t run_start = 0, at = 0;
    while (at + 5 <= stream.size()) {
        const uint8_t op = stream[at];
        const uint32_t len = load32(&stream[at + 1]);
        if (len > stream.size() - at - 5) break;  // the executor reports it as truncated
        uint8_t *payload = &stream[at + 5];
        if (is_harness(op)) {
            dulm_execute_command_buffer(stream.data() + run_start, at - run_start);
            harness_record(s, op, payload, len);
            run_start = at + 5 + len;
        } else if (op == DULM_CMD_CANVAS_INSERT_BUFFER || op == DULM_CMD_CANVAS_DRAW_SPRITE) {
            stream[at] = DULM_CMD_NOP;  // a caller's address: trusted data, never fuzzed
        } else {
            substitute_handles(payload, len, s.handles);
        }
        at += 5 + size_t(len);
    }
    dulm_execute_command_buffer(stream.data() + run_start, stream.size() - run_start);
    frame(s);
    frame(s);

    dulm_destroy_registry();
    reset_globals();
    return 0;
}
