// Private to the compositor and the hit map (and the content pass, for the cell test that
// notes damage): their shared state, the visible rectangle of a buffer after its scrolling
// ancestors, and small cell and buffer tests.
#ifndef DULM_COMPOSITOR_INTERNAL_H
#define DULM_COMPOSITOR_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"
#include "dulm_plugin.h"

namespace dulm {

// Where a buffer's cells land on screen: [left, right) x [top, bottom), and the screen
// position of its cell (0, 0) after scrolling, so source column = x - origin_x. Laid out at
// four-byte alignment with no tail padding, so that a place holds it in 36 bytes.
struct __attribute__((packed, aligned(4))) VisibleRect {
    int32_t left, top, right, bottom;
    int64_t origin_x, origin_y;
    int32_t scroll_uid;  // own uid when scrollable, else the nearest scrollable ancestor, else 0
};

// One buffer of the draw order as a composite paints it; null when it shows nothing.
struct Layer {
    const DulmBuffer *buffer;
    VisibleRect rect;
};

// What a buffer passes to its children: how far their cells move (its own and its
// ancestors' scroll offsets) and the clip of its own and its ancestors' viewports, in screen
// coordinates; and the scroll target of what lies inside it (0: none).
struct ChildFrame {
    int64_t shift_x, shift_y;
    int64_t left, top, right, bottom;
    int32_t scroll_uid;
    bool operator==(const ChildFrame &) const = default;
};

// A scrollable buffer's scroll offset and viewport insets (all 0 for one that does not
// scroll).
struct ScrollView {
    int32_t scroll_x, scroll_y;
    int32_t inset_left, inset_top, inset_right, inset_bottom;
    bool operator==(const ScrollView &) const = default;
};

// Where one draw-order entry lies, computed from its parent's entry once per layer: its
// buffer (null without an object), its visible rectangle (all 0 when empty), and what the
// hit map compares besides: its cells and size. What it passes to its children is its
// scroll target's frame (the screen's when it has none): only a scrollable buffer changes
// the frame it was given, so those frames are kept apart, by uid (FrameSlot), not in every
// place, and with each the buffer's view, which the hit map compares too.
struct Place {
    const DulmBuffer *buffer;
    const DulmCell *pixels;
    VisibleRect rect;
    // The buffer's size, held to kSizeHeld: a buffer past it has no cells (buffer_has_cells:
    // no cell array is that wide or tall), so its claims and picture follow its rectangle
    // alone; a place held at the bound is not shifted as its buffer's (as_its_buffer compares
    // the full size).
    uint16_t width, height;
    // The rectangle is not empty (an empty one is all 0).
    bool visible() const { return rect.left < rect.right; }
};
static_assert(sizeof(VisibleRect) == 36 && sizeof(Place) == 56, "a place grew");
constexpr int32_t kSizeHeld = 65535;
static_assert(DULM_MAX_CELL_SIDE <= kSizeHeld, "a cell array's side fits a place's size");
inline uint16_t held_size(int32_t side) {
    return uint16_t(side <= 0 ? 0 : side < kSizeHeld ? side : kSizeHeld);
}

// The layer a place paints: its buffer and rectangle where it shows cells, else none. The
// layers are read from the places, never kept apart.
inline Layer layer_of(const Place &p) {
    return p.visible() && p.pixels ? Layer{p.buffer, p.rect} : Layer{nullptr, {}};
}

// The frame a scrollable buffer passes to its children and its view, as its place was last
// stored.
struct FrameSlot {
    int32_t uid;  // 0: empty
    ScrollView view;
    ChildFrame frame;
    bool operator==(const FrameSlot &) const = default;
};

inline bool same_rect(const VisibleRect &p, const VisibleRect &q) {
    return p.left == q.left && p.top == q.top && p.right == q.right && p.bottom == q.bottom &&
           p.origin_x == q.origin_x && p.origin_y == q.origin_y;
}

// Whether two layers paint the same buffer at the same place.
inline bool same_layer(const Layer &a, const Layer &b) {
    return a.buffer == b.buffer && (!a.buffer || same_rect(a.rect, b.rect));
}

// One open buffer of the draw-order walk: its uid and the next child to visit.
struct WalkStep {
    int32_t uid;
    int32_t next_child;
    int32_t entry;  // its order entry
};

// A buffer whose place (its subtree's too, when `subtree`) is to be computed again although
// the place epoch did not move: a subtree put into the order, a buffer that moved.
struct PlaceNote {
    int32_t uid;
    bool subtree;
    bool scrolled;  // its offset moved: its descendants shift with it
};
constexpr int kPlaceNotes = 64;

// One entry of a subtree about to be put into the order: its buffer, its parent's position
// among the subtree's entries (-1 for the subtree's top) and its own subtree's entry count.
struct PatchEntry {
    DulmBuffer *buffer;
    int32_t parent, span;
};

// One entry of the row index: an order entry and the columns [left, right) its rectangle
// spans, so a row's entries are sifted without reading the layers. Screen columns fit 16
// bits: a screen wider than kRowIndexColumns has no row index.
struct RowEntry {
    int32_t index;
    int16_t left, right;
};
constexpr int kRowIndexColumns = INT16_MAX;

// The hit map's stale levels: a check compares where every layer lies with the last build
// and re-claims only the noted cells when nothing moved; a full mark claims everything.
constexpr int kHitMapClean = 0;
constexpr int kHitMapCheck = 1;
constexpr int kHitMapFull = 2;

// Where the last hit-map build found a layer of the draw order: its entry's uid, the screen
// rectangle it claimed (all 0 when it claimed nothing) and a fingerprint of everything else
// a comparison looks at (its buffer, cells, size, origin and scroll target), so that a layer
// unchanged is told by uid, rectangle and fingerprint alike. What it claims is read from its
// place, which after each build equals it. The bounds fit 16 bits while the screen is at
// most kHitLayerSpan cells each way; on a bigger one no layers are kept (every build claims
// straight from the places). The fingerprint is held in two halves, so that a layer is 20
// bytes; its lowest bit says whether the layer scrolls (its own uid is its scroll target),
// and a scrollable layer's cells are kept with its view (HitView), not in its fingerprint.
// Its second bit, kHitSolid, is no part of a comparison: it says that the map holds the
// layer claiming every cell of its rectangle, outside any scrolling area, so that where it
// moved or changed size with every cell claiming still, only the strips it gained or lost
// change owner.
constexpr int kHitLayerSpan = INT16_MAX;
constexpr uint32_t kHitSolid = 2;
struct HitLayer {
    int32_t order_uid;  // the order entry's uid, whether or not it claims
    int16_t left, top, right, bottom;
    uint32_t print_low, print_high;
    bool claims() const { return left < right; }
    bool scrolls() const { return (print_low & 1) != 0; }
    bool solid() const { return (print_low & kHitSolid) != 0; }
    bool operator==(const HitLayer &o) const {
        return order_uid == o.order_uid && left == o.left && top == o.top && right == o.right &&
               bottom == o.bottom && (print_low | kHitSolid) == (o.print_low | kHitSolid) &&
               print_high == o.print_high;
    }
};

// A scrollable layer's cells, scroll offset and viewport insets as the hit map last claimed
// it: few layers scroll, so they are kept apart, by uid.
struct HitView {
    const DulmCell *pixels;
    int32_t uid;  // 0: empty
    int32_t scroll_x, scroll_y;
    int32_t inset_left, inset_top, inset_right, inset_bottom;
    bool operator==(const HitView &) const = default;
};

// A screen area [left, right) x [top, bottom).
struct ScreenRect {
    int32_t left, top, right, bottom;
};

// The screen areas where layers came, went or moved since the final picture was painted, as
// the hit map's builds found them by comparing each build's layers with the last one's.
// Unknown when a build could not compare (its last layers were not known or were another
// scene's): then only a full composite shows what moved.
// Beside the areas, `tops`: whether the compositor's tops (compose/moved_tops.h) hold every
// layer that came, went or moved since the picture (for a build's own list: whether this
// build raised them for each it found); they stay known where the areas grow too big.
constexpr int kMovedAreas = 16;
struct MovedAreas {
    ScreenRect rects[kMovedAreas];
    int32_t count;
    bool known;
    bool tops;
};

// Cells of one buffer (its own coordinates, [x0, x1) x [y0, y1)) whose claims may have
// changed since the last hit-map build. A frame that redraws many buffers notes each, up to
// kHitNotes of them; beyond, every cell is claimed again and the notes' room past
// kHitNotesKept is given back at once (nothing reads them until they are forgotten). A note
// joins one of the last kHitNoteJoins of its buffer (a draw notes its rows one after
// another). Room past kHitNotesKept stays while builds in a row need it (a dragged divider's
// resized panes) and is given back after a build that needed no more.
struct HitNote {
    int32_t uid, x0, y0, x1, y1;
};
static_assert(sizeof(HitNote) == 20, "a hit note grew");
constexpr int kHitNotes = 4096;
constexpr int kHitNotesKept = 64;
constexpr int kHitNoteJoins = 8;

// The compositor's one state record (it belongs to the thread that drives the frames; only
// the stale flag of the hit map is written from other threads).
struct CompositorState {
    DulmFinalBuffer final{};
    int64_t final_cell_count = 0;  // cells allocated behind final.cells

