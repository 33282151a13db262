// The records of the command stream: one row per opcode.
//
// Adding a record is adding one row to `rows` below:
//
//     row<DULM_CMD_TEXT_SET_TEXT, 12, dulm_text_set_text, Obj<family::text>, Str>(),
//
// names the opcode, the minimum payload length, the engine or widget function, and the
// payload fields in order; the reader reads each field at its offset and calls the
// function with them in that order. Field kinds (command_records.h): Obj<F> (uint64 object
// handle, looked up in the live set and checked against the widget family F that the
// function serves, widget_family.h), Str (uint32 string id), I32, U32, F32, U64, U8, and
// Addr<T> (uint64 raw address). A colour is three U8 fields. The fields must add up to
// the minimum, which the compiler checks. A row with an Obj field runs under the registry
// lock, so the object stays live through the call; the function's result is dropped.
// String lists use string_list_row<opcode, fn, family>() and grid tracks
// tracks_row<opcode, fn, family>(), with fn taking (object, array, count); a record with
// another shape gets its own apply function and a custom_row<opcode, min, apply>(). The
// table is built at compile time, so a duplicated opcode fails the build.
#include "stream/command_records.h"

namespace dulm::records {
namespace {

// Builder string, scene, then the four fractions (and set_focus for the _EX record).
template <bool Ex>
void apply_object_create(Ctx &ctx, const uint8_t *p, uint32_t) {
    // Both pointers are borrowed from the string table and are not freed here. They stay valid
    // through the call because the execution holds a reference on that table, and only a
    // string-table record, which cannot run in the middle of this one, swaps it.
    const char *key_text = nullptr;
    const char *scene = nullptr;
    // The two string ids sit at offsets 0 and 4. An id the table does not know drops the whole
    // record, and since nothing has been allocated yet a plain return is enough.
    if (!Str::read(ctx, p, key_text) || !Str::read(ctx, p + 4, scene)) return;
    const char *name = nullptr;
    // The split returns a newly allocated namespace and points name into key_text itself. For
    // example "app:button" gives ns "app" and name "button". Text with no colon, or whose first
    // colon is its first or last character, gives ns "dulm" and the whole text as the name, so
    // ":x" stays ":x".
    char *ns = dulm_split_builder_spec(key_text, &name);
    // key_text is known to be non-null here, so a null result means the allocation failed. There
    // is no ns to free in that case, and the record is dropped without creating an object.
    if (!ns) return;
    // The floats take offsets 8 to 23, which brings the fixed part to 24 bytes, the minimum in the
    // plain row. A custom row has no compile-time sum of its fields, so a change to these offsets
    // must be matched by hand in the table; the executor only compares the payload length with
    // that minimum.
    const float w = load<float>(p + 8), h = load<float>(p + 12);
    const float mt = load<float>(p + 16), ml = load<float>(p + 20);
    // The choice is made at compile time so that the plain version contains no read at offset 24.
    // Its payload may end exactly there; only the _EX row, with its minimum of 28, guarantees
    // those four further bytes.
    if constexpr (Ex)
        dulm_object_create_ex(ns, name, scene, w, h, mt, ml, load<int32_t>(p + 24));
    else
        dulm_create_object(ns, name, scene, w, h, mt, ml);
    // Only ns is owned here. name points into the string table's text, or just past the colon in
    // it, and must not be freed. The free comes after the create call because that call still
    // reads ns, and any early return added between the split and this line would have to free it
    // as well.
    dulm_free(ns);
}

// uid, then the twelve slot fields in field order.
void apply_layout_slot(Ctx &, const uint8_t *p, uint32_t) {
    // The slot is declared without an initializer and is filled wholly by the twelve loads that
    // follow. A field added to the struct needs its own load here, a longer payload and a higher
    // minimum in the row: today the uid takes 4 bytes and the fields 12 * 4 = 48, which makes the
    // row's 52.
    DulmLayoutSlot slot;
    // load copies the bytes with memcpy instead of casting the pointer, because payloads have no
    // alignment: each record starts with a 5-byte header, so a field can fall on any address. The
    // two factors are floats; from basis on, every field is an int32, and mixing up the two would
    // reinterpret the bits without any error.
    slot.grow = load<float>(p + 4);
    slot.shrink = load<float>(p + 8);
    slot.basis = load<int32_t>(p + 12);
    slot.min_w = load<int32_t>(p + 16);
    slot.min_h = load<int32_t>(p + 20);
    slot.max_w = load<int32_t>(p + 24);
    slot.max_h = load<int32_t>(p + 28);
    slot.align_self = load<int32_t>(p + 32);
    slot.grid_row = load<int32_t>(p + 36);
    slot.grid_col = load<int32_t>(p + 40);
    slot.row_span = load<int32_t>(p + 44);
    slot.col_span = load<int32_t>(p + 48);
    // The uid comes first in the payload, at offset 0, though it is read last. The slot is a
    // local, so the pointer passed here is good only until this function returns.
    dulm_set_buffer_layout_slot_by_uid(load<int32_t>(p), &slot);
}

// ----- SplitPane, ScrollContainer and Dialog -----

// Detaching does not look at the container: an unknown handle is passed on as null.
void apply_detach(Ctx &ctx, const uint8_t *p, uint32_t) {
    // The payload is the scene id at 0, the container handle at 4 and an int32 at 12, 16 bytes in
    // all. The scene is the one field that can drop the record: without a known string there is no
    // scene to detach from.
    const char *scene = nullptr;
    if (!Str::read(ctx, p, scene)) return;
    // The guard has to be taken before the handle is looked up and kept until the function
    // returns. With a later or shorter lock, another thread could free the object between the
    // check and the call that uses it.
    RegistryGuard guard;
    DulmObject *obj = nullptr;
    // Obj::read stores the raw handle in obj before it checks it, so after a failed read obj holds
    // an unchecked address, not the null it was initialized with. The reset is what keeps that
    // address from reaching the engine.
    if (!Obj<family::any_object>::read(ctx, p + 4, obj)) obj = nullptr;
    // The call is made even with a null container, which gives the same outcome as an
    // ObjOrNull<family::any_object> field would. Both the SplitPane and the Dialog detach rows use
    // this function.
    dulm_container_detach_child(scene, obj, load<int32_t>(p + 12));
}

using AnyObj = Obj<family::any_object>;

constexpr RecordRow rows[] = {
    // scenes, focus, modal, transactions
    row<DULM_CMD_SCENE_INIT, 4, dulm_init_scene, Str>(),
    row<DULM_CMD_SCENE_FREE, 4, dulm_free_scene, Str>(),
    row<DULM_CMD_SCENE_CLEAR, 4, dulm_clear_scene, Str>(),
    row<DULM_CMD_SCENE_SELECT, 4, dulm_select_scene, Str>(),
    row<DULM_CMD_SCENE_FOCUS_SET, 8, dulm_scene_set_focus, Str, I32>(),
    row<DULM_CMD_SCENE_FOCUS_PREVIOUS, 4, dulm_scene_set_previous_focus, Str>(),
    row<DULM_CMD_SCENE_MODAL_ACTIVATE, 8, dulm_scene_activate_modal, Str, I32>(),
    row<DULM_CMD_SCENE_MODAL_DEACTIVATE, 8, dulm_scene_deactivate_modal, Str, I32>(),
    row<DULM_CMD_SCENE_TRANSACTION_BEGIN, 4, dulm_scene_begin_transaction, Str>(),
    row<DULM_CMD_SCENE_TRANSACTION_COMMIT, 4, dulm_scene_commit_transaction, Str>(),
    // objects
    custom_row<DULM_CMD_OBJECT_CREATE, 24, apply_object_create<false>>(),
    custom_row<DULM_CMD_OBJECT_CREATE_EX, 28, apply_object_create<true>>(),
    // buffers and layout
    row<DULM_CMD_BUFFER_CLEAR, 8, dulm_clear_buffer, Str, I32>(),
    row<DULM_CMD_BUFFER_FREE, 8, dulm_free_buffer, Str, I32>(),
    row<DULM_CMD_BUFFER_SET_PARENT, 12, dulm_set_buffer_parent, Str, I32, I32>(),
    row<DULM_CMD_BUFFER_SET_Z_INDEX, 12, dulm_set_buffer_z_index, Str, I32, I32>(),
    row<DULM_CMD_BUFFER_MARK_REDRAW, 4, dulm_buffer_mark_redraw_by_uid, I32>(),
    row<DULM_CMD_BUFFER_MARK_CHILDREN_GEOMETRY_DIRTY, 4,
        dulm_buffer_mark_children_geometry_dirty_by_uid, I32>(),
    custom_row<DULM_CMD_BUFFER_SET_LAYOUT_SLOT, 52, apply_layout_slot>(),
    row<DULM_CMD_BUFFER_SET_LAYOUT_RECT, 20, dulm_set_buffer_layout_rect_by_uid, I32, I32, I32,
        I32, I32>(),
    row<DULM_CMD_BUFFER_CLEAR_LAYOUT_RECT, 4, dulm_clear_buffer_layout_rect_by_uid, I32>(),
    row<DULM_CMD_BUFFER_SET_GRID_PLACEMENT, 20, dulm_set_buffer_grid_placement_by_uid, I32, I32,
        I32, I32, I32>(),
    // Text and ClickableText
    row<DULM_CMD_TEXT_SET_TEXT, 12, dulm_text_set_text, Obj<family::text>, Str>(),
    row<DULM_CMD_TEXT_SET_FOREGROUND, 11, dulm_text_set_fg, Obj<family::text>, U8, U8, U8>(),
    row<DULM_CMD_TEXT_SET_BACKGROUND, 11, dulm_text_set_bg, Obj<family::text>, U8, U8, U8>(),
    row<DULM_CMD_TEXT_CLEAR_BACKGROUND, 8, dulm_text_clear_bg, Obj<family::text>>(),
    row<DULM_CMD_CLICKABLE_TEXT_SET_TEXT, 12, dulm_text_set_text, Obj<family::text>, Str>(),
    row<DULM_CMD_CLICKABLE_TEXT_SET_LABEL, 12, dulm_text_set_text, Obj<family::text>, Str>(),
    row<DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND, 11, dulm_text_set_fg,
        Obj<family::text>, U8, U8, U8>(),
    row<DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND, 11, dulm_text_set_bg,
        Obj<family::text>, U8, U8, U8>(),
    row<DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND, 8, dulm_text_clear_bg, Obj<family::text>>(),
    row<DULM_CMD_CLICKABLE_TEXT_RESET, 8, dulm_clickable_text_reset, Obj<family::clickable_text>>(),
    // Box, Badge and Tag
    row<DULM_CMD_BOX_SET_TITLE, 12, dulm_badge_box_tag_set_text, Obj<family::panel>, Str>(),
    row<DULM_CMD_BOX_SET_COLORS, 14, dulm_badge_box_set_colors,
        Obj<family::box_badge>, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_BADGE_SET_TEXT, 12, dulm_badge_box_tag_set_text, Obj<family::panel>, Str>(),
    row<DULM_CMD_BADGE_SET_COLORS, 14, dulm_badge_box_set_colors,
        Obj<family::box_badge>, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_TAG_SET_TEXT, 12, dulm_badge_box_tag_set_text, Obj<family::panel>, Str>(),
    row<DULM_CMD_TAG_SET_BRACKETS, 10, dulm_tag_set_brackets, Obj<family::tag>, U8, U8>(),
    row<DULM_CMD_TAG_SET_COLORS, 14, dulm_tag_set_colors,
        Obj<family::tag>, U8, U8, U8, U8, U8, U8>(),
    // Button, Checkbox, ProgressBar, Status and Divider
    row<DULM_CMD_PROGRESSBAR_SET_VALUE, 12, dulm_progressbar_set_value,
        Obj<family::progressbar>, F32>(),
    row<DULM_CMD_PROGRESSBAR_SET_STYLE, 16, dulm_progressbar_set_style,
        Obj<family::progressbar>, U8, U8, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_PROGRESSBAR_SHOW_PERCENTAGE, 12, dulm_progressbar_show_percentage,
        Obj<family::progressbar>, I32>(),
    row<DULM_CMD_BUTTON_SET_LABEL, 12, dulm_button_textarea_set_text, Obj<family::button>, Str>(),
    row<DULM_CMD_BUTTON_RESET, 8, dulm_button_reset, Obj<family::button>>(),
    row<DULM_CMD_STATUS_SET_TEXT, 12, dulm_status_set_text, Obj<family::status>, Str>(),
    row<DULM_CMD_STATUS_SET_LEVEL, 12, dulm_status_set_level, Obj<family::status>, I32>(),
    row<DULM_CMD_STATUS_SET_PALETTE, 20, dulm_status_set_palette, Obj<family::status>,
        U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_DIVIDER_SET_ORIENTATION, 12, dulm_divider_set_orientation,
        Obj<family::divider>, I32>(),
    row<DULM_CMD_DIVIDER_SET_SYMBOL, 9, dulm_divider_set_symbol, Obj<family::divider>, U8>(),
    row<DULM_CMD_DIVIDER_SET_COLOR, 11, dulm_divider_set_color, Obj<family::divider>,
        U8, U8, U8>(),
    row<DULM_CMD_CHECKBOX_SET_LABEL, 12, dulm_checkbox_dialog_set_text,
        Obj<family::checkbox>, Str>(),
    row<DULM_CMD_CHECKBOX_SET_CHECKED, 12, dulm_checkbox_set_checked,
        Obj<family::checkbox>, I32>(),
    row<DULM_CMD_CHECKBOX_TOGGLE, 8, dulm_checkbox_toggle, Obj<family::checkbox>>(),
    row<DULM_CMD_CHECKBOX_SET_DISABLED, 12, dulm_checkbox_set_disabled,
        Obj<family::checkbox>, I32>(),
    // Canvas (72 and 77 carry caller addresses, trusted in-process data)
    row<DULM_CMD_CANVAS_SET_PIXEL, 23, dulm_canvas_set_pixel, Obj<family::canvas>, I32, I32, U8,
        U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_CANVAS_INSERT_BUFFER, 20, dulm_canvas_insert_buffer, Obj<family::canvas>,
        Addr<void>, I32>(),
    row<DULM_CMD_CANVAS_DRAW_LINE, 31, dulm_canvas_draw_line, Obj<family::canvas>, I32, I32, I32,
        I32, U8, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_CANVAS_DRAW_RECT, 35, dulm_canvas_draw_rect, Obj<family::canvas>, I32, I32, I32,
        I32, U8, I32, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_CANVAS_DRAW_CIRCLE, 31, dulm_canvas_draw_circle, Obj<family::canvas>, I32, I32,
        I32, U8, I32, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_CANVAS_DRAW_TEXT, 26, dulm_canvas_draw_text, Obj<family::canvas>, I32, I32, Str,
        U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_CANVAS_DRAW_SPRITE, 32, dulm_canvas_draw_sprite, Obj<family::canvas>, I32, I32,
        I32, I32, Addr<DulmCell>>(),
    row<DULM_CMD_CANVAS_FREE_CACHED_SPRITE, 12, dulm_canvas_free_cached_sprite,
        Obj<family::canvas>, I32>(),
    row<DULM_CMD_CANVAS_DRAW_CACHED_SPRITE, 20, dulm_canvas_draw_cached_sprite,
        Obj<family::canvas>, I32, I32, I32>(),
    // Input, Menu, Choice, ListView and TextArea
    row<DULM_CMD_INPUT_SET_PLACEHOLDER, 12, dulm_input_set_placeholder, Obj<family::input>, Str>(),
    row<DULM_CMD_INPUT_RESET, 8, dulm_input_reset, Obj<family::input>>(),
    row<DULM_CMD_MENU_SET_TITLE, 12, dulm_menu_set_title, Obj<family::menu>, Str>(),
    string_list_row<DULM_CMD_MENU_SET_ITEMS, dulm_menu_set_items, family::menu>(),
    row<DULM_CMD_MENU_RESET, 8, dulm_menu_reset, Obj<family::menu>>(),
    string_list_row<DULM_CMD_CHOICE_SET_OPTIONS, dulm_choice_set_options, family::choice>(),
    row<DULM_CMD_CHOICE_RESET, 8, dulm_choice_reset, Obj<family::choice>>(),
    row<DULM_CMD_LIST_VIEW_SET_TITLE, 12, dulm_listview_set_title, Obj<family::listview>, Str>(),
    string_list_row<DULM_CMD_LIST_VIEW_SET_ITEMS, dulm_listview_set_items, family::listview>(),
    row<DULM_CMD_LIST_VIEW_SET_SELECTED, 12, dulm_listview_set_selected,
        Obj<family::listview>, I32>(),
    row<DULM_CMD_TEXT_AREA_SET_TITLE, 12, dulm_button_textarea_set_text,
        Obj<family::textarea>, Str>(),
    row<DULM_CMD_TEXT_AREA_SET_TEXT, 12, dulm_textarea_set_text, Obj<family::textarea>, Str>(),
    row<DULM_CMD_TEXT_AREA_SET_PLACEHOLDER, 12, dulm_textarea_set_placeholder,
        Obj<family::textarea>, Str>(),
    row<DULM_CMD_TEXT_AREA_SET_READ_ONLY, 12, dulm_textarea_set_readonly,
        Obj<family::textarea>, I32>(),
    // Row and Column (the stack)
    row<DULM_CMD_STACK_ATTACH_CHILD, 16, dulm_container_attach_child,
        Str, Obj<family::stack>, I32>(),
    row<DULM_CMD_STACK_DETACH_CHILD, 16, dulm_container_detach_child,
        Str, ObjOrNull<family::stack>, I32>(),
    row<DULM_CMD_STACK_SET_GAP, 12, dulm_stack_set_gap, Obj<family::stack>, I32>(),
    row<DULM_CMD_STACK_SET_PADDING, 24, dulm_stack_set_padding,
        Obj<family::stack>, I32, I32, I32, I32>(),
    row<DULM_CMD_STACK_SET_JUSTIFY, 12, dulm_stack_set_justify, Obj<family::stack>, I32>(),
    row<DULM_CMD_STACK_SET_ALIGN, 12, dulm_stack_set_align, Obj<family::stack>, I32>(),
    row<DULM_CMD_STACK_SET_BACKGROUND, 11, dulm_stack_set_bg, Obj<family::stack>, U8, U8, U8>(),
    row<DULM_CMD_STACK_CLEAR_BACKGROUND, 8, dulm_stack_clear_bg, Obj<family::stack>>(),
    // Grid
    row<DULM_CMD_GRID_ATTACH_CHILD, 16, dulm_container_attach_child,
        Str, Obj<family::grid>, I32>(),
    row<DULM_CMD_GRID_DETACH_CHILD, 16, dulm_container_detach_child,
        Str, ObjOrNull<family::grid>, I32>(),
    tracks_row<DULM_CMD_GRID_SET_COLUMNS, dulm_grid_set_columns, family::grid>(),
    tracks_row<DULM_CMD_GRID_SET_ROWS, dulm_grid_set_rows, family::grid>(),
    row<DULM_CMD_GRID_SET_PADDING, 24, dulm_grid_set_padding,
        Obj<family::grid>, I32, I32, I32, I32>(),
    row<DULM_CMD_GRID_SET_GAPS, 16, dulm_grid_set_gaps, Obj<family::grid>, I32, I32>(),
    row<DULM_CMD_GRID_SET_BACKGROUND, 11, dulm_grid_set_bg, Obj<family::grid>, U8, U8, U8>(),
    row<DULM_CMD_GRID_CLEAR_BACKGROUND, 8, dulm_grid_clear_bg, Obj<family::grid>>(),
    // ScrollContainer
    row<DULM_CMD_SCROLL_CONTAINER_SET_TITLE, 12, dulm_scroll_container_set_title,
        Obj<family::scroll_container>, Str>(),
    row<DULM_CMD_SCROLL_CONTAINER_SET_CONTENT_SIZE, 16, dulm_scroll_container_set_content_size,
        Obj<family::scroll_container>, I32, I32>(),
    row<DULM_CMD_SCROLL_CONTAINER_SET_OFFSET, 16, dulm_scroll_container_set_offset,
        Obj<family::scroll_container>, I32, I32>(),
    row<DULM_CMD_SCROLL_CONTAINER_ATTACH_CHILD, 16, dulm_container_attach_child, Str, AnyObj,
        I32>(),
    row<DULM_CMD_SCROLL_CONTAINER_DETACH_CHILD, 16, dulm_scroll_container_detach_child, Str,
        AnyObj, I32>(),
    // SplitPane
    row<DULM_CMD_SPLIT_PANE_ATTACH_CHILD, 16, dulm_container_attach_child, Str, AnyObj, I32>(),
    custom_row<DULM_CMD_SPLIT_PANE_DETACH_CHILD, 16, apply_detach>(),
    row<DULM_CMD_SPLIT_PANE_SET_ORIENTATION, 12, dulm_splitpane_set_orientation,
        Obj<family::split_pane>, I32>(),
    row<DULM_CMD_SPLIT_PANE_SET_SPLIT_RATIO, 12, dulm_splitpane_set_split_ratio,
        Obj<family::split_pane>, F32>(),
    row<DULM_CMD_SPLIT_PANE_SET_SPLIT_PIXELS, 12, dulm_splitpane_set_split_pixels,
        Obj<family::split_pane>, I32>(),
    row<DULM_CMD_SPLIT_PANE_SET_DIVIDER_SIZE, 12, dulm_splitpane_set_divider_size,
        Obj<family::split_pane>, I32>(),
    row<DULM_CMD_SPLIT_PANE_SET_MIN_SIZES, 16, dulm_splitpane_set_min_sizes,
        Obj<family::split_pane>, I32, I32>(),
    row<DULM_CMD_SPLIT_PANE_SET_COLORS, 17, dulm_splitpane_set_colors, Obj<family::split_pane>,
        U8, U8, U8, U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_SPLIT_PANE_CLEAR_BACKGROUND, 8, dulm_splitpane_clear_bg,
        Obj<family::split_pane>>(),
    // Dialog
    row<DULM_CMD_DIALOG_ATTACH_CHILD, 16, dulm_dialog_attach_child, Str, AnyObj, I32>(),
    custom_row<DULM_CMD_DIALOG_DETACH_CHILD, 16, apply_detach>(),
    row<DULM_CMD_DIALOG_SET_TITLE, 12, dulm_checkbox_dialog_set_text, Obj<family::dialog>,
        Str>(),
    row<DULM_CMD_DIALOG_SET_BODY_SIZE, 16, dulm_dialog_set_body_size, Obj<family::dialog>, I32,
        I32>(),
    row<DULM_CMD_DIALOG_SET_PADDING, 24, dulm_dialog_set_padding, Obj<family::dialog>, I32, I32,
        I32, I32>(),
    row<DULM_CMD_DIALOG_SET_CLOSE_ON_ESC, 12, dulm_dialog_set_close_on_esc, Obj<family::dialog>,
        I32>(),
    row<DULM_CMD_DIALOG_SET_CLOSE_ON_BACKDROP, 12, dulm_dialog_set_close_on_backdrop,
        Obj<family::dialog>, I32>(),
    row<DULM_CMD_DIALOG_SET_COLORS, 17, dulm_dialog_set_colors, Obj<family::dialog>, U8, U8, U8,
        U8, U8, U8, U8, U8, U8>(),
    row<DULM_CMD_DIALOG_ACTIVATE, 12, dulm_dialog_activate, Str, AnyObj>(),
    row<DULM_CMD_DIALOG_DEACTIVATE, 12, dulm_dialog_deactivate, Str, AnyObj>(),
    // the string table
    custom_row<DULM_CMD_STRING_TABLE, 0, apply_string_table>(),
};

// This turns the list of rows into an array indexed by opcode, so the executor finds a record's
// entry with one lookup and no search. Being consteval, it runs only in the compiler, and an error
// in it can show up only as a failed build.
consteval RecordTable build_table() {
    // The empty braces matter: they set every entry to a zero minimum and a null apply. An opcode
    // without a row keeps that null, by which the executor knows to step over the record by its
    // length; such a record still counts among those taken.
    RecordTable table{};
    for (const RecordRow &r : rows) {
        // A non-null apply marks an opcode as already filled. min_len could not serve for this,
        // because the string-table row has a legitimate minimum of 0. Reaching the throw during
        // constant evaluation is a compile error, so no exception is ever raised at run time.
        if (table[r.opcode].apply) throw "opcode listed twice";
        // The opcode is a uint8_t and the table has 256 entries, so the index is in range for
        // whatever value a row carries. Only the entry is stored, as the position already tells
        // the opcode.
        table[r.opcode] = r.entry;
    }
    return table;
}

}  // namespace

// constinit guarantees that the table is in place before any dynamic initialization runs, so code
// in another static initializer can already use it. As a constant it is read without a lock.
constinit const RecordTable record_table = build_table();

// The row's minimum is 0, so this is called for any payload length, an empty one included, and the
// checking of the contents is left to string_table_install. String ids in later records resolve
// against the new table. A lookahead over buffer frees compares scene ids as numbers, which stays
// correct because this record, like any that is not a free, ends its run.
void apply_string_table(Ctx &ctx, const uint8_t *payload, uint32_t len) {
    // The context owns one reference, and it must be given back before the pointer is overwritten,
    // or the old table would never be released. Strings obtained through the old table must not be
    // used after this point.
    string_table_release(ctx.table);
    // The context takes over the reference to the installed table. TableRef in the executor
    // releases whatever ctx.table holds when the call ends, so each table the stream brings in is
    // released once, either there or by the next string-table record.
    ctx.table = string_table_install(payload, len);
}

}  // namespace dulm::records
