// The change module's own rows: the wake of a scrolled container's descendants under a resting
// pointer, and the repaint an output policy change asks for (changes.h).
#include "door/changes.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "changes/change_serial.h"
#include "changes/notes.h"
#include "changes/subtree_walk.h"
#include "core/builder_traits.h"
#include "core/registry_internal.h"
#include "scene/scene_internal.h"

namespace dulm::changes {

namespace {

// Containers scrolled since the last per-frame pass; past kPending, any may have been.
constexpr int kPending = Scrolled::kScrolledKept;
int32_t g_scrolled[kPending];
int g_scrolled_count = 0;
bool g_scrolled_many = false;

std::atomic<bool> g_repaint{false};

bool holds_pointer(int uid, const DulmMouseEvent *mouse) {
    if (!mouse || mouse->col < 1 || mouse->row < 1) return false;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (dulm_buffer_get_screen_rect_by_uid(uid, &left, &top, &right, &bottom) != DULM_OK)
        return false;
    const int x = mouse->col - 1, y = mouse->row - 1;
    return x >= left && x < right && y >= top && y < bottom;
}

// Notes as changed the state of every descendant of `uid` whose answer a move can change:
// the quiet ones that read places (entries that are not quiet are called anyway). The walk
// visits each buffer of the scene at most once.
void wake_descendants(const DulmScene *scene, int uid) {
    const DulmBuffer *root = dulm_scene_buffer(scene, uid);
    if (!root) return;
    const bool whole = walk_descendants(scene, root, [&](const DulmBuffer *c) {
        const DulmObject *o = c->object;
        if (!o || !o->state) return;
        const DulmHandleInputFn fn = o->builder && o->builder->desc ? o->builder->desc->handle_input : nullptr;
        if (handler_is_quiet(fn) && handler_is_place_blind(fn)) return;
        note_own_change(o->state);
    });
    if (!whole) note_state_change();  // deeper than followed: any entry may act
}

}  // namespace

void pend_wake(int uid) {
    touch();
    RegistryGuard guard;
    for (int i = 0; i < g_scrolled_count; ++i)
        if (g_scrolled[i] == uid) return;
    if (g_scrolled_count == kPending) g_scrolled_many = true;
    else g_scrolled[g_scrolled_count++] = uid;
}

void wake_scrolled(const DulmScene *scene, const DulmMouseEvent *mouse, bool followed,
                   Scrolled *out) {
    out->count = 0;
    out->many = g_scrolled_many;
    if (g_scrolled_count == 0 && !g_scrolled_many) return;
    if (g_scrolled_many) note_state_change();
    else
        for (int i = 0; i < g_scrolled_count; ++i) {
            out->uids[out->count++] = g_scrolled[i];
            if (!followed && scene && holds_pointer(g_scrolled[i], mouse))
                wake_descendants(scene, g_scrolled[i]);
        }
    g_scrolled_count = 0;
    g_scrolled_many = false;
}

bool scrolls_waiting() { return g_scrolled_count != 0 || g_scrolled_many; }

void output_policy() {
    touch();
    g_repaint.store(true);
    dulm_renderer_invalidate_all();
}

bool take_repaint() { return g_repaint.load() && g_repaint.exchange(false); }

namespace {

// DULM_CHECKING set to anything but "" or "0" turns the mode on from the start, so a run that
// cannot call set_checking (a Python test run, a plug-in's) can still be checked.
bool checking_asked() {
    const char *v = std::getenv("DULM_CHECKING");
    return v && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

const bool g_asked = checking_asked();
std::atomic<bool> g_checking{g_asked};
uint64_t g_differences = 0;
uint64_t g_checked = 0;
char g_first[160] = "";

// A run that asked for the mode through the environment learns its outcome at exit, on
// standard error (standard output carries the frames).
struct ExitReport {
    ~ExitReport() {
        if (!g_asked) return;
        std::fprintf(stderr, "dulm checking mode: %llu frames checked, %llu differences%s%s\n",
                     static_cast<unsigned long long>(g_checked),
                     static_cast<unsigned long long>(g_differences), g_first[0] ? "; the first: " : "",
                     g_first);
    }
} g_exit_report;

}  // namespace

void set_checking(bool on) { g_checking.store(on); }
bool checking() { return g_checking.load(std::memory_order_relaxed); }
uint64_t checking_differences() { return g_differences; }
uint64_t checked_frames() { return g_checked; }
void frame_checked() { ++g_checked; }
const char *first_checking_difference() { return g_first; }

void reset_checking() {
    RegistryGuard guard;
    g_differences = 0;
    g_checked = 0;
    g_first[0] = '\0';
}

CheckingState checking_state() {
    RegistryGuard guard;
    CheckingState s{checking(), g_differences, g_checked, {}};
    static_assert(sizeof s.first == sizeof g_first);
    std::memcpy(s.first, g_first, sizeof g_first);
    return s;
}

void restore_checking(const CheckingState &state) {
    RegistryGuard guard;
    g_differences = state.differences;
    g_checked = state.checked;
    std::memcpy(g_first, state.first, sizeof g_first);
    g_first[sizeof g_first - 1] = '\0';
    g_checking.store(state.on);
}

void checking_found(const char *what, int uid) {
    RegistryGuard guard;
    if (g_differences++ == 0) std::snprintf(g_first, sizeof g_first, "%s (uid %d)", what, uid);
}

}  // namespace dulm::changes