    DulmHitMap hit_map{};
    const DulmScene *hit_map_scene = nullptr;
    uint64_t hit_map_generation = 0;
    std::atomic<int> hit_map_stale{kHitMapFull};
    HitLayer *hit_layers = nullptr;  // the last build's layers, one per order entry
    // The views of the scrollable ones among them (an open table, open_table.h).
    HitView *hit_views = nullptr;
    int32_t hit_view_capacity = 0;
    int32_t hit_view_count = 0;
    int32_t hit_layer_count = -1;    // -1: not known, the next build claims everything
    // The first entry whose place or kept layer may have changed since the last build left
    // them equal (INT32_MAX: none): that build compares the layers from there on.
    int32_t hit_low = 0;
    int32_t hit_layer_capacity = 0;  // room from hit_layers on
    int32_t hit_layer_front = 0;     // layers cut off the front, held before hit_layers
    int32_t hit_born = 0;  // the uid the registry gave next when those layers were taken
    // The last build's layers were taken for the order built at hit_order_stamp, and the
    // draw order's patches since moved them with their entries (the entries put in holding
    // no layer), so that each still stands at its buffer's entry.
    uint64_t hit_order_stamp = 0;
    bool hit_order_followed = false;
    MovedAreas moved{};  // written by the hit map's builds, taken by the composites
    uint8_t *claim_flags = nullptr;  // per screen column: claimed by a layer above
    int32_t claim_flags_length = 0;
    // Per screen cell: to be claimed again by this build (compose/hit_strips.cpp), with the
    // rows [strip_top, strip_bottom) that hold any and how many are marked.
    uint8_t *strip_marks = nullptr;
    int32_t strip_marks_length = 0;
    int32_t strip_top = 0, strip_bottom = 0;
    int64_t strip_cells = 0;
    // The areas a build found layers moved in, held until it knows whether they are fewer
    // than the screen (joining them costs more than listing them).
    ScreenRect *found_rects = nullptr;
    int32_t found_count = 0, found_capacity = 0;
    // Per screen cell of a tops_width x tops_height screen: the highest order entry, plus one,
    // of a layer that came, went, moved or changed cells there since the picture was painted
    // (0: none; compose/moved_tops.h), with the rows [tops_top, tops_bottom) that hold any and
    // the cells raised since the picture.
    int32_t *moved_tops = nullptr;
    // Per screen column of the row being read: the cell the picture shows there straight
    // from one layer, or null; and whether a layer that does not cover lies there above.
    const DulmCell **tops_direct = nullptr;
    uint8_t *tops_passed = nullptr;
    int32_t tops_width = 0, tops_height = 0;
    int64_t tops_capacity = 0;   // cells room was made for
    int32_t tops_columns = 0;    // columns room was made for
    int32_t tops_top = 0, tops_bottom = 0;
    int32_t tops_max = 0;  // the highest top raised
    int64_t tops_cells = 0;
    HitNote *hit_notes = nullptr;  // written under the registry lock
    int32_t hit_note_count = 0;
    int32_t hit_note_capacity = 0;
    bool hit_notes_overflow = false;
    // Per note, taken by a build that claims only the noted cells, before it compares the
    // layers: its layer as the map held it claiming every cell of its rectangle (kHitSolid
    // set), else all 0. Filled for the first hit_note_was_count notes (0: none is known solid).
    HitLayer *hit_note_was = nullptr;
    int32_t hit_note_was_capacity = 0;
    int32_t hit_note_was_count = 0;

