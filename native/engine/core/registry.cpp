// The global registry record, its lock and the four lifecycle operations.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <sched.h>

#include "dulm.h"
#include "core/list_marks.h"
#include "core/registry_internal.h"

extern "C" {
DulmRegistry dulm_registry;
DulmRecursiveLock dulm_registry_lock = DULM_RECURSIVE_LOCK_INIT;
}

// Other native code reads the registry directly: its field order is an outside contract.
#define DULM_ORDERED(a, b) static_assert(offsetof(DulmRegistry, a) < offsetof(DulmRegistry, b))
DULM_ORDERED(scenes, scene_count);
DULM_ORDERED(scene_count, scene_capacity);
DULM_ORDERED(scene_capacity, scene_names);
DULM_ORDERED(scene_names, subcycle_lists);
DULM_ORDERED(subcycle_lists, subcycle_list_count);
DULM_ORDERED(subcycle_list_count, subcycle_list_capacity);
DULM_ORDERED(subcycle_list_capacity, builders);
DULM_ORDERED(builders, builder_count);
DULM_ORDERED(builder_count, builder_capacity);
DULM_ORDERED(builder_capacity, builder_generation);
DULM_ORDERED(builder_generation, current_scene_name);
DULM_ORDERED(current_scene_name, frame_counter);
DULM_ORDERED(frame_counter, next_uid);
DULM_ORDERED(next_uid, term_width);
DULM_ORDERED(term_width, term_height);
DULM_ORDERED(term_height, last_height);
DULM_ORDERED(last_height, last_width);
DULM_ORDERED(last_width, stats_mode);
DULM_ORDERED(stats_mode, terminal_config);
DULM_ORDERED(terminal_config, terminal_info);
DULM_ORDERED(terminal_info, terminal_probe);
DULM_ORDERED(terminal_probe, render_policy);
DULM_ORDERED(render_policy, initialized);
DULM_ORDERED(initialized, counter_frequency);
DULM_ORDERED(counter_frequency, content_changed);
DULM_ORDERED(content_changed, changed_count);
DULM_ORDERED(changed_count, loop_stats);
DULM_ORDERED(loop_stats, cached_scene_name);
DULM_ORDERED(cached_scene_name, cached_scene);
DULM_ORDERED(cached_scene, cached_subcycles);
DULM_ORDERED(cached_subcycles, resize_happened);
DULM_ORDERED(resize_happened, changed_uids);
#undef DULM_ORDERED
static_assert(sizeof(dulm_registry.changed_uids) == 64 * sizeof(int32_t));

// Holds of the registry lock by this thread. A hold inside one the thread already has needs
// no second turn of the mutex: only the outermost enter and leave take and give it.
namespace dulm {
constinit thread_local int registry_hold_depth = 0;
constinit thread_local int engine_work_depth = 0;
}  // namespace dulm

namespace {

int64_t now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Threads blocked entering the registry lock.
std::atomic<int> g_waiting{0};

// How often a hand-over lets the waiting threads run before it takes the lock back: enough
// for a woken thread to take its turn, never a wait without end.
constexpr int kHandOverYields = 2000;

}  // namespace

namespace dulm {

bool registry_waited_for() { return g_waiting.load(std::memory_order_relaxed) > 0; }

int64_t registry_hand_over() {
    if (registry_hold_depth != 1) return -1;
    const int64_t t0 = now_us();
    close_list_holes();
    const int64_t closing = now_us() - t0;
    registry_hold_depth = 0;
    dulm_lock_leave(&dulm_registry_lock);
    // A mutex given back is mostly taken again by the thread that gave it before a woken
    // waiter runs: yield until the waiters have had their turn.
    for (int k = 0; k < kHandOverYields && registry_waited_for(); ++k) sched_yield();
    dulm_registry_enter();
    return closing;
}

}  // namespace dulm

namespace {

// Steps 1 to 5 of initialisation, shared by dulm_init and dulm_init_registry.
void reset_registry() {
    // Called while initialised: tear the old registry down first, so nothing leaks and
    // every builder state is destroyed once.
    if (dulm_registry.initialized) dulm_destroy_registry();
    dulm_loop_reset_frame_cache();
    dulm_command_buffer_register_batch_executor();
    DulmRegistry &r = dulm_registry;
    r.next_uid = 1;
    r.current_scene_name = nullptr;
    r.scenes = nullptr;
    r.scene_names = nullptr;
    r.scene_count = r.scene_capacity = 0;
    r.subcycle_lists = nullptr;
    r.subcycle_list_count = r.subcycle_list_capacity = 0;
    r.builders = nullptr;
    r.builder_count = r.builder_capacity = 0;
    r.builder_generation = 0;
    r.frame_counter = 0;
    r.stats_mode = 2;
    dulm_terminal_init_registry_defaults();
    // The lock is a statically initialised recursive mutex and stays valid throughout.
    r.initialized = 1;
}

}  // namespace

extern "C" {

// Every hold of the lock goes through these two, or through RegistryGuard, which counts a
// nested hold inline as these do. The lock is recursive and owned by one thread at a time,
// so its owner alone reads and writes the depth of its holds. Lists that lost entries inside
// the hold are whole again before the outermost hold ends: a reader that takes the lock
// never sees a hole.
void dulm_registry_enter(void) {
    int &depth = dulm::registry_hold_depth;
    if (depth > 0) {
        depth += 1;
        return;
    }
    if (!dulm_lock_try_enter(&dulm_registry_lock)) {
        // Counted while it waits, so a long holder (a command stream) can let it in.
        g_waiting.fetch_add(1, std::memory_order_relaxed);
        dulm_lock_enter(&dulm_registry_lock);
        g_waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    depth = 1;
}

void dulm_registry_leave(void) {
    int &depth = dulm::registry_hold_depth;
    if (depth > 1) {
        depth -= 1;
        return;
    }
    if (depth == 1) dulm::close_list_holes();
    depth -= 1;
    dulm_lock_leave(&dulm_registry_lock);
}

int dulm_init(void) {
    {
        // The terminal's profile is what frames read under the lock, as the setters write it.
        dulm::RegistryGuard guard;
        reset_registry();
        dulm_terminal_refresh_profile();
    }
    dulm_listen_input();
    return 0;
}

int dulm_init_registry(void) {
    dulm::RegistryGuard guard;
    reset_registry();
    return 0;
}

int dulm_shutdown(void) {
    if (!dulm_registry.initialized) return 0;
    dulm_stop_input_listening();
    dulm_terminal_restore();
    int status = dulm_destroy_registry();
    if (status != 0) {
        dulm_message("Failed to destroy DULM registry\n");
        return status;
    }
    dulm_symbol_intern_shutdown();
    return 0;
}

int dulm_destroy_registry(void) {
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    if (!r.initialized) return 0;
    dulm_loop_reset_frame_cache();
    r.current_scene_name = nullptr;
    dulm::destroy_subcycle_lists();
    dulm::destroy_scenes();
    dulm::destroy_builder_entries();
    r.initialized = 0;
    r.current_scene_name = nullptr;
    // The lock is left a valid, free lock (never deleted).
    return 0;
}

void *dulm_realloc_checked(void *ptr, size_t size) {
    if (size == 0) {
        // A release, never a shrink to nothing.
        dulm_free(ptr);
        return nullptr;
    }
    void *grown = dulm_realloc(ptr, size);
    if (!grown) dulm_message("Memory reallocation failed!\n");
    return grown;
}

}  // extern "C"
