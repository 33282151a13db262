// The one door for changes. Every change to what a frame reads enters here as one kind, and
// the kind says what each of the frame's shortcuts must redo; the shortcuts trust nothing
// else. The table below is the contract: a new setter finds the kind of its change and makes
// the call of that row; the notes behind the calls are the change module's own
// (changes/notes.h, compose/notes.h).
//
//  kind / calls    raised by                                   invalidates
//  --------------  ------------------------------------------  -----------------------------------
//  content         a draw's new cells, a redraw mark, the      content mark (marked set, redraw
//   content,       damage notes (dulm_buffer_note_damage),     epoch), composite damage of the
//   content_in,    cells dropped, builder code that runs; a    noted cells, hit-map rows whose
//   content_walked,
//   content_met,   mark met at once (nothing to draw)          claim shape changed; dropped cells:
//   content_flag,                                              kept places; content_met: nothing
//   content_born,                                              but the buffer's generation
//   content_requested, content_dropped, content_damage(_all), content_changed,
//   content_settled,
//   content_claims
//  own state       a builder setter that changes its own       that object's per-frame entry, its
//   own_state,     state only (mark_changed, mark_unseen);     content mark; any_state: every
//   any_state      builder code that may change any state      per-frame entry
//  geometry        a resolved size or position changed         the buffer's per-frame entry (and
//   geometry       (a layout slot or rectangle marks the       a scrolling buffer's subtree's),
//                  buffer for it)                              kept places, the draw order's
//                                                              rectangles, the scroll step, hit map
//  place           a layer may lie elsewhere (a layout, a      kept places (each consumer places
//   place, moved,  failed draw, a move of an ancestor)         every layer again), hit-map check;
//   moved_placed,
//   place_all                                                  place_all: the hit map in full
//  structure       a buffer added, freed or reparented,        the draw order, the marked set's
//   structure,     a child list reordered; lists: a per-       tree epoch, kept places, the hit
//   reparented,    frame list changed                          map and composite where layers
//   children_changed                                           came, went or moved; the per-frame
//                                                              entries of the buffers moved and
//                                                              their subtrees, of the parents whose
//                                                              children came or went, of new ones
//   buffer_added, buffer_moved, buffer_freeing: the kept draw order's patches (the tree calls)
//  scroll offset   an offset setter, a scrolling builder's     the scroll step (only that viewport
//   scroll_offset  draw or input                               is placed again), hit-map check, the
//                                                              entries of the descendants it moved
//                                                              when the pointer rests in it
//  z               a z index set                               the draw order, kept places (no
//   z                                                          per-frame call reads z)
//  focus / modal   focus moved, a modal shown or hidden        the per-frame pass's surroundings
//   focus_modal                                                (read there: focus, modal uid):
//                                                              the entries that gained or lost
//                                                              focus; for a modal, those that
//                                                              read their places, while the
//                                                              pointer is on the screen
//  pointer         a mouse event                               every per-frame entry (the frame
//   pointer                                                    is not idle), hit-map lookups
//  output policy   an encoding, probe mode or ASCII fallback   renderer (every row rewritten) and
//   output_policy  set (terminal setters)                      a composite of every cell next frame
//  window size     the window's size or a disturbance of the   layout, every buffer's geometry
//   window_size    screen (a message, a continue)              (the frame's first content pass),
//                                                              renderer, composite in full; the
//                                                              per-frame entries of the places it
//                                                              moves (geometry) and the readers
//
// The published functions that make a change (dulm_buffer_mark_redraw, its by-uid form,
// dulm_compositor_mark_hit_map_dirty, the damage notes, the tree and geometry setters) are
// callers of these rows. Callers hold the registry lock unless a row says otherwise.
#ifndef DULM_CHANGES_H
#define DULM_CHANGES_H

#include <cstdint>

#include "dulm_plugin.h"