    DulmCell *blank_row = nullptr;  // blank_length blank cells, then as many scratch cells
    int32_t blank_length = 0;

    int32_t *order = nullptr;
    // Per order entry: its buffer, and how many entries its subtree spans (itself included),
    // so a patch finds a subtree's entries without the walk.
    DulmBuffer **order_buffers = nullptr;
    int32_t *order_span = nullptr;
    // Places to compute again at the next update although the place epoch did not move;
    // past the bound every place is computed again. Written under the registry lock.
    PlaceNote place_notes[kPlaceNotes] = {};
    int32_t place_note_count = 0;
    bool place_notes_overflow = false;
    // A subtree being put into the order, found by the walk before it is moved in.
    PatchEntry *patch = nullptr;
    int32_t patch_capacity = 0;
    bool order_patched = false;  // the kept order was patched since it was last built
    // The last build reached every buffer from the roots, each through the list of the
    // parent it names: only such an order is patched.
    bool order_patchable = false;
    // Per order entry, filled by update_places: where each buffer lies now, which gives the
    // layer a composite paints (layer_of).
    Place *places = nullptr;
    // The frames of the scrollable buffers placed (an open table, open_table.h); a place
    // whose scroll target has none here gives its children a walked frame.
    FrameSlot *frames = nullptr;
    int32_t frame_capacity = 0;
    int32_t frame_count = 0;
    int32_t layer_count = 0;   // leading layers that say where the final picture's buffers lie
    // The order entries whose rectangles cross each screen row, in order:
    // row_layers[row_first[y]] up to row_layers[row_first[y + 1]]. Made from the places at
    // index_version of rects_version; rows without an index walk every layer.
    int32_t *row_first = nullptr;
    RowEntry *row_layers = nullptr;
    int32_t row_first_capacity = 0;
    int64_t row_layers_capacity = 0;
    int32_t indexed_rows = 0;  // rows of the index, 0 while there is none
    // The entries before it stand where the index was made for them: the order's patches
    // since moved or reset only entries from there on.
    int32_t index_exact_end = 0;
    uint64_t index_version = 0;
    // The entries the index was made for, and the first entry whose rectangle an update may
    // have placed elsewhere since (INT32_MAX: none): with index_exact_end, the entries before
    // both are indexed as they lie, and the index is patched from there on.
    int32_t index_length = 0;
    int32_t rects_low = 0;
    // The entry past the last whose rectangle an update may have placed elsewhere since (0:
    // none): with an order no patch moved since, the entries from there on are indexed as
    // they lie too.
    int32_t rects_high = INT32_MAX;
    // Room a patched index is made in, then swapped with the index.
    int32_t *spare_first = nullptr;
    int32_t spare_first_capacity = 0;
    RowEntry *spare_layers = nullptr;
    int64_t spare_layers_capacity = 0;
    WalkStep *walk = nullptr;  // the walk's stack, grown as deep as a walk goes
    int32_t walk_capacity = 0;
    bool walk_failed = false;  // a walk found no room to go deeper
    // Per order entry: its parent's flat index when the parent comes earlier, else -1 (read
    // through parent_entry), so that no entry's parent moves when entries before it do.
    int32_t *parent_at = nullptr;
    int32_t order_capacity = 0;  // room from order on, in each of the arrays above
    // Entries cut off the front of those arrays (a cut near the front moves the entries
    // before it, not the tail): each allocation starts that many entries before its pointer.
    int32_t order_front = 0;
    uint8_t *visited = nullptr;
    int32_t visited_length = 0;
    // Per flat index of the scene's buffers: where its order entry was held, or -1 (read
    // through entry_at_flat). A cut renumbers nothing: the places its entries were held at
    // join order_at_cuts (ascending), and an entry is its held place less the cuts before it.
    // Once the cuts pass their room every entry is written exactly again, in one pass.
    int32_t *order_at = nullptr;
    int32_t order_at_length = 0;
    static constexpr int32_t kOrderAtCuts = 512;
    int32_t order_at_cuts[kOrderAtCuts] = {};
    int32_t order_at_cut_count = 0;
    // Per order entry, its buffer's flat index, kept by the patches for the order built at
    // order_flat_stamp (so that renumbering the entries after a patch reads no buffer).
    int32_t *order_flat = nullptr;
    int32_t order_flat_capacity = 0;  // room from order_flat on
    int32_t order_flat_front = 0;     // as order_front
    uint64_t order_flat_stamp = UINT64_MAX;
    uint64_t order_stamp = 0;  // moves on whenever the order is built afresh
    // Entries left where a childless buffer was freed far from either end of the order,
    // so that nothing moves: uid 0, no buffer, flat index and parent -1, span 1, an empty
    // place and layer, still counted in the spans above them. Readers by position pass
    // over them as over a layer that shows nothing; they are closed in one pass once
    // they pass a sixty-fourth of the order, before any other patch that moves entries
    // around them, and before the order leaves the compositor (dulm_build_traversal).
    int32_t order_holes = 0;

