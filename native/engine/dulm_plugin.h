/* dulm engine: what a builder may call beyond the published header.
 *
 * Plug-in builders and the standard builders alike include this header (the standard ones
 * through builders/builder.h) and nothing else of the engine's. It declares the registration
 * of a descriptor and of its traits, the cell arrays a draw may return, the registry lock,
 * the damage notes a draw may make, and the change module's calls a setter makes (in C, and
 * in C++ for builders compiled with the engine). */
#ifndef DULM_PLUGIN_H
#define DULM_PLUGIN_H

#include "dulm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Validates one descriptor and appends its entry; the step that the standard
 * registration runs for each descriptor, open to plug-ins and tests. */
int dulm_register_builder(const DulmBuilderDesc *desc);

/* The cells an object's draw would return without painting any (its cells show its state as
 * it stands), or null when it would paint or cannot tell. */
typedef const DulmCell *(*DulmSettledCellsFn)(const DulmObject *obj, const DulmBuffer *buf);

/* What a builder promises beyond its descriptor, so the frame may skip work for its objects.
 * quiet_input: called with active 0 and no mouse event (or with active 1 and neither a key
 * nor a mouse event, as a frame of a new window size calls it, which it answers as with
 * active 0), its handle_input reads only its own state, the focused flag, the event records
 * and the geometry of its own buffer (its size, its place and visible rectangle on screen,
 * its count of children); every change of its
 * state that it would report is noted (dulm_note_own_state or dulm_note_any_state, below); and
 * once called, a second call with the same arguments and nothing noted in between returns 0
 * and changes nothing. Such a call answers alike whatever the consumed flags, and reads the
 * pointer's position and its buffer's place on screen only to compare them, so with the
 * pointer off the screen (column or row below 1) no position it is given changes its answer.
 * place_blind: with quiet_input, such a call reads nothing of the geometry nor of the pointer:
 * its buffer moved, resized, reparented or given children changes no answer of it.
 * settled_cells: a test whose cells, when it gives them and they equal the buffer's, let a
 * redraw mark pass without a draw; null for none.
 * focused_keys: with quiet_input, a key reaches it only while it is focused: called unfocused
 * with active 1 and a key (whatever the key record holds, consumed or not), its handle_input
 * answers and acts as called with active 0, and it reads nothing of the key record then.
 * pointer_in_place: with quiet_input, its handle_input reads the mouse record only to test
 * whether the pointer lies inside its own visible rectangle (what
 * dulm_object_screen_metrics gives), and reads nothing else of it: a pointer outside that
 * rectangle answers as a pointer off the screen. An active call with a mouse event (the
 * dispatch's) changes nothing but its own state and the mouse capture (for a builder that
 * scrolls, its scroll offset among them: the engine follows what that moves).
 * A frame with a key or a pointer event then calls, of the entries that file these, only
 * those whose answer it can change: the focused one for a key, and for the pointer those
 * whose rectangle holds its old or its new position, and the capture.
 * settles_in_call: with quiet_input, every call of its handle_input leaves nothing for a
 * later one: a call right after it with active 0 and no events, with nothing changed
 * meanwhile but what the first call noted of its own state, returns 0 and changes nothing,
 * whatever the first call was handed (a key, a pointer event, active 1). Its draw notes
 * every change it makes of what its handle_input reads, as a setter does (the draw of any
 * other quiet builder counts as a change of its state). The frame after a key, a pointer
 * event or a draw then calls it again only for what was noted of it since. */
typedef struct DulmBuilderTraits {
    int32_t quiet_input;
    DulmSettledCellsFn settled_cells;
    int32_t place_blind;
    int32_t focused_keys;
    int32_t pointer_in_place;
    /* 64 bits wide, so that it lies past the end of the record before it, padding included:
     * a plug-in filing that record passes its size and leaves it out. */
    int64_t settles_in_call;
} DulmBuilderTraits;

/* Files the traits of a descriptor (replacing any filed before): 0, DULM_ERR_INVALID_ARGUMENT
 * for a null argument, DULM_ERR_OUT_OF_MEMORY when the table of traits is full. A descriptor
 * never filed has none: every frame calls its handle_input and every redraw mark draws it.
 * The record grew over time; the engine reads only the `size` bytes the caller's record has
 * (fields past them count as 0), and refuses a size short of place_blind's end with
 * DULM_ERR_INVALID_ARGUMENT. Callers use dulm_builder_set_traits, which this header makes pass
 * the size of the record they were built with. A plug-in built before the record had a size
 * calls the function of that name itself, which reads the record of that time: up to
 * place_blind (DULM_BUILDER_TRAITS_FIRST_SIZE bytes). */
#define DULM_BUILDER_TRAITS_FIRST_SIZE (offsetof(DulmBuilderTraits, place_blind) + sizeof(int32_t))
int dulm_builder_set_traits_sized(const DulmBuilderDesc *desc, const DulmBuilderTraits *traits,
                                  size_t size);
int dulm_builder_set_traits(const DulmBuilderDesc *desc, const DulmBuilderTraits *traits);
#define dulm_builder_set_traits(desc, traits) \
    dulm_builder_set_traits_sized((desc), (traits), sizeof *(traits))

