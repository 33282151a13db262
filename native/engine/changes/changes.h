// The one door for changes. Every change to what a frame reads enters here as one kind, and
// the kind says what each of the frame's shortcuts must redo; the shortcuts trust nothing
// else. The table below is the contract: a new setter finds the kind of its change and makes
// the call of that row (or the notes the row lists, which these calls make).
//
//  kind            raised by                                   invalidates
//  --------------  ------------------------------------------  -----------------------------------
//  content         a draw's new cells, a redraw mark, the      content mark (marked set, redraw
//                  damage notes (dulm_buffer_note_damage)      epoch), composite damage of the
//                                                              noted cells, hit-map rows whose
//                                                              claim shape changed
//  own state       a builder setter that changes its own       that object's per-frame entry
//                  state only (mark_changed, mark_unseen)      (note_own_change), its content mark
//  geometry        a resolved size or position changed,        every per-frame entry, kept places,
//                  a layout slot or rectangle                  the draw order's rectangles, hit map
//  place           a layer may lie elsewhere (a layout, a      kept places (each consumer places
//                  failed draw, a move of an ancestor)         every layer again), hit-map check
//  structure       a buffer added, freed or reparented,        the draw order, the marked set's
//                  a child list reordered                      tree epoch, every per-frame entry,
//                                                              kept places, composite in full
//  scroll offset   an offset setter, a scrolling builder's     the scroll step (only that viewport
//                  draw or input (note_scrolled)               is placed again), hit-map check, the
//                                                              entries of the descendants it moved
//                                                              when the pointer rests in it
//  z               a z index set                               the draw order, kept places, every
//                                                              per-frame entry
//  focus / modal   focus moved, a modal shown or hidden        the per-frame pass's surroundings
//                                                              (read there: focus, modal uid)
//  pointer         a mouse event                               every per-frame entry (the frame
//                                                              is not idle), hit-map lookups
//  output policy   an encoding, probe mode or ASCII fallback   renderer (every row rewritten) and
//                  set (terminal setters)                      a composite of every cell next frame
//  window size     the window's size or a disturbance of the   layout, every buffer's geometry,
//                  screen (a message, a continue)              renderer, composite in full
//
// Callers hold the registry lock unless a row says otherwise.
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

// What a kind invalidates, as the table above gives it.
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
    case Kind::kContent: return kContentMarks | kCompositeDamage | kHitMapRows;
    case Kind::kOwnState: return kContentMarks | kPerFrameEntries;
    case Kind::kGeometry: return kPerFrameEntries | kKeptPlaces | kHitMapRows;
    case Kind::kPlace: return kKeptPlaces | kHitMapRows;
    case Kind::kStructure:
        return kPerFrameEntries | kKeptPlaces | kHitMapRows | kCompositeDamage;
    case Kind::kScrollOffset: return kKeptPlaces | kHitMapRows | kPerFrameEntries;
    case Kind::kZ: return kPerFrameEntries | kKeptPlaces | kHitMapRows | kCompositeDamage;
    case Kind::kFocusModal: return kPerFrameEntries;
    case Kind::kPointer: return kPerFrameEntries | kHitMapRows;
    case Kind::kOutputPolicy: return kRenderer | kCompositeDamage;
    case Kind::kWindowSize:
        return kPerFrameEntries | kKeptPlaces | kHitMapRows | kCompositeDamage | kRenderer;
    }
    return ~0u;
}

// Scroll offset: the buffer of `uid` scrolled (or may have). Besides the scroll step's note,
// the next per-frame pass wakes the entries of its descendants when the pointer rests in its
// rectangle, since their hover may have moved although their own states did not.
void scroll_offset(int uid);

// Output policy: the glyphs or bytes a cell produces changed, or the probe wrote to the
// screen; the next frame composites and rewrites every cell. Any thread.
void output_policy();

// The per-frame pass's side of the scroll offset row: wakes (as own changes) the entries of
// the descendants of every container scrolled since the last pass whose rectangle holds the
// pointer of `mouse`. Under the registry lock, before the pass takes the own changes.
void wake_scrolled(const DulmScene *scene, const DulmMouseEvent *mouse);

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
// and the first one described. Off by default, when it costs one test of a flag a frame.
void set_checking(bool on);
bool checking();
// Differences found since the last reset, and the first one's description ("" for none).
uint64_t checking_differences();
const char *first_checking_difference();
void reset_checking();
// Counts a difference (the frame and the per-frame pass call it).
void checking_found(const char *what, int uid);

}  // namespace dulm::changes

#endif