    // The places are current for this scene, generation, order, screen and place epoch.
    // Each version moves on when an update finds what it follows changed; a picture, index
    // or hit map made at the current version shows the layers where they still lie.
    const DulmScene *places_scene = nullptr;
    uint64_t places_generation = 0;
    uint64_t places_order_stamp = 0;
    uint64_t places_epoch = 0;
    // The damage count (damage_serial) when every place was last computed: while it stands,
    // no buffer's cells, size or array changed since, so a composite has none to place again.
    uint64_t places_damage_serial = UINT64_MAX;
    int32_t places_length = -1;  // -1: not computed
    int32_t places_width = 0, places_height = 0;
    uint64_t layers_version = 1;  // a layer's buffer or rectangle (what a picture shows)
    uint64_t rects_version = 1;   // a place's rectangle (what the row index holds)
    uint64_t places_version = 1;  // anything of a place (what the hit map claimed from)
    uint64_t final_layers_version = 0;  // the version the final picture was painted at
    uint64_t hit_places_version = 0;   // the version the hit map was claimed at
    // Moves on whenever something may have moved, scrolled, resized or lost its cells.
    std::atomic<uint64_t> place_epoch{1};
    // While set (a frame composites), a place epoch that did not move means no layer moved:
    // everything that moves a layer in a frame marks it. Callers outside a frame may have
    // moved buffers by hand, so every place is computed again for them.
    bool marks_trusted = false;

