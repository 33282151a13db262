// The door's rows: each call makes the notes its row of changes.h lists.
#include "door/changes.h"

#include "changes/change_serial.h"
#include "changes/marked_buffers.h"
#include "changes/notes.h"
#include "changes/quiet_frames.h"
#include "compose/notes.h"
#include "compose/compositor_internal.h"
#include "core/registry_internal.h"
#include "scene/buffer_extra.h"
#include "scene/scene_internal.h"

namespace dulm::changes {

ChangeSerial g_change_serial;

namespace {

// A redraw mark's own fields: the generation moves on and the content must be built.
void raise_mark(DulmBuffer *buffer) {
    buffer->redraw_generation = int32_t(uint32_t(buffer->redraw_generation) + 1u);
    buffer->required_redraw = 1;
    note_redraw_request();
}

}  // namespace

void own_state(const void *where) { touch(); note_own_change(where); }
void any_state() { touch(); note_state_change(); }

void content(DulmBuffer *buffer) {
    touch();
    if (!buffer) return;
    raise_mark(buffer);
    marked::note_mark(buffer);
}

void content_walked(DulmBuffer *buffer) {
    touch();
    raise_mark(buffer);
    // A buffer that stands in its scene's set already needs no look-up of its scene.
    const uint8_t state = extra(buffer).mark_state;
    if (state == marked::kNone || state == marked::kBuilt) marked::note_mark(buffer);
}

void content_in(DulmScene *scene, DulmBuffer *buffer) {
    touch();
    raise_mark(buffer);
    // One its scene's set holds already (a setter's mark after the buffer was born marked,
    // say) needs no note, as for content_walked.
    const uint8_t state = extra(buffer).mark_state;
    if (state == marked::kNone || state == marked::kBuilt) marked::note_mark_in(scene, buffer);
}

void content_met(DulmBuffer *buffer) {
    touch();
    buffer->redraw_generation = int32_t(uint32_t(buffer->redraw_generation) + 1u);
}

void content_flag(DulmBuffer *buffer) {
    touch();
    if (!buffer) return;
    RegistryGuard guard;
    buffer->required_redraw = 1;
    note_redraw_request();
    marked::note_mark(buffer);
}


void content_born(DulmScene *scene, DulmBuffer *buffer) {
    touch();
    note_redraw_request();
    marked::note_mark_in(scene, buffer);
}

void content_requested() { touch(); note_redraw_request(); }

void content_dropped(const DulmBuffer *buffer, bool showed) {
    touch();
    note_redraw_request();
    if (!showed) return;
    // It shows nothing now: its place alone is computed again, and a scroll step covers it
    // only inside the scrolled subtree.
    if (incremental_frames_on() && buffer->object) note_moved(buffer);
    else note_moved();
}

void content_damage(DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    touch();
    note_buffer_damage(buffer, x0, y0, x1, y1);
}
void content_damage_all(DulmBuffer *buffer) { touch(); note_buffer_all_damage(buffer); }
void content_changed(DulmBuffer *buffer) { touch(); note_buffer_changed(buffer); }
void content_settled(DulmBuffer *buffer) { touch(); note_buffer_settled(buffer); }

void content_claims(const DulmBuffer *buffer, int x0, int y0, int x1, int y1) {
    touch();
    if (incremental_frames_on()) hit_map_note_cells(buffer, x0, y0, x1, y1);
    else place_all();
}

void geometry(const DulmBuffer *buffer) {
    touch();
    // What builders read of their place on screen; a scrolling buffer's size moves and clips
    // what lies in it too.
    if (buffer_scrollable(buffer))
        wake_placed_subtree(dulm_find_scene_of_uid(buffer->object->uid), buffer);
    else
        wake_placed(buffer);
    note_redraw_request();
    note_geometry_changed(buffer);
    note_moved(buffer);  // where the compositor finds it: its place alone is computed again
}

void place() { touch(); note_moved(); }  // every layer placed again, no scroll step before
void moved() { touch(); hit_map_mark_moved(); }

void moved(const DulmBuffer *buffer) {
    touch();
    if (!incremental_frames_on()) return hit_map_mark_moved();
    note_moved(buffer);
    hit_map_mark_check();
}

void moved_placed(const DulmBuffer *) {
    touch();
    if (!incremental_frames_on()) return hit_map_mark_moved();
    hit_map_mark_check();  // its place was noted by the geometry row
}

void place_all() {
    touch();
    note_place_change();
    compositor().hit_map_stale.store(kHitMapFull);
}

void structure() {
    touch();
    // The tree changed now, even while a transaction defers the generation; the per-frame
    // entries it reaches are woken by the calls below.
    note_redraw_request();
    marked::note_tree_change();
}

void lists() { touch(); note_list_change(); }
void buffer_added(DulmScene *scene, DulmBuffer *buffer) {
    touch();
    order_buffer_added(scene, buffer);
}
void buffer_moved(DulmScene *scene, DulmBuffer *buffer) {
    touch();
    order_buffer_moved(scene, buffer);
}
void buffer_freeing(DulmScene *scene, DulmBuffer *buffer) {
    touch();
    order_buffer_freeing(scene, buffer);
}
void reparented(const DulmScene *scene, const DulmBuffer *buffer) {
    touch();
    wake_placed_subtree(scene, buffer);
}
void children_changed(const DulmBuffer *buffer) { touch(); wake_placed(buffer); }
void state_gone(const void *state) { touch(); note_state_gone(state); }

void entry_added(const DulmSubcycleList *list, const DulmSubcycle *entry) {
    touch();
    const void *state = entry->object ? entry->object->state : nullptr;
    note_entry_added(list, state, entry->handle_input);
    if (state) note_own_change(state);
}

void entries_closed() { touch(); note_entries_closed(); }

void entry_removed(const DulmSubcycleList *list, const void *state) {
    touch();
    note_entry_removed(list, state);
    note_state_gone(state);
}

void scroll_offset(int uid) { touch(); note_scrolled(uid); }
void scroll_offset(const DulmBuffer *buffer) { touch(); note_scrolled(buffer); }

void z(DulmScene *scene, const DulmBuffer *buffer) {
    touch();
    mark_container_layout(scene, buffer);
    dulm_scene_record_structure_change(scene);
}

void window_size() { touch(); place_all(); }

}  // namespace dulm::changes

extern "C" {

void dulm_note_own_state(const void *where) { dulm::changes::own_state(where); }
void dulm_note_any_state(void) { dulm::changes::any_state(); }
void dulm_buffer_flag_redraw(DulmBuffer *buffer) { dulm::changes::content_flag(buffer); }
void dulm_note_scroll_offset(int uid) { dulm::changes::scroll_offset(uid); }

}  // extern "C"