namespace dulm::changes {

enum class Kind : uint8_t {
    kContent,
    kOwnState,
    kGeometry,
    kPlace,
    kStructure,
    kScrollOffset,
    kZ,
    kFocusModal,
    kPointer,
    kOutputPolicy,
    kWindowSize,
};

// What a kind invalidates, as the table above gives it (kPerFrameEntries: some entries, as
// the row says).
enum Invalidates : uint32_t {
    kContentMarks = 1u << 0,
    kKeptPlaces = 1u << 1,
    kHitMapRows = 1u << 2,
    kPerFrameEntries = 1u << 3,
    kCompositeDamage = 1u << 4,
    kRenderer = 1u << 5,
};

constexpr uint32_t invalidates(Kind k) {
    switch (k) {
    case Kind::kContent: return kContentMarks | kCompositeDamage | kHitMapRows | kKeptPlaces;
    case Kind::kOwnState: return kContentMarks | kPerFrameEntries;
    case Kind::kGeometry: return kPerFrameEntries | kKeptPlaces | kHitMapRows;
    case Kind::kPlace: return kKeptPlaces | kHitMapRows;
    case Kind::kStructure:
        return kPerFrameEntries | kKeptPlaces | kHitMapRows | kCompositeDamage;
    case Kind::kScrollOffset: return kKeptPlaces | kHitMapRows | kPerFrameEntries;
    case Kind::kZ: return kKeptPlaces | kHitMapRows | kCompositeDamage;
    case Kind::kFocusModal: return kPerFrameEntries;
    case Kind::kPointer: return kPerFrameEntries | kHitMapRows;
    case Kind::kOutputPolicy: return kRenderer | kCompositeDamage;
    case Kind::kWindowSize:
        return kPerFrameEntries | kKeptPlaces | kHitMapRows | kCompositeDamage | kRenderer;
    }
    return ~0u;
}

// ---- the door: the calls of each row ------------------------------------------------
// A setter, the stream executor, a tree call, a terminal setter or a pass makes the call of
// its change's row; the notes behind them are the change module's own
// (changes/notes.h, compose/notes.h).
// own_state, any_state and content_flag are declared in dulm_plugin.h, for builders.

// Content: a redraw mark on a buffer (its redraw generation moves on, required_redraw is
// set, its scene's marked set hears of it). content_in is the same for a buffer the caller
// found in `scene`.
void content(DulmBuffer *buffer);
void content_in(DulmScene *scene, DulmBuffer *buffer);
// content_walked: content for a buffer the engine's own walk of a scene found (its record
// is the engine's), told to the set only when it does not stand in it yet.
void content_walked(DulmBuffer *buffer);
// Content: a redraw mark the next build would meet with nothing to draw (the buffer was
// built at its size in this frame and nothing of it was noted since): its generation moves
// on as the mark's would, and nothing is left marked.
void content_met(DulmBuffer *buffer);
// Content: a buffer made in `scene` with its required_redraw set joins the scene's marked set.
void content_born(DulmScene *scene, DulmBuffer *buffer);
// Content: builder code runs, or a buffer's cells or size may change, so a buffer may need
// drawing; no buffer is named.
void content_requested();
// Content: a buffer's cells were dropped; `showed` when it had cells on screen, when its
// place alone is computed again.
void content_dropped(const DulmBuffer *buffer, bool showed);
// Content: cells [x0, x1) x [y0, y1) of an engine buffer changed (clamped to it), or all of
// them; content_changed: its cells changed, where is not said. The buffer is named in the
// damaged list, so a composite paints its damage.
void content_damage(DulmBuffer *buffer, int x0, int y0, int x1, int y1);
void content_damage_all(DulmBuffer *buffer);
void content_changed(DulmBuffer *buffer);
// Content: a draw or a met redraw mark left every cell of the buffer as the last composite
// showed it; unless a change was noted since, its note says so (a composite paints none).
void content_settled(DulmBuffer *buffer);
// Content: cells [x0, x1) x [y0, y1) of a drawn buffer changed their claim shape (the earlier
// path rebuilds the hit map outright).
void content_claims(const DulmBuffer *buffer, int x0, int y0, int x1, int y1);

// Geometry: the stored position or size of `buffer` changed. Its per-frame entry wakes when
// its handler reads places (dulm_plugin.h), and for a scrolling buffer those under it too,
// which its viewport moves and clips. Only its place (and a scrolling one's descendants')
// is computed again, not every layer's.
void geometry(const DulmBuffer *buffer);

// Place: a layer may lie elsewhere (cells gone, an order's places); the consumers place every
// layer again.
void place();
// Place: something may have moved or scrolled (a layout, a failed draw): the hit map checks
// where every layer lies (the earlier path rebuilds it outright).
void moved();
// The same for one buffer that may lie elsewhere: only its place is computed again.
void moved(const DulmBuffer *buffer);
// The same for a buffer whose new geometry was just noted (the geometry row noted its place).
void moved_placed(const DulmBuffer *buffer);
// Place: any claim may be wrong: the hit map is built again outright
// (dulm_compositor_mark_hit_map_dirty).
void place_all();

// Structure: the tree of some scene changed (a buffer added, freed or reparented, a child
// list reordered).
void structure();
// Structure: an entry joined or left a per-frame list, or a list came or went.
void lists();
// Structure: `buffer` of `scene` has a new parent (its old one went, or it was moved): the
// per-frame entries of it and of every buffer under it that read places wake, since the
// scrolling buffers and the modal above them changed.
void reparented(const DulmScene *scene, const DulmBuffer *buffer);
// Structure: the kept draw order follows the tree (compose keeps it), called right after the
// tree changed: a buffer just made (a root at the end of the scene's buffers); a buffer given
// another parent or z index; a buffer about to be freed, taken out of its parent's list with
// its children moved into that list, still among the scene's buffers.
void buffer_added(DulmScene *scene, DulmBuffer *buffer);
void buffer_moved(DulmScene *scene, DulmBuffer *buffer);
void buffer_freeing(DulmScene *scene, DulmBuffer *buffer);
// Structure: the per-frame entry whose builder state is `state` left its list and the state
// is freed; own changes noted inside it since reach no entry.
void state_gone(const void *state);
// Structure: an entry was appended to `list` (a list change, whose new entry has its first
// call to come), or the entry of `state` left it (a list change, and the state is gone).
void entry_added(const DulmSubcycleList *list, const DulmSubcycle *entry);
void entry_removed(const DulmSubcycleList *list, const void *state);
// Structure: the holes removals left in a per-frame list were closed.
void entries_closed();
// Structure: `buffer` gained or lost a child; its entry wakes when it reads places (its count
// of children is one of them). Null is nothing.
void children_changed(const DulmBuffer *buffer);

// Scroll offset: the buffer of `uid` scrolled (or may have). Besides the scroll step's note,
// the next per-frame pass wakes the entries of its descendants when the pointer rests in its
// rectangle, since their hover may have moved although their own states did not.
void scroll_offset(int uid);
// The same for a scrollable buffer that was drawn or handled input: nothing for one without
// children, whose offset moves no other buffer (what it shows is its own cells' change).
void scroll_offset(const DulmBuffer *buffer);

// Z: the z index of `buffer` of `scene` was set: its list was reordered, and a container
// parent lays it out again.
void z(DulmScene *scene, const DulmBuffer *buffer);

// Focus / modal: nothing is noted; the per-frame pass reads the scene's focus and modal uid
// as they stand at each pass.
inline void focus_modal() {}
// Pointer: nothing is noted; a frame with a mouse event is not idle, so the per-frame pass
// calls every entry, and the hit test reads the map as the frame builds it.
inline void pointer() {}

// Output policy: the glyphs or bytes a cell produces changed, or the probe wrote to the
// screen; the next frame composites and rewrites every cell. Any thread.
void output_policy();

// Window size: the screen's size changed; the hit map is built again outright (the frame's
// layout with resize 1 redoes every buffer's geometry).
void window_size();

// The containers scrolled since the last pass: up to kScrolledKept uids, or `many`.
struct Scrolled {
    static constexpr int kScrolledKept = 16;
    int32_t uids[kScrolledKept];
    int count = 0;
    bool many = false;
    bool any() const { return count > 0 || many; }
};

// The per-frame pass's side of the scroll offset row: what scrolled since the last pass, in
// *out. Unless the caller `followed` the scrolls itself, wakes (as own changes) the entries
// of the descendants of every container scrolled whose rectangle holds the pointer of
// `mouse`, those whose answer a move can change (quiet ones that read places). Under the
// registry lock, before the pass takes the own changes.
void wake_scrolled(const DulmScene *scene, const DulmMouseEvent *mouse, bool followed,
                   Scrolled *out);
// Whether anything scrolled since the last pass took the scrolls (wake_scrolled).
bool scrolls_waiting();

// Records a container for wake_scrolled (note_scrolled calls it).
void pend_wake(int uid);

// The frame's side of the output policy row: whether a change asked for a full repaint since
// the last take.
bool take_repaint();

// The checking mode, for tests and fuzzing: each frame runs with every shortcut on, then
// checks itself against the frame with all of them off. After a quiet per-frame pass it
// calls every entry the pass skipped, which must report nothing and change nothing; after
// the composite it composites the scene in full and rebuilds the hit map outright, which
// must give the same final cells and the same owner of every cell. A difference is counted
// and the first one described. Off by default, when it costs one test of a flag a frame;
// DULM_CHECKING=1 in the environment turns it on from the start, and such a run writes the
// frames checked and the differences found on standard error at exit.
void set_checking(bool on);
bool checking();
// Differences found since the last reset, and the first one's description ("" for none).
uint64_t checking_differences();
// Frames checked since the last reset; the frame's check counts each one.
uint64_t checked_frames();
void frame_checked();
const char *first_checking_difference();
void reset_checking();
// The switch and the counts as they stand, and back to such a state: a test that turns the
// mode or resets its counts puts back what it found, so a run under DULM_CHECKING=1 keeps
// checking and counting through every test.
struct CheckingState {
    bool on;
    uint64_t differences;
    uint64_t checked;
    char first[160];
};
CheckingState checking_state();
void restore_checking(const CheckingState &state);
// Counts a difference (the frame and the per-frame pass call it).
void checking_found(const char *what, int uid);

}  // namespace dulm::changes

#endif