    // One-entry draw-order cache.
    const DulmScene *cache_scene = nullptr;
    uint64_t cache_generation = 0;
    int32_t cache_length = 0;
    int32_t cache_buffer_count = -1;
    int32_t cache_hit = 0;

    // The scene whose full picture the final buffer holds: a partial composite repaints
    // only one buffer's area, so the rest of the screen must already be that scene's.
    const DulmScene *final_scene = nullptr;
    uint64_t final_generation = 0;
    // A content pass changed a buffer's cells without naming it in the changed list (it drew
    // into the buffer's own array); until a composite of every changed buffer has run, the
    // list does not say what changed.
    bool unlisted_change = false;
};

// The compositor's state; read inline, as every note and pass asks for it.
extern CompositorState g_compositor;
inline CompositorState &compositor() { return g_compositor; }

// The hit map's notes (cells whose claims may have changed, a check, a move) come in
// through the change module (compose/notes.h, under the registry lock).

// Off, the frame takes the earlier paths (a test compares both): the hit map claims the
// whole screen whenever it is stale, and the content pass installs a fresh copy of every
// drawn array and compares all of it. On by default.
void set_incremental_frames(bool on);
// incremental_frames_on() is in dulm_plugin.h (builders' partial paints follow it).

// How often the change-following paths ran: hit-map builds that re-claimed only noted cells,
// draws taken into the buffer's own array, composites that painted the noted damage of a
// frame whose changed list overflowed, and buffers painted in several separate areas. For
// tests that check those paths ran.
struct ChangePathCounts {
    uint64_t note_builds = 0;
    uint64_t in_place_installs = 0;
    uint64_t noted_composites = 0;
    uint64_t scattered_repaints = 0;
    uint64_t scroll_steps = 0;      // composites that painted one scrolled container again
    uint64_t moved_step_rows = 0;   // of those, steps that moved the viewport's rows shown
    uint64_t shown_placings = 0;    // scrolled containers placed through the rows shown alone
    uint64_t scroll_hit_steps = 0;  // hit-map builds that claimed one viewport again
    uint64_t hit_rows_moved = 0;    // of those, builds that moved the rows still shown
    uint64_t moved_builds = 0;      // hit-map builds that claimed only where layers moved
    uint64_t moved_composites = 0;  // composites that painted only where layers moved
    uint64_t index_patches = 0;     // row indexes made again only from their first change on
    uint64_t layers_compared = 0;   // entries hit-map builds compared with their kept layers
    uint64_t strip_cells = 0;       // cells moved-layer builds claimed again
    uint64_t solid_notes = 0;       // noted buffers whose claims the notes left as they were
    uint64_t moved_cells = 0;       // cells composites painted again where layers moved
    uint64_t stacked_fulls = 0;     // full composites for changes lying on each other
};
ChangePathCounts &change_path_counts();

// Adds a screen area to those where layers moved; beyond room, it joins the one it grows
// least.
void add_moved_area(MovedAreas &m, const ScreenRect &r);
// A composite painted the picture of `scene` as its layers lie now: no area moved since.
// Known only when the hit map's last layers are those the picture shows.
void forget_moved_areas(CompositorState &s, const DulmScene *scene);

// Makes sure the caches hear of every scene freed from now on (the draw order, the hit map
// and the final picture keep scene addresses).
void watch_freed_scenes();

// The full composite of a scene in which, since its last composite, only buffers whose
// damage says `changed` changed: what dulm_composite_scene gives, painting only their damage.
// For frames whose changed list overflowed.
DulmFinalBuffer *composite_noted_changes(DulmScene *scene);

// Something that may have moved, scrolled, resized or lost its cells comes in through the
// change module (changes.h): the places are computed again before the next composite or
// hit-map build relies on them.

// A buffer whose own place (and, for a scrollable one, its descendants') may have changed:
// the next update places it again without placing every layer. Registry lock held.
void note_buffer_moved(const DulmBuffer *buffer);
void note_subtree_moved(int uid);
void note_offset_moved(int uid);

// The kept draw order follows the scene's structure changes rather than being built again;
// each is called under the registry lock right after the tree changed, and drops the order
// (the next build walks the whole scene) whenever it cannot patch it. A buffer just made (a
// root at the end of the scene's buffers); a buffer given another parent or z index; a
// buffer about to be freed, taken out of its parent's list with its children moved into that
// list, still among the scene's buffers (the last of which takes its flat index next).
void order_buffer_added(DulmScene *scene, DulmBuffer *buffer);
void order_buffer_moved(DulmScene *scene, DulmBuffer *buffer);
void order_buffer_freeing(DulmScene *scene, DulmBuffer *buffer);

// Whether the hit map's last layers stand entry by entry at the kept order's entries (see
// hit_order_followed).
inline bool hit_layers_follow_order(const CompositorState &s) {
    return s.hit_order_followed && s.hit_order_stamp == s.order_stamp &&
           s.hit_layer_count == s.cache_length;
}

// Walks the order afresh for the checking mode and counts a difference from the patched one.
int rebuilt_and_compared(CompositorState &s, DulmScene *scene);

// The frame entry i's kept place passes to its children (false when it is not kept), and
// the one its buffer's ancestors and itself give when walked: the same while the places are
// current.
bool kept_passed_frame(const CompositorState &s, int i, ChildFrame *out);
ChildFrame walked_passed_frame(const DulmScene *scene, const DulmBuffer *buffer, int width,
                               int height);

// A buffer's view as it is now: its scroll offset and insets when it scrolls, else all 0.
ScrollView scroll_view(const DulmBuffer *buffer);

// The view kept with the frame of scrollable buffer `uid` (as its place was last stored);
// false when none is kept. A place written apart from its frame (a scroll step's) sets it.
bool frame_view(const CompositorState &s, int32_t uid, ScrollView *out);
void set_frame_view(CompositorState &s, int32_t uid, const ScrollView &view);

// Forgets the frame a scrollable buffer passed on (it is being freed).
void forget_frame(CompositorState &s, int32_t uid);
// Forgets the view the hit map kept of a scrollable buffer (it is being freed).
void forget_hit_view(CompositorState &s, int32_t uid);

// The order entry of the buffer at flat index `flat`, or -1.
inline int entry_at_flat(const CompositorState &s, int32_t flat) {
    const int32_t held = flat >= 0 && flat < s.order_at_length ? s.order_at[flat] : -1;
    if (held < 0 || s.order_at_cut_count == 0) return held;
    int32_t lo = 0, hi = s.order_at_cut_count;  // the cuts before `held`
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (s.order_at_cuts[mid] < held) lo = mid + 1;
        else hi = mid;
    }
    return held - lo;
}
// The entry of order entry i's parent, or -1 (a root, or a parent not before it).
inline int parent_entry(const CompositorState &s, int i) {
    return s.parent_at[i] < 0 ? -1 : entry_at_flat(s, s.parent_at[i]);
}