/* An object's own place: what dulm_buffer_get_screen_metrics_by_uid gives for its uid, and
 * its buffer (null when none). Inside a call the frame makes of the object's handle_input
 * (its buffer's own record) the buffer is found from the object, without a lookup by uid;
 * for any other object, by its uid. */
int dulm_object_screen_metrics(const DulmObject *obj, int *origin_left, int *origin_top,
                               int *visible_left, int *visible_top, int *visible_right,
                               int *visible_bottom);
const DulmBuffer *dulm_object_buffer(const DulmObject *obj);
/* What dulm_get_buffer_snapshot_by_uid gives for the object's uid, its buffer found as above. */
int dulm_object_snapshot(const DulmObject *obj, DulmBufferSnapshot *snapshot);

/* The bound on one cell array sized by a buffer's (or the screen's) resolved width and
 * height: no side above DULM_MAX_CELL_SIDE, no more than DULM_MAX_CELL_ARRAY cells. A size
 * beyond it is treated as an allocation failure, so no single call can make a frame take
 * seconds or gigabytes. */
enum { DULM_MAX_CELL_SIDE = 65535, DULM_MAX_CELL_ARRAY = 4194304 };
/* Cells of a width x height array: 0 when either side is 0 or less, -1 beyond the bound. */
int64_t dulm_cell_array_count(int64_t width, int64_t height);

/* The arrays that hold a buffer's cells (the engine's copy of what a builder drew, and a
 * builder's own array of them) are made and freed with these, so that, besides the bound
 * on one array, the cells of all of them together stay within a fixed bound: 2 GiB of
 * cells, or a quarter of the physical memory when that is less. An array of 1 to
 * DULM_MAX_CELL_ARRAY zeroed cells; null past either bound, as when the memory is not
 * there. The free takes the count the array was made with; null frees nothing. */
DulmCell *dulm_cell_array_alloc(int64_t count);
void dulm_cell_array_free(DulmCell *cells, int64_t count);

/* Enter and leave the re-entrant registry lock (what the module's dulm_lock() and
 * dulm_unlock() reach). */
void dulm_registry_enter(void);
void dulm_registry_leave(void);

/* Notes that cells [x0, x1) x [y0, y1) of the buffer changed (clamped to the buffer);
 * dulm_buffer_note_all_damage notes every cell. A builder may call it from its draw for the
 * rows that draw changed: the content pass then compares only those rows of the returned
 * cells with what the buffer shows (a draw that notes nothing has all of them compared).
 *
 * The buffer's cells (`pixels`) are the engine's copy of what the builder drew; a builder
 * writes only the array its draw returns. Other code may write a buffer's `pixels` itself,
 * under the registry lock, within width x height, and note here the cells it wrote: the next
 * composite shows them, and they last until the buffer is drawn again. The next draw of that
 * buffer (a redraw mark, a setter's change) is compared in full with what the buffer shows,
 * whatever that draw notes, so its cells replace them wherever they differ. */
void dulm_buffer_note_damage(DulmBuffer *buffer, int x0, int y0, int x1, int y1);
void dulm_buffer_note_all_damage(DulmBuffer *buffer);

/* The change module's calls a builder makes, for builders in any language (the C++ names in
 * dulm::changes below are the same calls). A builder filed quiet_input notes every change of
 * its state that its handle_input would report: dulm_note_own_state with an address inside
 * its state block when only its own state changed (only that object's next handle_input may
 * report it), dulm_note_any_state when any state may have. dulm_buffer_flag_redraw sets a
 * buffer's required_redraw under the lock without moving its redraw generation (a draw under
 * way still clears it); dulm_note_scroll_offset says the buffer of `uid` scrolled. Under the
 * registry lock, as a builder's setters and draws run. */
void dulm_note_own_state(const void *where);
void dulm_note_any_state(void);
void dulm_buffer_flag_redraw(DulmBuffer *buffer);
void dulm_note_scroll_offset(int uid);

#ifdef __cplusplus
}

namespace dulm {

/* The change module's calls a builder's setters and draws make (door/changes.h tables
 * what each kind invalidates; the rest of its calls are the engine's). */
namespace changes {
// Own state: a builder's own state changed at `where`, an address inside its state block,
// and nothing else: only that object's next handle_input may report it.
void own_state(const void *where);
// Own state of any object: builder code ran that may have changed one, or a state changed
// whose next handle_input may report it: any per-frame entry may now act.
void any_state();
// Content: sets a buffer's required_redraw under the lock, without moving its redraw
// generation (so a draw under way still clears it), and notes the request.
void content_flag(DulmBuffer *buffer);
// Scroll offset: the buffer of `uid` scrolled (door/changes.h).
void scroll_offset(int uid);
}  // namespace changes

// Whether the frame takes its change-following paths; off, as on the reference path of the
// equality checks, a builder paints every cell of each draw rather than the rows it marked.
bool incremental_frames_on();

namespace unicode {
// How a code point joins a grapheme cluster.
enum class JoinClass { kStarter, kExtender, kJoiner, kRegional };
JoinClass join_class(uint32_t cp);
}  // namespace unicode

}  // namespace dulm
#endif

#endif /* DULM_PLUGIN_H */
