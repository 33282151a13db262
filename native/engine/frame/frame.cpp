// The frame loop, its per-frame cache and its statistics. The file reads in the order of a
// frame: clocks and statistics, size, batch commit, scene and focus repair, the first
// content pass, input and hit test, focus, routing, the per-frame pass, the second content
// pass, composite and render, statistics.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "../../platform/console.h"
#include "compose/compositor_internal.h"
#include "dulm.h"
#include "frame/clean_scan.h"
#include "frame/frame_checks.h"
#include "frame/input_routing_internal.h"
#include "terminal/input_thread_internal.h"
#include "core/list_marks.h"
#include "scene/scene_internal.h"
#include "door/changes.h"
#include "changes/change_serial.h"
#include "changes/marked_buffers.h"
#include "changes/quiet_frames.h"
#include "changes/settled_marks.h"
#include "stream/batch_queue_internal.h"
#include "core/registry_internal.h"
#include "terminal/terminal_internal.h"

namespace {

// ---- clocks and statistics ------------------------------------------------------------

bool stats_enabled() {
    const uint32_t mode = dulm_registry.stats_mode;
    return mode >= 1 && mode <= 3;
}

// The frame clock's last reading. Frames never run concurrently with each other.
double g_last_reading = 0.0;

double read_clock() { return g_last_reading = dulm_loop_now(); }

// Where a step's time starts: now, or at the end of the timed step that runs straight into
// it (the clock's last reading), so that one reading serves as the end of one step and the
// start of the next.
enum class From { kNow, kLastStep };

// Milliseconds since a start time, or 0 when statistics are off.
class StepTimer {
public:
    explicit StepTimer(bool on, From from = From::kNow)
        : on_(on), start_(!on ? 0.0 : from == From::kNow ? read_clock() : g_last_reading) {}
    double ms() const { return on_ ? (read_clock() - start_) * 1000.0 : 0.0; }
    // Up to the clock's last reading, the end of the timed step just before.
    double ms_to_last() const { return on_ ? (g_last_reading - start_) * 1000.0 : 0.0; }

private:
    bool on_;
    double start_;
};

// What one frame knows as it goes.
struct Frame {
    bool stats = false;
    DulmLoopStats *st = nullptr;
    StepTimer total{false};
    DulmScene *scene = nullptr;
    DulmSubcycleList *list = nullptr;
    bool size_changed = false;
    bool changed = false;
    bool modal_active = false;
    // The frame's own copies of the input records: what routing and the builders see.
    DulmKeyEvent key{};
    DulmMouseEvent mouse{};
    DulmInputEvent routing{};
    bool has_key = false;
    bool has_mouse = false;
    uint64_t quiet_serial = 0;  // the input's quiet serial of the records, or 0
    int hit_uid = -1;
    int scroll_uid = -1;
    // The latest check found nothing to build (unmarked), or the first content pass's found
    // that and the hit map fresh (untouched), and nothing ran since that could change them:
    // the later checks would answer alike.
    bool unmarked = false;
    bool untouched = false;
    bool first_ran = false;  // the first content pass ran
    size_t noted_after_pass = 0;  // own changes noted when the per-frame pass ended
};

// `at_last_step`: the frame ended with a timed step, whose end is the frame's end.
void finish_frame(Frame &f, bool at_last_step = false) {
    if (f.stats) f.st->total_ms = at_last_step ? f.total.ms_to_last() : f.total.ms();
}

// ---- size -----------------------------------------------------------------------------

// The steps every frame runs, a quiet one included, are marked hot: the compiler keeps them
// together, so the frame after a large one (whose work left little of them in the caches)
// finds their code in few cache lines and pages. The work they skip in a quiet frame stays
// out of line.

[[gnu::hot]] void read_window_size(int *width, int *height) {
    int w = 0, h = 0;
    if (!dulm::console().window_size(&w, &h)) {
        w = 80;
        h = 24;
    }
    *width = w > 0 ? w : 80;
    *height = h > 0 ? h : 24;
}

// What disturbed the screen since a frame last drew: a size change or a window-size signal
// (a size undone in between has still dropped what lay outside it), an engine message, a
// stop of the process or a time in the background with output held back (whatever the shell
// wrote meanwhile counts as a message).
// Kept until a frame with a scene takes it; read and written under the registry lock.
struct Disturbance {
    int width = 0;  // the size the last frame read; 0 before the first frame
    int height = 0;
    bool resized = false;
    bool message = false;
};

Disturbance &disturbance() {
    static Disturbance d;
    return d;
}

[[gnu::hot]] void note_disturbance(int width, int height) {
    Disturbance &d = disturbance();
    if (d.width != 0 && (width != d.width || height != d.height)) d.resized = true;
    if (dulm::console().take_window_size_signal()) d.resized = true;
    if (dulm::terminal_take_message_mark()) d.message = true;
    if (dulm::console().take_continue_signal()) d.message = true;
    if (dulm::console().take_front_again()) d.message = true;
    d.width = width;
    d.height = height;
}

// The scene whose picture the last frame composited and rendered whole. A structure change
// since leaves it on screen (the compositor finds where layers moved); a disturbance or a
// failed render does not. Read and written under the registry lock.
const DulmScene *&shown_picture() {
    static const DulmScene *scene = nullptr;
    return scene;
}

// The last row, which frames never draw, may still hold text of an earlier size.
void erase_last_row(int height) {
    dulm::Console &c = dulm::console();
    if (height < 2 || !c.stdout_is_tty()) return;
    char seq[32];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[0m\x1b[%d;1H\x1b[2K", height);
    if (n > 0) c.write_output(seq, size_t(n));
}

[[gnu::noinline]] void repaint_after(Frame &f, Disturbance &d) {
    if (d.resized) {
        f.size_changed = true;
        erase_last_row(d.height);
    }
    dulm_renderer_invalidate_all();
    f.scene->composited_generation = 0;
    shown_picture() = nullptr;
    d.resized = d.message = false;
}

// The frame after a disturbance repaints every row it draws; after a resize it also lays
// out as after a size change and erases the last row once. A scene selected again after
// another was shown composites in full, as its own picture is not the one on screen.
[[gnu::hot]] void take_disturbance(Frame &f) {
    // Another scene's picture, or none known, is on screen: this one composites in full.
    if (shown_picture() != f.scene) f.scene->composited_generation = 0;
    Disturbance &d = disturbance();
    if (dulm::changes::take_repaint()) d.message = true;
    if (d.resized || d.message) repaint_after(f, d);
}

// ---- the change record the content passes write ----------------------------------------

constexpr int kChangedUids = 64;

struct ChangeRecord {
    int32_t content_changed = 0;
    int32_t resize_happened = 0;
    int32_t count = 0;
    int32_t uids[kChangedUids];  // the first `count`
};

void clear_change_record() {  // in the frame's hold
    DulmRegistry &r = dulm_registry;
    r.content_changed = 0;
    r.resize_happened = 0;
    r.changed_count = 0;
}

// Entries of changed_uids in use.
int recorded_count(const DulmRegistry &r) {
    if (r.changed_count < 0) return 0;
    return r.changed_count > kChangedUids ? kChangedUids : r.changed_count;
}

ChangeRecord save_change_record() {
    dulm::RegistryGuard guard;
    const DulmRegistry &r = dulm_registry;
    ChangeRecord c;
    c.content_changed = r.content_changed;
    c.resize_happened = r.resize_happened;
    c.count = recorded_count(r);
    std::memcpy(c.uids, r.changed_uids, sizeof(int32_t) * size_t(c.count));
    return c;
}

// Puts what the first pass recorded back beside what the second recorded: its uids come
// first, each once; beyond 64 distinct uids the record stays full (a full composite).
void merge_change_record(const ChangeRecord &first) {
    dulm::RegistryGuard guard;
    DulmRegistry &r = dulm_registry;
    r.content_changed |= first.content_changed;
    r.resize_happened |= first.resize_happened;
    int32_t merged[kChangedUids];
    int n = 0;
    // Uids already taken, in a small open-addressed set (at most 64 of its 128 slots used),
    // so a frame that lists every buffer twice costs the two lists, not their product.
    constexpr uint32_t kSlots = 2 * kChangedUids;
    int32_t taken[kSlots] = {};
    auto add = [&](int32_t uid) {
        if (n >= kChangedUids) return;
        uint32_t h = (uint32_t(uid) * 2654435761u) % kSlots;
        for (; taken[h] != 0; h = (h + 1) % kSlots)
            if (taken[h] == uid) return;
        taken[h] = uid;  // recorded uids are 1 or more, so 0 marks a free slot
        merged[n++] = uid;
    };
    for (int i = 0; i < first.count; ++i) add(first.uids[i]);
    const int second = recorded_count(r);
    for (int i = 0; i < second; ++i) add(r.changed_uids[i]);
    std::memcpy(r.changed_uids, merged, sizeof(int32_t) * size_t(n));
    const bool overflow = first.count >= kChangedUids || second >= kChangedUids;
    r.changed_count = overflow ? kChangedUids : n;
}

// ---- scene and modal ------------------------------------------------------------------

DulmSubcycleList *list_named(const char *name) {
    const DulmRegistry &r = dulm_registry;
    for (int i = 0; i < r.subcycle_list_count; ++i) {
        DulmSubcycleList *l = r.subcycle_lists[i];
        if (l && l->scene_name && std::strcmp(l->scene_name, name) == 0) return l;
    }
    return nullptr;
}

// The per-frame lists' epoch when the cached scene and list were looked up. A scene made
// changes the lists; a scene freed empties the cache (dulm_loop_reset_frame_cache). Under
// the registry lock.
uint64_t g_cached_lists = 0;

[[gnu::noinline]] void look_up_scene(char *name, uint64_t lists) {
    DulmRegistry &r = dulm_registry;
    r.cached_scene_name = name;
    r.cached_scene = name ? dulm_get_scene(name) : nullptr;
    r.cached_subcycles = name ? list_named(name) : nullptr;
    g_cached_lists = lists;
}

// Timed from the end of the batch commit when one was timed (only the check for a scene
// separates them), else from now. The name is looked up again only when it, or the lists,
// changed since the last lookup found its scene.
[[gnu::hot]] void resolve_scene(Frame &f, From from) {
    StepTimer t(f.stats, from);
    {
        DulmRegistry &r = dulm_registry;
        char *name = r.current_scene_name;
        const uint64_t lists = dulm::list_epoch();
        if (!name || name != r.cached_scene_name || !r.cached_scene || lists != g_cached_lists)
            look_up_scene(name, lists);
        f.scene = r.cached_scene;
        f.list = r.cached_subcycles;
        if (f.scene) f.scene->last_active_frame = r.frame_counter;
    }
    if (!f.stats) return;
    f.st->cache_refresh_ms = t.ms();
    f.st->has_scene = f.scene ? 1 : 0;
    f.st->has_subcycles = f.list ? 1 : 0;
}

// A modal whose buffer is gone ends; a focus left outside a live modal moves to it.
[[gnu::noinline]] bool repair_live_modal(DulmScene *s) {
    if (!dulm_scene_buffer(s, s->modal_uid)) {
        s->modal_uid = -1;
        s->saved_focus = -1;
        dulm::changes::focus_modal();
        return false;
    }
    if (s->current_focus <= 0 || !dulm_scene_uid_in_modal(s, s->current_focus)) {
        s->current_focus = s->modal_uid;
        dulm::changes::focus_modal();
    }
    return true;
}

bool repair_modal(DulmScene *s) { return s->modal_uid > 0 && repair_live_modal(s); }

// ---- first content pass ---------------------------------------------------------------

bool hit_map_stale(DulmScene *s) {
    return dulm_hit_map_is_stale(s) != 0;
}

[[gnu::noinline]] void build_first(Frame &f) {
    // The pass marks the hit map itself where claims may have changed.
    const int result = dulm_scene_build_content(f.scene, f.size_changed ? 1 : 0);
    f.changed = result != 0 || f.size_changed;
}

// Whether the scene was laid out at another size than this one, which a frame with another
// scene shown took as its size change; notes the size it is laid out at from now on.
bool scene_missed_a_resize(DulmScene *scene, int width, int height) {
    dulm::SceneBlock &b = dulm::block_of(scene);
    const bool missed = b.laid_out_width != 0 && (b.laid_out_width != width ||
                                                  b.laid_out_height != height);
    b.laid_out_width = width;
    b.laid_out_height = height;
    return missed;
}

// Runs the first pass when the size changed or something is missing or stale; true when
// the pass ran. The record it leaves is extended by the second pass.
[[gnu::hot]] bool first_content_pass(Frame &f) {
    bool run = false;
    {
        DulmRegistry &r = dulm_registry;
        if (r.term_width != r.last_width || r.term_height != r.last_height) {
            r.last_width = r.term_width;
            r.last_height = r.term_height;
            f.size_changed = true;
        }
        if (scene_missed_a_resize(f.scene, r.term_width, r.term_height)) f.size_changed = true;
    }
    if (f.size_changed) {
        dulm::changes::window_size();
        run = true;
    } else {
        run = dulm_scene_needs_composite(f.scene) || hit_map_stale(f.scene);
    }
    // The composite phase of the earlier path marks the whole hit map stale itself.
    f.unmarked = !run;
    f.untouched = !run && dulm::incremental_frames_on();
    if (run) build_first(f);
    return run;
}

// ---- input and hit test ---------------------------------------------------------------

// Pops at most one key and one mouse event; the routing copy points at the frame's own
// copies of them, taken in the same hold of the input lock. Timed from now, or, when no
// content pass ran before it (only the checks for one did), from the scene lookup's end.
[[gnu::hot]] void take_input(Frame &f, From from) {
    StepTimer t(f.stats, from);
    dulm::input_take_snapshot(&f.routing, &f.key, &f.mouse);
    f.quiet_serial = dulm::input_snapshot_serial();
    f.has_key = f.key.has_event != 0;
    f.has_mouse = f.mouse.has_event != 0;
    if (f.has_key || f.has_mouse) f.unmarked = f.untouched = false;
    if (f.has_mouse) dulm::changes::pointer();
    if (f.stats) f.st->input_ms = t.ms();
}

// The earlier path claims the whole screen at every build.
void rebuild_hit_map_outright() {
    if (!dulm::incremental_frames_on()) dulm::changes::place_all();
}

// Out of line, as the other steps' work below: a frame without that work runs through a
// few cache lines of run_scene, which the frame after a large one finds cold.
[[gnu::noinline]] void hit_test_pointer(Frame &f) {
    StepTimer t(f.stats);
    dulm::TrustedPlaceMarks trust;  // what moved in this frame marked so
    rebuild_hit_map_outright();
    DulmScene *s = f.scene;
    const DulmHitMap *m = dulm_hit_map_build(s);
    if (f.stats) f.st->hit_map_ms += t.ms();
    const int col = f.mouse.col, row = f.mouse.row;
    if (m && m->cells && m->width > 0 && m->height > 0 && col > 0 && row > 0 &&
        col - 1 < m->width && row - 1 < m->height) {
        const DulmHitCell &c = m->cells[int64_t(row - 1) * m->width + (col - 1)];
        if (c.uid > 0 && dulm_scene_uid_is_live(s, c.uid)) f.hit_uid = c.uid;
        if (c.scroll_uid > 0 && dulm::buffer_is_scrollable(dulm_scene_buffer(s, c.scroll_uid)))
            f.scroll_uid = c.scroll_uid;
    }
    if (!f.modal_active) return;
    if (!dulm_scene_uid_in_modal(s, f.hit_uid)) f.hit_uid = s->modal_uid;
    if (!dulm_scene_uid_in_modal(s, f.scroll_uid)) f.scroll_uid = -1;
}

void hit_test(Frame &f) {
    f.hit_uid = f.scroll_uid = -1;
    if (f.has_mouse) hit_test_pointer(f);
}

// ---- focus ----------------------------------------------------------------------------

int current_focus(DulmScene *s) {
    return s->current_focus;
}

void mark_all_for_redraw(DulmScene *s) {
    for (int i = 0;; ++i) {
        dulm::RegistryGuard guard;
        if (i >= s->buffer_count) return;
        dulm_buffer_mark_redraw(s->buffers[i]);
    }
}

// Tab moves the focus to the next buffer; a press or double click focuses what it hit.
[[gnu::noinline]] void move_focus_by_input(Frame &f) {
    bool moved = false;
    if (f.has_key && f.key.code == 9) {
        const int before = current_focus(f.scene);
        dulm_scene_focus_next(f.scene);
        f.routing.consumed_keyboard = 1;
        moved = current_focus(f.scene) != before;
    }
    const int kind = f.mouse.event;
    if (f.has_mouse && (kind == DULM_MOUSE_PRESS || kind == DULM_MOUSE_DOUBLE_CLICK)) {
        dulm::RegistryGuard guard;
        if (f.hit_uid > 0 && f.hit_uid != f.scene->current_focus) {
            f.scene->current_focus = f.hit_uid;
            moved = true;
        }
    }
    if (!moved) return;
    dulm::changes::focus_modal();
    mark_all_for_redraw(f.scene);
}

void move_focus(Frame &f) {
    if (f.has_key || f.has_mouse) move_focus_by_input(f);
}

// ---- routing and the per-frame pass ---------------------------------------------------

// Between the input snapshot and the per-frame pass only a mouse event (hit test and
// dispatch) and a Tab (the focus move) do work; without them the pass starts where the
// snapshot ended.
From routing_start(const Frame &f) {
    return f.has_mouse || (f.has_key && f.key.code == 9) ? From::kNow : From::kLastStep;
}

bool composited_current(const DulmScene *s);

// After calls of the per-frame pass, the first checks' answers stand only while nothing was
// noted since them: no redraw mark (each moves the redraw epoch on), no tree change, no
// open transaction, no hit-map mark. Anything else asks again. (The window size is read
// only at the frame's start.) Lock held.
void keep_answers_unless_noted(Frame &f) {
    const DulmScene *s = f.scene;
    const bool same = f.unmarked && dulm::incremental_frames_on() && dulm::clean_as_scanned(s) &&
                      !s->changes_pending && composited_current(s);
    f.unmarked = same;
    f.untouched = f.untouched && same &&
                  dulm::compositor().hit_map_stale.load() == dulm::kHitMapClean;
}

// A pass that called nothing, its entries at rest, reads no clock: its time is 0.
[[gnu::hot]] void route_input(Frame &f) {
    // The dispatch offers the frame's mouse event; without one it has nothing to do.
    if (f.has_mouse && dulm_input_dispatch(f.scene, &f.routing, f.hit_uid, f.scroll_uid))
        f.changed = true;
    StepTimer t(f.stats, routing_start(f));
    bool ran = false;
    if (f.list) {
        dulm::FrameInput in;
        in.routing = &f.routing;
        in.size_changed = f.size_changed;
        in.has_key = f.has_key;
        in.has_mouse = f.has_mouse;
        in.modal_active = f.modal_active;
        in.quiet_serial = f.quiet_serial;
        if (dulm::input_run_subcycles(f.scene, f.list, in)) f.changed = true;
        f.noted_after_pass = dulm::own_change_count();
        ran = !dulm::per_frame_pass_rested();
        if (ran) keep_answers_unless_noted(f);
    }
    if (f.stats && ran) f.st->routing_ms = t.ms();
}

// ---- second content pass --------------------------------------------------------------

// Whether the second pass must resolve every buffer again: on a new size, unless the first
// pass already did at this size (what the per-frame pass changed since was marked through the
// change module, so building the marked buffers brings the rest up to date). The reference
// path walks with resize both times.
bool second_pass_resizes(const Frame &f, bool first_ran) {
    if (!f.size_changed) return false;
    return !(first_ran && dulm::incremental_frames_on() && dulm::resize_pass_whole());
}

[[gnu::noinline]] void build_second(Frame &f, bool first_ran, const StepTimer &t) {
    f.unmarked = f.untouched = false;
    const int resize = second_pass_resizes(f, first_ran) ? 1 : 0;
    const ChangeRecord before = save_change_record();
    if (dulm_scene_build_content(f.scene, resize)) f.changed = true;
    merge_change_record(before);
    if (f.stats) f.st->buffer_ms = t.ms();
}

// Skipped when it could draw nothing (no resize, nothing waiting), so a quiet frame
// allocates nothing; what was recorded before it (by the first pass, and for the marks the
// per-frame pass met at once) is kept beside what this one records.
// Skipped, it reads no clock: its time is 0 and its check counts in the composite phase.
void second_content_pass(Frame &f, bool first_ran) {
    StepTimer t(f.stats, From::kLastStep);  // the per-frame pass ended just now
    const bool met = dulm::take_called_met();
    if (!f.size_changed && !met && (f.unmarked || !dulm_scene_needs_composite(f.scene))) {
        f.unmarked = true;
        return;
    }
    build_second(f, first_ran, t);
}

// The places the second pass moved can take a widget from under the resting pointer or put
// one under it after its per-frame call saw the old place: those calls are made again and
// what they report is built in this frame. Only after a pass that ran and a build that moved
// something (own changes noted since the pass).
void follow_moved_places(Frame &f) {
    if (!f.list || dulm::own_change_count() <= f.noted_after_pass) return;
    dulm::FrameInput in;
    in.routing = &f.routing;
    in.modal_active = f.modal_active;
    if (!dulm::input_follow_moved_places(f.scene, f.list, in, f.noted_after_pass)) return;
    f.changed = true;
    f.unmarked = f.untouched = false;
    const ChangeRecord before = save_change_record();
    if (dulm_scene_build_content(f.scene, 0)) f.changed = true;
    merge_change_record(before);
}

// ---- composite and render -------------------------------------------------------------

// For a buffer that does not scroll itself.
bool has_scrollable_ancestor(const DulmScene *s, const DulmBuffer *b) {
    int32_t target = 0;
    if (dulm::known_scroll_target(s, b, &target)) return target != 0;
    int p = b->parent_uid;
    for (int steps = 0; p > 0 && steps <= s->buffer_count; ++steps) {
        const DulmBuffer *a = dulm_scene_buffer(s, p);
        if (!a) return false;
        if (dulm::buffer_is_scrollable(a)) return true;
        p = a->parent_uid;
    }
    return false;
}

bool composited_current(const DulmScene *s) {
    return s->composited_generation != 0 && s->composited_generation == s->generation;
}

// The one buffer a partial composite may repaint alone, or null. Lock held.
DulmBuffer *partial_target(const Frame &f) {
    const DulmScene *s = f.scene;
    const DulmRegistry &r = dulm_registry;
    if (f.size_changed || s->changes_pending || !composited_current(s)) return nullptr;
    if (r.changed_count != 1 || r.resize_happened || r.content_changed) return nullptr;
    DulmBuffer *b = dulm_scene_buffer(s, r.changed_uids[0]);
    if (!b || !b->pixels || dulm::buffer_is_scrollable(b) || has_scrollable_ancestor(s, b))
        return nullptr;
    return b;
}

// Renders a composited screen; true when the composite had cells and the render ran.
bool render(Frame &f, DulmFinalBuffer *fb) {
    StepTimer t(f.stats, From::kLastStep);  // the compositor call ended just now
    const bool ok = fb && fb->cells && fb->width > 0 && fb->height > 0 &&
                    dulm_render_streaming(fb, nullptr, nullptr) != nullptr;
    if (f.stats) f.st->render_ms = t.ms();
    return ok;
}

// What reached the screen: the generation on success; 0 after a failure, so the next
// frame composites in full again.
void record_composited(DulmScene *s, bool ok) {
    s->composited_generation = ok ? s->generation : 0;
    shown_picture() = ok ? s : nullptr;
}

[[gnu::noinline]] void composite_changed(Frame &f) {
    DulmScene *s = f.scene;
    if (DulmBuffer *b = partial_target(f)) {
        StepTimer t(f.stats);
        DulmFinalBuffer *fb = dulm_composite_buffer_partial(s, b);
        if (f.stats) f.st->compose_ms = t.ms();
        record_composited(s, render(f, fb));
        if (f.stats) f.st->traversal_cache_hit = 1;
        return;
    }
    const bool forced = f.size_changed || s->changes_pending || !composited_current(s);
    const DulmRegistry &r = dulm_registry;
    // When only known buffers' cells changed, only their damage is painted again.
    const bool unlisted = dulm::compositor().unlisted_change;
    const bool known = !forced && !r.resize_happened && r.changed_count > 0;
    const bool listed = known && r.changed_count < kChangedUids && !unlisted;
    // Beyond the list, the changed buffers' damage says which they are. So it does for a
    // picture on screen whose layers moved or whose tree changed since: the compositor
    // paints their damage and the areas the layers moved in (the whole scene when those
    // are not known).
    const bool shown = !f.size_changed && !s->changes_pending && shown_picture() == s;
    const bool noted = !listed && dulm::incremental_frames_on() && (known || shown);
    StepTimer t(f.stats);
    DulmFinalBuffer *fb = listed  ? dulm_composite_scene_changes(s, r.changed_uids, r.changed_count)
                          : noted ? dulm::composite_noted_changes(s)
                                  : dulm_composite_scene(s);
    if (f.stats) f.st->compose_ms = t.ms();
    record_composited(s, render(f, fb));
    if (!f.stats) return;
    f.st->composite_forced = forced ? 1 : 0;
    if (dulm_compositor_get_last_traversal_cache_hit())
        f.st->traversal_cache_hit = 1;
    else
        f.st->traversal_cache_miss = 1;
}

[[gnu::hot]] void composite_phase(Frame &f) {
    // The second content pass ended just now, or, skipped, the per-frame pass did.
    StepTimer phase(f.stats, From::kLastStep);
    {
        dulm::TrustedPlaceMarks trust;  // what moved in this frame marked so
        DulmScene *s = f.scene;
        if (!f.changed && !f.unmarked) f.changed = dulm_scene_needs_composite(s) != 0;
        rebuild_hit_map_outright();
        const bool stale = !f.untouched && dulm_hit_map_is_stale(s) != 0;
        if (stale) {
            StepTimer t(f.stats);
            dulm_hit_map_build(s);
            if (f.stats) f.st->hit_map_ms += t.ms();
        }
        if (f.changed) {
            composite_changed(f);
        } else {
            // A build that failed just now tries once more; a fresh map needs none.
            if (stale) {
                StepTimer t(f.stats, From::kLastStep);  // the build before ended just now
                dulm_hit_map_build(s);
                if (f.stats) f.st->hit_map_ms += t.ms();
            }
            if (f.stats) {
                f.st->composite_skipped = 1;
                f.st->traversal_cache_hit = composited_current(s) ? 1 : 0;
            }
        }
        // A phase that only checked timed no step: its end is read now.
        if (f.stats && !stale && !f.changed) read_clock();
    }
    // Every road through the phase ends with a reading of the clock (the render, the hit-map
    // build or the one just above), followed only by flag writes and the leave of a hold
    // nested in the frame's.
    if (f.stats) f.st->composite_ms = phase.ms_to_last();
}

// ---- statistics -----------------------------------------------------------------------

// A commit with nothing to hand over reads no clock: its time is 0.
void event_commit(Frame &f) {
    if (dulm::event_commit_idle()) return;
    StepTimer t(f.stats, From::kLastStep);  // the composite phase ended just now
    dulm_event_commit_python();
    if (f.stats) f.st->python_commit_ms = t.ms();
}

void record_frame_flags(Frame &f) {
    if (!f.stats) return;
    f.st->size_changed = f.size_changed ? 1 : 0;
    f.st->has_input = (f.has_key || f.has_mouse) ? 1 : 0;
}

// Steps 1 and 2: the counter, the statistics record and the window size read before.
// Lock held.
[[gnu::hot]] void start_frame(Frame &f, int w, int h) {
    note_disturbance(w, h);
    DulmRegistry &r = dulm_registry;
    r.frame_counter += 1;
    f.st = &r.loop_stats;
    if (f.stats) {
        r.loop_stats = DulmLoopStats{};
        r.loop_stats.frame_counter = r.frame_counter;
    }
    r.term_width = w;
    r.term_height = h;
}

// ---- the frame at rest -------------------------------------------------------------------

// What the last frame left at rest. While none of it moves (the change serial, the input's
// quiet serial, the size, the scene and its focus and modal), and no batch, event or
// disturbance waits, the next frame would find nothing to do: it only counts itself. After
// a frame with an event `input` is 0: the next frame takes the input's records, which must
// be those the per-frame rest waits for. Kept in one line, which a frame at rest reads
// first. Under the registry lock, but for the first test of `valid` (atomic: a scene freed
// on another thread clears it).
struct alignas(64) Settled {
    uint64_t changes = 0;
    uint64_t input = 0;
    const char *scene_name = nullptr;
    DulmScene *scene = nullptr;
    const DulmSubcycleList *list = nullptr;
    int32_t width = 0, height = 0;
    int32_t focus = 0, modal = 0;
    std::atomic<bool> valid{false};
    // The checking mode runs a frame that could rest in full: it must find nothing.
    bool proving = false;
};
Settled g_settled;
// The change serial a proving frame's rest saw. The full frame proves the rest only if it
// finds the same: a call on another thread, input or a resize that came after the rest's
// check is the full frame's own work, not work the rest skipped.
uint64_t g_proof_changes = 0;

// At the start of a proving frame's hold: whether another thread moved anything since the
// rest's check. Lock held.
void drop_moved_proof() {
    Settled &z = g_settled;
    if (z.proving && dulm::changes::serial() != g_proof_changes) z.proving = false;
}

// Whether the proving frame took what the rest saw: the same quiet input, the same size.
bool proof_stands(const Frame &f) {
    const Settled &z = g_settled;
    return z.proving && !f.size_changed && !f.has_key && !f.has_mouse &&
           f.quiet_serial == z.input;
}

// Whether a frame that took what the rest saw (proof_stands: no input, no size change) found
// nothing to do: nothing built or composited, its per-frame entries at rest. What the
// checking mode asks of a frame that could have rested. Lock held.
bool found_nothing(const Frame &f) {
    return !f.first_ran && f.unmarked && !f.changed && (!f.list || dulm::per_frame_pass_at_rest());
}

// A modal the next frame's repair would leave as it is: none, or a live one holding the focus.
bool modal_kept(DulmScene *s) {
    return s->modal_uid <= 0 || (dulm_scene_buffer(s, s->modal_uid) && s->current_focus > 0 &&
                                 dulm_scene_uid_in_modal(s, s->current_focus));
}

// Whether the frame left nothing for the next, which with nothing changed since would find
// nothing to do: the picture on screen current, nothing marked, the hit map fresh, the modal
// whole, the per-frame entries at rest with nothing noted, scrolled or gone. Lock held.
bool left_at_rest(const Frame &f) {
    DulmScene *s = f.scene;
    return !f.size_changed && dulm::quiet_frames_on() && dulm::incremental_frames_on() &&
           shown_picture() == s && composited_current(s) && !s->changes_pending &&
           !hit_map_stale(s) && !dulm::any_gone() && dulm::own_change_count() == 0 &&
           !dulm::changes::scrolls_waiting() && modal_kept(s) && !dulm::scene_marked(s) &&
           (!f.list || dulm::per_frame_pass_would_rest(s, f.list, s->modal_uid > 0));
}

// At the end of a frame's hold: what the next frame may rest on. Lock held.
[[gnu::noinline]] void settle(const Frame &f) {
    Settled &z = g_settled;
    if (proof_stands(f) && !found_nothing(f))
        dulm::changes::checking_found("a frame at rest skipped work", 0);
    z.proving = false;
    const bool valid = left_at_rest(f);
    z.valid.store(valid, std::memory_order_relaxed);
    if (!valid) return;
    const Disturbance &d = disturbance();
    z.changes = dulm::changes::serial();
    z.input = f.has_key || f.has_mouse ? 0 : f.quiet_serial;
    z.scene_name = dulm_registry.current_scene_name;
    z.scene = f.scene;
    z.list = f.list;
    z.width = d.width;
    z.height = d.height;
    z.focus = f.scene->current_focus;
    z.modal = f.scene->modal_uid;
}

// Whether what the settled frame left still stands; the window-size read and the signals
// taken as a frame takes them. Lock held.
[[gnu::hot]] bool settled_holds(const Settled &z, int w, int h) {
    note_disturbance(w, h);
    dulm::list_marks::settle_all();  // may close lists, which moves the serial
    const Disturbance &d = disturbance();
    const DulmScene *s = z.scene;
    return !d.resized && !d.message && dulm::changes::serial() == z.changes &&
           dulm_registry.current_scene_name == z.scene_name && s->current_focus == z.focus &&
           s->modal_uid == z.modal && !s->changes_pending && dulm::incremental_frames_on();
}

// Whether the records are those the per-frame rest waits for (under the input lock).
bool records_kept(DulmInputEvent *records, uint64_t serial) {
    dulm::FrameInput in;
    in.routing = records;
    in.quiet_serial = serial;
    return dulm::per_frame_pass_takes_records(in);
}

// After a frame with an event: the input's records taken as a frame takes them, which must
// be quiet and, with a per-frame list, those its rest waits for; the rest is then known by
// their serial. Lock held.
bool take_records(Settled &z) {
    z.input = dulm::input_take_quiet(z.list ? records_kept : nullptr);
    return z.input != 0;
}

// The times a frame at rest reports: its steps as those of a frame that found nothing (the
// scene's check, the input's, the composite's), each timed from the end of the one before.
struct RestTimes {
    double lookup = 0, input = 0, composite = 0;
};

// The statistics of a frame at rest: those of a frame that found nothing. Lock held.
[[gnu::noinline]] void rest_stats(const Settled &z, const StepTimer &total, const RestTimes &t) {
    DulmLoopStats &st = dulm_registry.loop_stats;
    st = DulmLoopStats{};
    st.frame_counter = dulm_registry.frame_counter;
    st.cache_refresh_ms = t.lookup;
    st.input_ms = t.input;
    st.composite_ms = t.composite;
    st.composite_skipped = 1;
    st.traversal_cache_hit = 1;
    st.has_scene = 1;
    st.has_subcycles = z.list ? 1 : 0;
    st.total_ms = total.ms_to_last();  // the composite check ended just now
}

// A frame at rest counts itself and clears the change record, as a frame that found
// nothing does, and returns: true. False when a full frame must run (in the checking mode
// one that could rest runs in full, and must find nothing).
[[gnu::hot]] bool rest_frame(bool stats) {
    Settled &z = g_settled;
    if (!z.valid.load(std::memory_order_relaxed)) return false;
    const StepTimer total(stats);
    if ((z.input != 0 && !dulm::input_quiet_in(z.input)) || !dulm::event_commit_idle() ||
        !dulm::batch_commit_if_empty())
        return false;
    int w, h;
    read_window_size(&w, &h);
    if (w != z.width || h != z.height) return false;
    dulm::RegistryGuard guard;
    RestTimes t;
    const StepTimer lookup(stats, From::kLastStep);
    if (!settled_holds(z, w, h)) return false;
    t.lookup = lookup.ms();
    const StepTimer input(stats, From::kLastStep);
    if (z.input == 0 && !take_records(z)) return false;
    t.input = input.ms();
    const StepTimer composite(stats, From::kLastStep);
    if (!composited_current(z.scene)) return false;
    t.composite = composite.ms();
    if (dulm::changes::checking()) {
        g_proof_changes = dulm::changes::serial();
        return !(z.proving = true);
    }
    DulmRegistry &r = dulm_registry;
    r.frame_counter += 1;
    z.scene->last_active_frame = r.frame_counter;
    clear_change_record();
    if (z.list) dulm::per_frame_pass_skipped_at_rest();
    if (stats) rest_stats(z, total, t);
    return true;
}

// From the scene lookup to the render the frame holds the registry lock: the scene, its
// lists and every builder it calls stay as they are while it runs. False without a scene.
// The steps below take no hold of their own: each runs inside the frame's.
[[gnu::hot]] bool run_scene(Frame &f, From lookup) {
    drop_moved_proof();
    // Lists that lost entries since the last frame are whole again before anything of
    // this frame reads them.
    dulm::list_marks::settle_all();
    resolve_scene(f, lookup);
    if (!f.scene) return g_settled.proving = false;
    take_disturbance(f);
    f.modal_active = repair_modal(f.scene);
    clear_change_record();
    const bool first_ran = f.first_ran = first_content_pass(f);
    take_input(f, first_ran ? From::kNow : From::kLastStep);
    hit_test(f);
    move_focus(f);
    route_input(f);
    second_content_pass(f, first_ran);
    follow_moved_places(f);
    composite_phase(f);
    if (dulm::changes::checking()) dulm::check_frame(f.scene, dulm::scene_marked);
    settle(f);
    return true;
}

// A frame whose batch queue is empty runs no outside code before the event commit, so it
// holds the lock once from the frame's start to the render; else the lock is free while
// the batches run.
[[gnu::hot]] bool run_frame(Frame &f, int w, int h) {
    if (dulm::batch_commit_if_empty()) {
        dulm::RegistryGuard guard;
        start_frame(f, w, h);
        return dulm_registry.current_scene_name && run_scene(f, From::kNow);
    }
    {
        dulm::RegistryGuard guard;
        start_frame(f, w, h);
    }
    {
        StepTimer t(f.stats);
        dulm_batch_global_commit();
        if (f.stats) f.st->batch_commit_ms = t.ms();
    }
    dulm::RegistryGuard guard;
    return dulm_registry.current_scene_name && run_scene(f, From::kLastStep);
}

[[gnu::noinline]] void full_frame(bool stats) {
    Frame f;
    f.stats = stats;
    f.total = StepTimer(f.stats);
    int w, h;
    read_window_size(&w, &h);
    if (!run_frame(f, w, h)) return finish_frame(f);
    // Python's events are committed without the lock.
    event_commit(f);
    record_frame_flags(f);
    finish_frame(f, true);
}

}  // namespace

extern "C" {

void dulm_loop_reset_frame_cache(void) {
    // Scenes and lists come and go here: nothing a quiet frame remembers holds any more.
    g_settled.valid.store(false, std::memory_order_relaxed);
    dulm::changes::lists();
    dulm::changes::any_state();
    dulm::changes::content_requested();
    disturbance() = Disturbance{};
    shown_picture() = nullptr;
    DulmRegistry &r = dulm_registry;
    r.cached_scene_name = nullptr;
    r.cached_scene = nullptr;
    r.cached_subcycles = nullptr;
    r.changed_count = 0;
    r.resize_happened = 0;
    r.content_changed = 0;
}

[[gnu::hot]] double dulm_loop_now(void) {
    DulmRegistry &r = dulm_registry;
    if (r.counter_frequency == 0) r.counter_frequency = dulm_platform_counter_frequency();
    if (r.counter_frequency > 0)
        return double(dulm_platform_counter()) / double(r.counter_frequency);
    return double(dulm_platform_tick_ms()) / 1000.0;
}

int64_t dulm_time_now_us(void) {
    static int64_t frequency = 0;
    if (frequency == 0) frequency = dulm_platform_counter_frequency();
    if (frequency <= 0) return int64_t(dulm_platform_tick_ms() * 1000u);
    const int64_t c = dulm_platform_counter();
    // Whole seconds and the remainder apart, so the product cannot overflow.
    return (c / frequency) * 1000000 + int64_t((__int128)(c % frequency) * 1000000 / frequency);
}

void dulm_get_terminal_size(int *width, int *height) {
    int w, h;
    read_window_size(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

[[gnu::hot]] int dulm_scene_needs_composite(DulmScene *scene) {
    if (!scene) return 1;
    dulm::RegistryGuard guard;
    // A tree changed inside an open transaction shows as it is now, as a repaint shows it.
    if (!composited_current(scene) || scene->changes_pending) return 1;
    return dulm::scene_marked(scene) ? 1 : 0;
}

// A frame at rest returns after a few lines of state; any other runs in full.
[[gnu::hot]] void dulm_main_loop(void) {
    const bool stats = stats_enabled();
    if (rest_frame(stats)) return;
    full_frame(stats);
}

void dulm_get_core_loop_stats(DulmLoopStats *out) {
    if (!out) return;
    *out = stats_enabled() ? dulm_registry.loop_stats : DulmLoopStats{};
}

}  // extern "C"