// Room for `need` order entries with their places, kept as they are; false on failure.
bool grow_order(CompositorState &s, int32_t need);
// Takes the holes out of the kept order (see order_holes), its entries' places, layers and
// spans kept; false when it cannot (the order is then dropped).
bool close_order_holes(CompositorState &s);
// The kept order's length, holes included, for the compositor's own readers: the order
// built or taken from the cache as dulm_build_traversal does, without closing its holes.
int draw_order_length(DulmScene *scene);
// Room on the walk's stack for a step at `depth`, the steps below kept; false on failure.
bool walk_room(CompositorState &s, int32_t depth);
// Room in the flat-index map for `need` buffers, new slots -1; false on failure.
bool grow_order_at(CompositorState &s, int32_t need);

// Brings the places (and layers) of the order's first `length` entries up to date for a
// w x h screen; `length` must be the current order's. Once per layer, each from its parent;
// `force` computes them even where the marks say nothing moved (a full composite shows what
// is, marked or not).
void update_places(DulmScene *scene, int length, int w, int h, bool force = false);

// Where a buffer lies now on a width x height screen, its ancestors walked (for a buffer
// whose kept place is not current).
Place walked_place(const DulmScene *scene, const DulmBuffer *buffer, int width, int height);

// Computes entry i's place again from its parent's kept one, which must be current (a
// scrolled container without scrolling ancestors, whose children's places the step leaves).
void refresh_place(const DulmScene *scene, int i);

