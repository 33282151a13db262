/*
 * Clears input state that would carry over from one test to the next, tells whether the registry
 * lock is held, and fills in a builder descriptor whose operations do nothing.
 */
#include "engine_fixture.h"

#include <pthread.h>

#include <thread>

#include "engine/terminal/input_thread_internal.h"

namespace {
// Every object gets the address of the same static int: a non-null state with no allocation, which
// is why test_destroy has nothing to free.
void *test_create(void *, DulmObject *) { static int state; return &state; }
void test_destroy(void *) {}
int test_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
DulmCell *test_draw(DulmObject *, DulmBuffer *) { return nullptr; }
}  // namespace

DulmBuilderDesc make_test_descriptor(const char *ns, const char *name) {
    DulmBuilderDesc d{};
    d.abi_version = 1;
    d.struct_size = sizeof(DulmBuilderDesc);
    d.namespace_name = ns;
    d.builder_name = name;
    d.version = "1.0";
    d.author = "tests";
    d.create = test_create;
    d.destroy = test_destroy;
    d.handle_input = test_handle_input;
    d.draw = test_draw;
    return d;
}

void drop_input_history() {
    dulm::input_clear_rings();
    {
        dulm::InputLockGuard g;  // the pointer back at no cell, the key at no code
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 0, 0);
        dulm_input_push_key(0, nullptr);
    }
    DulmInputEvent drop{};
    dulm_get_input_snapshot(&drop);  // takes the two events
    dulm_get_input_snapshot(&drop);  // and leaves records with no event
    dulm_mouse_capture_end(0);
}

bool registry_lock_taken() {
    bool free_elsewhere = false;
    // The try is made from a second thread because a recursive mutex would let its own holder in
    // again. join() orders the thread's write before the read below, so a plain bool is enough.
    std::thread probe([&free_elsewhere] {
        if (pthread_mutex_trylock(&dulm_registry_lock.mutex) == 0) {
            free_elsewhere = true;
            pthread_mutex_unlock(&dulm_registry_lock.mutex);
        }
    });
    probe.join();
    return !free_elsewhere;
}