// The scroll target a buffer's place holds (its own uid when it scrolls, else its nearest
// scrolling ancestor's, else 0), when the places are current for the scene; false when not.
bool known_scroll_target(const DulmScene *scene, const DulmBuffer *buffer, int32_t *uid);

// Indexes the visible places by the rows they cross unless the index is current. Beyond a
// bound, or with few layers, there is none (indexed_rows 0).
void ensure_row_index(CompositorState &s, int length);

// The order entry of a scene buffer, or -1.
int order_entry(const CompositorState &s, const DulmBuffer *buffer, int length);

// The buffer's entry in the draw order kept for its scene (the walk over every buffer: each
// root's subtree in turn, parents before children, then what no root reaches, by creation)
// while that order is current; -1 when it is not, or has no entry for the buffer.
int draw_order_position(const DulmScene *scene, const DulmBuffer *buffer);
// The buffer at entry `entry` of that order when the entry is the buffer of `uid`, with in
// *next the entry past its subtree (where its next sibling's lies, the order following the
// children lists); null when the order is not current or the entry is another's. A walk of
// a buffer's children takes each from the order so, without a lookup by uid.
DulmBuffer *draw_order_buffer(const DulmScene *scene, int entry, int uid, int *next);

// While alive, the compositor and the hit map trust the place marks (see marks_trusted).
class TrustedPlaceMarks {
public:
    TrustedPlaceMarks() : was_(compositor().marks_trusted) { compositor().marks_trusted = true; }
    ~TrustedPlaceMarks() { compositor().marks_trusted = was_; }
    TrustedPlaceMarks(const TrustedPlaceMarks &) = delete;
    TrustedPlaceMarks &operator=(const TrustedPlaceMarks &) = delete;

private:
    bool was_;
};

// Screen size the compositor paints: term_width by term_height - 1 (at least 1), or 0 x 0
// when the terminal width or height is below 1.
void screen_size(int *width, int *height);

// Computes the visible rectangle of a buffer on a width x height screen; false when empty.
bool visible_rect(const DulmScene *scene, const DulmBuffer *buffer, int width, int height,
                  VisibleRect *out);

// The scene's buffer for a uid when it has an object, else null.
inline DulmBuffer *scene_buffer(const DulmScene *scene, int uid) {
    DulmBuffer *b = dulm_scene_buffer(scene, uid);
    return (b && b->object) ? b : nullptr;
}

bool buffer_scrollable(const DulmBuffer *buffer);

// A buffer's cells are usable only when the array holds width x height cells and neither side
// passes the bound every cell array keeps (a wider buffer holds only a stale array).
inline bool buffer_has_cells(const DulmBuffer *b) {
    return b && b->pixels && b->width > 0 && b->height > 0 && b->width <= DULM_MAX_CELL_SIDE &&
           b->height <= DULM_MAX_CELL_SIDE &&
           dulm::extra(b).pixel_count >= (int64_t)b->width * (int64_t)b->height;
}

// Every one of the buffer's width x height cells covers what lies below (cell_covers).
bool every_cell_covers(const DulmBuffer *b);

// dulm_buffer_cells_opaque for a buffer the engine made (or null): its own cells, counted.
inline int cells_opaque(const DulmBuffer *b) {
    return buffer_has_cells(b) && every_cell_covers(b) ? 1 : 0;
}

inline bool cell_continuation(const DulmCell &c) {
    return (c.flags & DULM_CELL_FLAG_CONTINUATION) != 0;
}

// The cell's text length, as dulm_cell_text_len gives it (null or empty glyph: 0), inline
// because the compositor asks it of every cell it paints.
inline int cell_text_len(const DulmCell &c) { return (c.sym && c.sym_len > 0) ? c.sym_len : 0; }

// Whether two cells look the same: everything but the renderer's quantised colours. The
// content pass notes damage by it and the compositor takes changed cells by it.
// The look is the cell's first 26 bytes, without padding, compared in four loads a side (a
// memcmp of that length is a library call).
static_assert(offsetof(DulmCell, q_fg) == 26, "a cell's look is its first 26 bytes");
inline bool cell_same_look(const DulmCell &a, const DulmCell &b) {
    uint64_t x[3], y[3];
    uint16_t p, q;
    memcpy(x, &a, sizeof x);
    memcpy(y, &b, sizeof y);
    memcpy(&p, reinterpret_cast<const char *>(&a) + sizeof x, sizeof p);
    memcpy(&q, reinterpret_cast<const char *>(&b) + sizeof y, sizeof q);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | uint64_t(p ^ q)) == 0;
}

// No background of its own, no continuation, and an empty text or one space.
inline bool cell_transparent(const DulmCell &c) {
    if (c.custom_bg || cell_continuation(c)) return false;
    int len = cell_text_len(c);
    return len == 0 || (len == 1 && c.sym[0] == ' ');
}

// What a cell's hit-map claim, and its neighbours', depends on: transparency, being a
// continuation and being a wide lead. Cells whose shapes agree claim alike. The content
// pass asks it twice of every changed cell: a cell with a background of its own is never
// transparent, so its text is looked at only without one.
inline int claim_shape(const DulmCell &c) {
    const int kept = (cell_continuation(c) ? 2 : 0) | (c.width == 2 ? 4 : 0);
    if (c.custom_bg) return kept;
    return kept | (cell_transparent(c) ? 1 : 0);
}

// Both colours of its own and a glyph (or a continuation): painted exactly as it is,
// whatever lies below.
inline bool cell_covers(const DulmCell &c) {
    return c.custom_bg && c.custom_fg && (cell_continuation(c) || cell_text_len(c) > 0);
}

}  // namespace dulm

extern "C" {

DulmFinalBuffer *dulm_composite_buffer_partial(DulmScene *scene, DulmBuffer *buffer);
/* The full composite of a scene in which, since its last composite, only the cells of the
 * `count` buffers listed changed: the same final buffer, row flags and marks as
 * dulm_composite_scene, with only the damaged areas of those buffers painted again and
 * compared. Composites in full when the final buffer does not hold this scene's picture
 * with every buffer in the same place. */
DulmFinalBuffer *dulm_composite_scene_changes(DulmScene *scene, const int32_t *uids, int count);

}  // extern "C"

#endif
