/* dulm engine: the published header.
 *
 * Status codes, every shared record with its fixed field order, and the engine's functions
 * that other native code reads and calls, with C linkage. What a builder may call besides is
 * in dulm_plugin.h; the engine's own extensions are in internal headers beside their sources.
 *
 * Each area keeps its declarations in its own section below; keep them in that shape. */
#ifndef DULM_H
#define DULM_H

#include <stddef.h>
#include <stdint.h>

#include "../platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ===== status codes ===================================================== */
enum {
    DULM_OK = 0,
    DULM_ERR_FAILED = -1,
    DULM_ERR_UNAVAILABLE = -2,
    DULM_ERR_INVALID_ARGUMENT = -3,
    DULM_ERR_NOT_FOUND = -4,
    DULM_ERR_OUT_OF_MEMORY = -5,
    DULM_ERR_ALREADY_EXISTS = -6,
    DULM_ERR_OUT_OF_RANGE = -7,
    DULM_ERR_INVALID_STATE = -8,
    DULM_ERR_INCOMPATIBLE = -9,
    DULM_ERR_BUSY = -11,
    DULM_ERR_TRUNCATED = -12
};

/* ===== forward declarations ============================================= */
typedef struct DulmRegistry DulmRegistry;
typedef struct DulmScene DulmScene;
typedef struct DulmSceneStats DulmSceneStats;
typedef struct DulmBuffer DulmBuffer;
typedef struct DulmObject DulmObject;
typedef struct DulmSubcycle DulmSubcycle;
typedef struct DulmSubcycleList DulmSubcycleList;
typedef struct DulmCell DulmCell;
typedef struct DulmInputEvent DulmInputEvent;
typedef struct DulmBuilderDesc DulmBuilderDesc;
typedef struct DulmBuilderEntry DulmBuilderEntry;
typedef struct DulmFinalBuffer DulmFinalBuffer;

/* ===== cells, colours, unicode, glyphs ================================== */
/* A colour. */
typedef struct DulmRgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} DulmRgb;

/* Cell flag bits. CONTINUATION belongs to the cell alone; the others are the
 * grapheme flags copied from DulmGrapheme. */
enum {
    DULM_CELL_FLAG_CONTINUATION = 0x01,
    DULM_CELL_FLAG_COMBINING = 0x02,
    DULM_CELL_FLAG_EMOJI = 0x04,
    DULM_CELL_FLAG_SEQUENCE = 0x08,
    DULM_CELL_FLAG_INVALID = 0x10
};

/* One screen cell (40 bytes). `sym` is an interned glyph text (never owned by the
 * cell) or null, which readers treat as the empty text; read it through
 * dulm_cell_text / dulm_cell_text_len. The all-zero cell is a valid empty cell. */
struct DulmCell {
    const char *sym;
    int32_t sym_len;
    uint8_t width;     /* 1 or 2 for a glyph, 0 for a continuation or zero-width glyph */
    uint8_t flags;     /* DULM_CELL_FLAG_* */
    DulmRgb fg;
    DulmRgb bg;
    uint8_t custom_bg; /* 1 = bg is set, 0 = transparent */
    uint8_t custom_fg; /* 1 = fg is set, 0 = taken from below */
    uint8_t bold;
    uint8_t underline;
    uint8_t italic;
    uint8_t dim;
    DulmRgb q_fg;      /* quantised by the renderer */
    DulmRgb q_bg;
    uint8_t q_cached;  /* 1 = q_fg / q_bg are valid for the current colours */
};

/* One grapheme cluster of a UTF-8 text. */
typedef struct DulmGrapheme {
    int32_t start;           /* byte offset of the cluster */
    int32_t byte_len;        /* bytes of the cluster; 0 at the end of the text */
    int32_t first_len;       /* bytes of the first code point (1 when invalid) */
    uint32_t codepoint;      /* first code point; U+FFFD when invalid */
    int32_t codepoint_count; /* code points in the cluster */
    int32_t width;           /* display columns: 0, 1 or 2 */
    uint32_t flags;          /* DULM_CELL_FLAG_COMBINING | _EMOJI | _SEQUENCE | _INVALID */
} DulmGrapheme;

/* Code-point classes: fixed closed ranges, never the C library's tables. */
int dulm_codepoint_cell_width(uint32_t cp); /* 0, 1 or 2 */
int dulm_codepoint_is_box(uint32_t cp);
int dulm_codepoint_is_combining(uint32_t cp);
int dulm_codepoint_is_emoji(uint32_t cp);
int dulm_codepoint_is_wide(uint32_t cp);

/* UTF-8 decoders. dulm_utf8_decode: strict, bytes consumed (1-4) or 0, writes *cp
 * only on success. dulm_utf8_len: sequence length by NUL-terminated inspection.
 * dulm_utf8_decode_at: 1 = valid (*cp, *n); 0 with U+FFFD and n 1 = invalid byte;
 * 0 with cp 0 and n 0 = end of text. */
int dulm_utf8_decode(const char *s, int len, uint32_t *cp);
int dulm_utf8_len(const char *s);
int dulm_utf8_decode_at(const char *text, int len, int pos, uint32_t *cp, int *n);

/* Grapheme cluster starting at `pos`; returns its byte length, 0 at the end. */
int dulm_grapheme_next(const char *text, int len, int pos, DulmGrapheme *g);
/* Display columns of a NUL-terminated UTF-8 text (0 for null). */
int dulm_text_cell_count(const char *text);

/* Glyph interning. Interned texts are NUL-terminated and stay readable for the life
 * of the process; equal texts give the same pointer (until a shutdown retires the
 * list, after which new pointers are handed out). */
const char *dulm_symbol_intern_ascii(unsigned char ch); /* null for 0x80-0xFF */
const char *dulm_symbol_empty(void);
const char *dulm_symbol_intern(const char *bytes, int len); /* null when out of memory */
void dulm_symbol_intern_shutdown(void);

/* Cell operations. Every one accepts a null cell and then does nothing. */
void dulm_cell_set_char(DulmCell *cell, int ch);
void dulm_cell_init_char(DulmCell *cell, int ch, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set);
void dulm_cell_init_continuation(DulmCell *cell);
void dulm_cell_set_style(DulmCell *cell, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set);
int dulm_cell_set_grapheme(DulmCell *cell, const char *text, const DulmGrapheme *g);
int dulm_cell_set_utf8(DulmCell *cell, const char *bytes, int len);
int dulm_cell_width(const DulmCell *cell);
int dulm_cell_is_continuation(const DulmCell *cell);
const char *dulm_cell_text(const DulmCell *cell); /* never null */
int dulm_cell_text_len(const DulmCell *cell);

/* Text runs into row `y` of a width x height cell array from column `x`, at most
 * `max_cells` columns; a glyph that does not fit whole ends the run. Returns the
 * columns used. */
int dulm_cells_put_text(DulmCell *cells, int width, int height, int x, int y, int max_cells,
                        const char *text, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set);
int dulm_cells_put_text_n(DulmCell *cells, int width, int height, int x, int y, int max_cells,
                          const char *text, int text_len, DulmRgb fg, DulmRgb bg, int fg_set,
                          int bg_set);

/* ===== console input ==================================================== */
/* One keyboard event. `btn` and `code` hold the key value: the code point of a typed
 * character, the control character itself (1-31, 127), or the virtual-key code of a key
 * without a character; only `text` (empty for the last two) tells them apart. */
typedef struct DulmKeyEvent {
    int32_t btn;
    int32_t code;
    int32_t scancode;  /* always -1 */
    int32_t modifiers; /* always 0 */
    int32_t pressed;   /* always 1 */
    int32_t repeat;    /* always 0 */
    double timestamp;  /* input clock, seconds */
    int32_t has_event;
    char text[128];    /* NUL-terminated UTF-8 of a typed character */
} DulmKeyEvent;

/* Mouse event kinds. */
enum {
    DULM_MOUSE_PRESS = 1,
    DULM_MOUSE_RELEASE = 2,
    DULM_MOUSE_MOVE = 3,
    DULM_MOUSE_DRAG = 4,
    DULM_MOUSE_WHEEL_FORWARD = 5,
    DULM_MOUSE_WHEEL_BACK = 6,
    DULM_MOUSE_DOUBLE_CLICK = 7,
    DULM_MOUSE_HWHEEL_LEFT = 8,
    DULM_MOUSE_HWHEEL_RIGHT = 9
};

/* One mouse event; `col` and `row` are 1-based; `buttons_held` is the mask after it
 * (1 left, 2 second from left, 4 right, 8 third, 16 fourth). */
typedef struct DulmMouseEvent {
    int32_t event;
    int32_t btn;
    int32_t buttons_held;
    int32_t col;
    int32_t row;
    double timestamp;
    int32_t has_event;
} DulmMouseEvent;

/* One frame's input: pointers to the current key and mouse records. */
struct DulmInputEvent {
    int32_t term_x;
    int32_t term_y;
    DulmMouseEvent *mouse;
    DulmKeyEvent *keyboard;
    uint8_t consumed_keyboard;
    uint8_t consumed_mouse;
};

/* Starts the input thread unless it runs; empties both rings. */
void dulm_listen_input(void);
/* 0 when the thread does not run; otherwise stops and joins it and returns nonzero. */
int dulm_stop_input_listening(void);
/* Pops at most one key and one mouse event into the current records; copies the
 * snapshot record to out and returns out. */
DulmInputEvent *dulm_get_input_snapshot(DulmInputEvent *out);
/* Copies the snapshot record to out without popping. */
DulmInputEvent *dulm_peek_input_snapshot(DulmInputEvent *out);
/* The input clock, seconds. */
double dulm_input_now(void);
/* Push helpers; the caller holds the input lock. */
void dulm_input_push_char(uint32_t cp);
void dulm_input_push_key(int32_t code, const char *text);
void dulm_input_push_mouse(int32_t kind, int32_t btn, int32_t mask, int32_t col, int32_t row);

/* ===== builder registry and plug-in contract ============================ */
typedef void *(*DulmCreateFn)(void *reserved, DulmObject *obj);
typedef void (*DulmDestroyFn)(void *state);
typedef int (*DulmHandleInputFn)(DulmObject *obj, uint8_t active, uint8_t focused,
                                 DulmInputEvent *event);
typedef void (*DulmResizeFn)(DulmObject *obj, DulmBuffer *buf, int width, int height);
typedef void (*DulmLayoutFn)(DulmObject *obj, DulmBuffer *buf);
typedef void (*DulmGetScrollOffsetFn)(DulmObject *obj, int *x, int *y);
typedef void (*DulmGetViewportInsetsFn)(DulmObject *obj, int *left, int *top, int *right,
                                        int *bottom);
typedef void (*DulmGetContentSizeFn)(DulmObject *obj, int *width, int *height);
typedef DulmCell *(*DulmDrawFn)(DulmObject *obj, DulmBuffer *buf);

struct DulmBuilderDesc {
    uint32_t abi_version;
    uint32_t struct_size;
    const char *namespace_name;
    const char *builder_name;
    const char *version;
    const char *author;
    DulmCreateFn create;
    DulmDestroyFn destroy;
    DulmHandleInputFn handle_input;
    DulmResizeFn resize;
    DulmLayoutFn layout;
    DulmGetScrollOffsetFn get_scroll_offset;
    DulmGetViewportInsetsFn get_viewport_insets;
    DulmGetContentSizeFn get_content_size;
    DulmDrawFn draw;
    uint32_t cells_ownership;
};

struct DulmBuilderEntry {
    const DulmBuilderDesc *desc;
    char *namespace_name;
    char *builder_name;
    int32_t reserved0;
    uint64_t reserved1;
    uint32_t flags;
    uint32_t instances;
    int32_t id;
    int32_t removed;
};

int dulm_register_standart_builders(void);
DulmBuilderEntry *dulm_find_builder(const char *namespace_name, const char *builder_name);
int dulm_builder_retain(DulmBuilderEntry *entry);
int dulm_builder_release(DulmBuilderEntry *entry);
int dulm_builder_unregister(const char *namespace_name, const char *builder_name);

/* ===== scenes, buffer tree, objects, focus, geometry ==================== */
/* Layout parameters a container builder reads; the engine stores them. */
typedef struct DulmLayoutSlot {
    float grow;         /* 0.0 */
    float shrink;       /* 1.0 */
    int32_t basis;      /* -1: use the object's fraction */
    int32_t min_w;      /* 0 */
    int32_t min_h;      /* 0 */
    int32_t max_w;      /* -1: none */
    int32_t max_h;      /* -1: none */
    int32_t align_self; /* -1: the container's */
    int32_t grid_row;   /* 0 */
    int32_t grid_col;   /* 0 */
    int32_t row_span;   /* 1 */
    int32_t col_span;   /* 1 */
} DulmLayoutSlot;

/* An explicit rectangle relative to the parent's content origin. */
typedef struct DulmLayoutRect {
    int32_t active; /* 1: replaces the object's fractions */
    int32_t offset_left;
    int32_t offset_top;
    int32_t width;
    int32_t height;
} DulmLayoutRect;

/* One widget instance. The buffer's own copy is the object handle. */
struct DulmObject {
    int32_t uid;
    DulmBuilderEntry *builder;
    void *state;
    float width_mod;
    float height_mod;
    float margin_top_mod;
    float margin_left_mod;
};

/* One node of a scene's buffer tree, laid out as other native code reads it. The engine
 * keeps its own per-buffer state beside the record, not in it. */
struct DulmBuffer {
    DulmObject *object;
    DulmCell *pixels;
    int32_t pixels_owned;
    int32_t width;
    int32_t height;
    int32_t required_redraw;
    int32_t redraw_generation;
    int32_t margin_left;
    int32_t margin_top;
    int32_t parent_uid;
    int32_t z_index;
    int32_t flat_index;
    int32_t *children;
    int32_t children_count;
    int32_t children_capacity;
    DulmLayoutSlot layout_slot;
    DulmLayoutRect layout_rect;
};

/* A copy of a buffer record with object, pixels and the children fields zeroed. */
typedef struct DulmBuffer DulmBufferSnapshot;

struct DulmScene {
    DulmBuffer **buffers;
    /* Always null, with by_uid_capacity 0: no uid is read through the record. Find a
     * buffer by uid with dulm_find_buffer_by_uid (its scene: dulm_find_scene_of_uid), which
     * looks in the engine's own table (it follows the live buffers, not every uid ever
     * made). */
    DulmBuffer **buffers_by_uid;
    int32_t *roots;
    int32_t buffer_count;
    int32_t active;
    int32_t buffer_capacity;
    int32_t by_uid_capacity;
    int32_t root_count;
    int32_t root_capacity;
    int32_t current_focus;
    int32_t modal_uid;
    int32_t saved_focus;
    int32_t transaction_depth;
    int32_t changes_pending;
    uint64_t last_active_frame;
    uint64_t last_compacted_frame;
    uint64_t generation;
    uint64_t composited_generation;
};

struct DulmSceneStats {
    int32_t buffer_count;
    int32_t active;
    int32_t current_focus;
    uint64_t last_active_frame;
    uint64_t last_compacted_frame;
    uint64_t pixel_bytes;
    uint64_t approx_heap_bytes;
};

/* One object whose builder runs every frame. */
struct DulmSubcycle {
    DulmObject *object;
    DulmHandleInputFn handle_input;
    int32_t active;
};

/* The per-frame object list of one scene, found by name. */
struct DulmSubcycleList {
    char *scene_name;
    DulmSubcycle **entries;
    int32_t entry_count;
};

/* Scenes. */
int dulm_init_scene(const char *name);
void dulm_free_scene(const char *name);
void dulm_clear_scene(const char *name);
int dulm_select_scene(const char *name);
DulmScene *dulm_get_scene(const char *name);
char **dulm_get_scenes(void);
int dulm_scene_get_stats(const char *name, DulmSceneStats *stats);
uint64_t dulm_compact_scene_pixels(const char *name);
int dulm_compact_cold_scenes(uint64_t cold_frames, uint64_t min_pixel_bytes,
                             int keep_active_scene);
void dulm_scenes_cache_noop(void);

/* Buffer tree. dulm_init_buffer: 0, -3 null name/object or bad uid, -4 no scene or no
 * usable builder entry, -5 allocation, -6 the uid already has a buffer. */
int dulm_init_buffer(const char *scene_name, const DulmObject *object);
void dulm_free_buffer(const char *scene_name, int uid);
void dulm_clear_buffer(const char *scene_name, int uid);
int dulm_set_buffer_parent(const char *scene_name, int uid, int parent_uid);
int dulm_get_buffer_parent(const char *scene_name, int uid);
int dulm_set_buffer_z_index(const char *scene_name, int uid, int z_index);
int dulm_get_buffer_z_index(const char *scene_name, int uid);
int dulm_get_buffer_snapshot(const char *scene_name, int uid, DulmBufferSnapshot *snapshot);
int dulm_get_buffer_snapshot_by_uid(int uid, DulmBufferSnapshot *snapshot);
void dulm_buffer_mark_redraw_by_uid(int uid);
void dulm_buffer_mark_children_geometry_dirty_by_uid(int uid);

/* Focus, modal, transactions, per-frame lists. */
int dulm_scene_set_focus(const char *scene_name, int uid);
int dulm_scene_set_previous_focus(const char *scene_name);
void dulm_scene_focus_next(DulmScene *scene);
int dulm_scene_activate_modal(const char *scene_name, int uid);
int dulm_scene_deactivate_modal(const char *scene_name, int uid);
int dulm_scene_get_active_modal(const char *scene_name);
int dulm_scene_begin_transaction(const char *scene_name);
int dulm_scene_commit_transaction(const char *scene_name);
int dulm_subcycle_init(const char *scene_name, DulmObject *object);
void dulm_subcycle_free(const char *scene_name, int uid);
void dulm_subcycle_list_clear(DulmSubcycleList *list);
int dulm_subcycle_list_find(const char *scene_name);

/* Objects. */
int dulm_create_object(const char *namespace_name, const char *builder_name,
                       const char *scene_name, float width_mod, float height_mod,
                       float margin_top_mod, float margin_left_mod);
int dulm_object_create_ex(const char *namespace_name, const char *builder_name,
                          const char *scene_name, float width_mod, float height_mod,
                          float margin_top_mod, float margin_left_mod, int set_focus);
DulmObject dulm_objects_new_object(const char *namespace_name, const char *builder_name,
                                   const char *scene_name, float width_mod, float height_mod,
                                   float margin_top_mod, float margin_left_mod);
int dulm_get_object_snapshot_by_uid(int uid, DulmObject *object);
DulmObject *dulm_get_object_addr_by_uid(int uid);

/* Layout slots, rectangles and geometry. */
int dulm_get_buffer_layout_slot_by_uid(int uid, DulmLayoutSlot *slot);
int dulm_set_buffer_layout_slot_by_uid(int uid, const DulmLayoutSlot *slot);
int dulm_set_buffer_grid_placement_by_uid(int uid, int row, int col, int row_span,
                                          int col_span);
int dulm_set_buffer_layout_rect_by_uid(int uid, int offset_left, int offset_top, int width,
                                       int height);
int dulm_clear_buffer_layout_rect_by_uid(int uid);
/* Resolves size and position. A size change drops the cells and marks the buffer for
 * redraw, so no reader sees width × height cells of a smaller array. */
void dulm_resolve_geometry(DulmBuffer *buffer);
int dulm_buffer_get_screen_metrics_by_uid(int uid, int *origin_left, int *origin_top,
                                          int *visible_left, int *visible_top,
                                          int *visible_right, int *visible_bottom);
int dulm_buffer_get_screen_rect_by_uid(int uid, int *left, int *top, int *right, int *bottom);

/* Frees a live standalone block; any other address (0 included) is ignored. */
void dulm_free_object_ptr(void *addr);

/* Engine-internal helpers; callers hold the registry lock and pass trusted records. */
int dulm_zlist_insert(int32_t **list, int32_t *count, int32_t *capacity, DulmScene *scene,
                      int uid);
/* Inserts the uid into its parent's children (or the roots); the zlist status. */
int dulm_scene_link_child(DulmScene *scene, int parent_uid, int uid);
void dulm_scene_unlink_child(DulmScene *scene, int parent_uid, int uid);
DulmBuffer *dulm_find_buffer_by_uid(int uid);
DulmScene *dulm_find_scene_of_uid(int uid);
void dulm_buffer_mark_geometry_dirty(DulmScene *scene, int uid);
void dulm_scene_clear_buffers(DulmScene *scene);
uint64_t dulm_scene_drop_pixels(DulmScene *scene);

/* ===== standard builders and widget functions ===== */
/* Descriptor getters: each returns the address of its static descriptor, the same every time. */
const DulmBuilderDesc *dulm_text_builder(void);
const DulmBuilderDesc *dulm_clickable_text_builder(void);
const DulmBuilderDesc *dulm_box_builder(void);
const DulmBuilderDesc *dulm_badge_builder(void);
const DulmBuilderDesc *dulm_tag_builder(void);

/* Widget functions take the object handle (a buffer's object record) first. Setters return
 * DULM_OK, DULM_ERR_INVALID_ARGUMENT for a missing object or state, DULM_ERR_OUT_OF_MEMORY
 * when a string copy fails (the old text stays). Colour channels and bracket bytes keep their
 * low 8 bits; flags are stored as 0 or 1; a null text is stored as "". */

/* Text and ClickableText (which share text, colours and background). */
int dulm_text_set_text(DulmObject *obj, const char *text);
int dulm_text_set_fg(DulmObject *obj, int r, int g, int b);
int dulm_text_set_bg(DulmObject *obj, int r, int g, int b);
int dulm_text_clear_bg(DulmObject *obj);
int dulm_text_set_style(DulmObject *obj, int bold, int italic, int underlined, int dim);
void dulm_clickable_text_reset(DulmObject *obj);
/* The pending activation (0 or 1), cleared by the read. */
int dulm_clickable_text_take_pressed(DulmObject *obj);

/* Badge, Box and Tag: no redraw mark, the change shows through the next frame. */
int dulm_badge_box_tag_set_text(DulmObject *obj, const char *text);
int dulm_badge_box_set_colors(DulmObject *obj, int border_r, int border_g, int border_b,
                              int bg_r, int bg_g, int bg_b);
int dulm_tag_set_brackets(DulmObject *obj, int left, int right);
int dulm_tag_set_colors(DulmObject *obj, int fg_r, int fg_g, int fg_b, int bg_r, int bg_g,
                        int bg_b);

/* Container children (Row, Column, Grid, SplitPane, ScrollContainer, Dialog): a container's
 * children are its buffer's children. Only the container's uid is read. The add functions
 * return the new child's uid or a status (-3 a missing argument; creation statuses as they
 * are; a failed parenting frees the new child and returns its status, -8 for the dialog);
 * the others return the parenting status. Detaching makes the child a root buffer, whatever
 * its parent. */
int dulm_container_add_object(const char *scene_name, DulmObject *obj,
                              const char *namespace_name, const char *builder_name,
                              float width_mod, float height_mod);
int dulm_dialog_add_object(const char *scene_name, DulmObject *obj, const char *namespace_name,
                           const char *builder_name, float width_mod, float height_mod);
int dulm_scroll_container_add_object(const char *scene_name, DulmObject *obj,
                                     const char *namespace_name, const char *builder_name,
                                     float width_mod, float height_mod, float margin_top_mod,
                                     float margin_left_mod);
int dulm_container_attach_child(const char *scene_name, DulmObject *obj, int child_uid);
/* On success also lays the dialog's children out anew. */
int dulm_dialog_attach_child(const char *scene_name, DulmObject *obj, int child_uid);
int dulm_container_detach_child(const char *scene_name, DulmObject *obj, int child_uid);
/* As dulm_container_detach_child, except that a missing handle is -3. */
int dulm_scroll_container_detach_child(const char *scene_name, DulmObject *obj, int child_uid);

/* --- Buttons and indicators: Button, Checkbox, ProgressBar, Status, Divider --- */
const DulmBuilderDesc *dulm_button_builder(void);
const DulmBuilderDesc *dulm_checkbox_builder(void);
const DulmBuilderDesc *dulm_progressbar_builder(void);
const DulmBuilderDesc *dulm_status_builder(void);
const DulmBuilderDesc *dulm_divider_builder(void);

/* Button. Every setter and the reset mark the buffer for redraw. The label setter also
 * sets a TextArea's title (both states begin with that text and the cell store). */
int dulm_button_textarea_set_text(DulmObject *obj, const char *text);
/* Custom label and background colours; also turns the transparent background off. */
int dulm_button_set_colors(DulmObject *obj, int label_r, int label_g, int label_b, int bg_r,
                           int bg_g, int bg_b);
/* Shows or hides the frame; the colour is used for it from now on, also when hidden. */
int dulm_button_set_border(DulmObject *obj, int visible, int r, int g, int b);
int dulm_button_set_transparent_background(DulmObject *obj, int transparent);
void dulm_button_reset(DulmObject *obj);
/* The pending activation (0 or 1), cleared by the read. */
int dulm_button_take_pressed(DulmObject *obj);

/* Checkbox. Only the colour setter marks the buffer for redraw. The label setter also sets
 * a Dialog's title (both states begin with that text and the cell store). */
int dulm_checkbox_dialog_set_text(DulmObject *obj, const char *text);
int dulm_checkbox_set_checked(DulmObject *obj, int checked);
/* Flips the check and raises the changed flag, unless disabled. */
int dulm_checkbox_toggle(DulmObject *obj);
int dulm_checkbox_set_disabled(DulmObject *obj, int disabled);
int dulm_checkbox_set_colors(DulmObject *obj, int fg_r, int fg_g, int fg_b, int bg_r, int bg_g,
                             int bg_b);
int dulm_checkbox_get_checked(DulmObject *obj);
/* The changed flag (0 or 1), cleared by the read. */
int dulm_checkbox_take_changed(DulmObject *obj);

/* ProgressBar: no redraw mark. The value is stored within 0 ... 1 (NaN as 0). The fill and
 * empty symbols are bytes (0 draws a space). */
int dulm_progressbar_set_value(DulmObject *obj, float value);
float dulm_progressbar_get_value(DulmObject *obj);
int dulm_progressbar_set_style(DulmObject *obj, int fill, int empty, int fr, int fg, int fb,
                               int er, int eg, int eb);
void dulm_progressbar_show_percentage(DulmObject *obj, int show);

/* Status: no redraw mark. Levels 0 idle, 1 ok, 2 warn, 3 error; any other is
 * DULM_ERR_OUT_OF_RANGE. The palette is given ok, warn, error, idle. */
int dulm_status_set_text(DulmObject *obj, const char *text);
int dulm_status_set_level(DulmObject *obj, int level);
int dulm_status_set_palette(DulmObject *obj, int ok_r, int ok_g, int ok_b, int warn_r,
                            int warn_g, int warn_b, int err_r, int err_g, int err_b, int idle_r,
                            int idle_g, int idle_b);

/* Divider: no redraw mark. Orientation 1 is vertical, any other horizontal; the symbol is
 * the low byte of sym, 0 giving "-". */
int dulm_divider_set_orientation(DulmObject *obj, int orientation);
int dulm_divider_set_symbol(DulmObject *obj, int sym);
int dulm_divider_set_color(DulmObject *obj, int r, int g, int b);
/* --- Canvas --- */
/* A persistent cell grid. Drawing queues clipped cell writes (sym 0 draws " ", every cell
 * has both colour flags set) that the next draw applies onto the grid. The drawing functions
 * return 0, -3 for a missing object, state or address, the buffer lookup's -4 while the
 * canvas was never sized and has no buffer, -5 when the queue (or a copy) cannot grow, and
 * -7 for a position or sprite id out of range. Cells handed in (sprites, inserted grids) are
 * 40-byte DulmCell records whose glyph texts are read once, at the call, and interned. */
const DulmBuilderDesc *dulm_canvas_builder(void);
int dulm_canvas_set_pixel(DulmObject *obj, int x, int y, char sym, uint8_t fgr, uint8_t fgg,
                          uint8_t fgb, uint8_t bgr, uint8_t bgg, uint8_t bgb);
int dulm_canvas_draw_line(DulmObject *obj, int x0, int y0, int x1, int y1, char sym,
                          uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                          uint8_t bgb);
int dulm_canvas_draw_rect(DulmObject *obj, int x, int y, int w, int h, char sym, int filled,
                          uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                          uint8_t bgb);
/* An ellipse of horizontal radius 2 x radius and vertical radius radius; a write that
 * cannot be queued is skipped. */
int dulm_canvas_draw_circle(DulmObject *obj, int cx, int cy, int radius, char sym, int filled,
                            uint8_t fgr, uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg,
                            uint8_t bgb);
int dulm_canvas_draw_text(DulmObject *obj, int x, int y, const char *text, uint8_t fgr,
                          uint8_t fgg, uint8_t fgb, uint8_t bgr, uint8_t bgg, uint8_t bgb);
int dulm_canvas_draw_sprite(DulmObject *obj, int dst_x, int dst_y, int sprite_w, int sprite_h,
                            const DulmCell *cells);
/* Replaces the grid with a copy of `size` bytes (none for a null address or a size of 0 or
 * less) and drops the queue; the next draw keeps it only when it holds one cell per cell of
 * the canvas. -5 keeps the old grid and the queue. */
int dulm_canvas_insert_buffer(DulmObject *obj, const void *pixels, int size);
/* The new sprite's id (0, 1, 2 ... never reused), -3 or -5. */
int dulm_canvas_cache_sprite(DulmObject *obj, int sprite_w, int sprite_h, const DulmCell *cells);
void dulm_canvas_free_cached_sprite(DulmObject *obj, int sprite_id);
int dulm_canvas_draw_cached_sprite(DulmObject *obj, int sprite_id, int dst_x, int dst_y);
/* --- Choice, Menu, Input, TextArea and ListView --- */
const DulmBuilderDesc *dulm_choice_builder(void);
const DulmBuilderDesc *dulm_menu_builder(void);
const DulmBuilderDesc *dulm_input_builder(void);
const DulmBuilderDesc *dulm_textarea_builder(void);
const DulmBuilderDesc *dulm_listview_builder(void);

/* Lists of texts are copied; a failed copy (DULM_ERR_OUT_OF_MEMORY) keeps the old list with
 * its selection. A null entry is stored as "". */
/* Choice: count <= 0 or no array is refused (the old options stay). */
int dulm_choice_set_options(DulmObject *obj, const char **options, int count);
int dulm_choice_set_selected(DulmObject *obj, int index);
int dulm_choice_set_colors(DulmObject *obj, uint8_t fg_r, uint8_t fg_g, uint8_t fg_b,
                           uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t selected_fg_r,
                           uint8_t selected_fg_g, uint8_t selected_fg_b, uint8_t selected_bg_r,
                           uint8_t selected_bg_g, uint8_t selected_bg_b);
void dulm_choice_reset(DulmObject *obj);
/* The selection of a Choice or a Menu; -1 for a missing object or state. */
int dulm_choice_menu_get_selected(DulmObject *obj);
int dulm_choice_is_confirmed(DulmObject *obj);
/* The selection once confirmed, else -1. */
int dulm_choice_get_result(DulmObject *obj);

/* Menu: count 0 empties it; the selection is 0 after every successful call. */
int dulm_menu_set_items(DulmObject *obj, const char **items, int count);
int dulm_menu_set_title(DulmObject *obj, const char *title);
void dulm_menu_reset(DulmObject *obj);
/* The activated item (-1 for none), cleared by the read. */
int dulm_menu_take_activated(DulmObject *obj);

/* Input. Texts are refused with DULM_ERR_OUT_OF_MEMORY (the old one kept) when they cannot
 * be held; a null placeholder removes it. The texts returned belong to the widget and stay
 * valid until it next changes. */
int dulm_input_set_text(DulmObject *obj, const char *text);
int dulm_input_set_placeholder(DulmObject *obj, const char *text);
int dulm_input_set_colors(DulmObject *obj, uint8_t text_r, uint8_t text_g, uint8_t text_b,
                          uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r,
                          uint8_t border_g, uint8_t border_b);
int dulm_input_set_border(DulmObject *obj, int visible, uint8_t r, uint8_t g, uint8_t b);
void dulm_input_reset(DulmObject *obj);
void dulm_input_clear_submitted(DulmObject *obj);
int dulm_input_is_submitted(DulmObject *obj);
const char *dulm_input_get_text(DulmObject *obj);   /* "" when missing */
const char *dulm_input_get_result(DulmObject *obj); /* the text while submitted, else null */

/* TextArea. dulm_button_textarea_set_text sets its title (and a Button's label). */
int dulm_textarea_set_text(DulmObject *obj, const char *text);
int dulm_textarea_set_placeholder(DulmObject *obj, const char *text);
int dulm_textarea_set_readonly(DulmObject *obj, int readonly);
int dulm_text_area_set_colors(DulmObject *obj, uint8_t text_r, uint8_t text_g, uint8_t text_b,
                              uint8_t bg_r, uint8_t bg_g, uint8_t bg_b, uint8_t border_r,
                              uint8_t border_g, uint8_t border_b);
int dulm_button_textarea_set_text(DulmObject *obj, const char *text);
const char *dulm_textarea_get_text(DulmObject *obj); /* "" when missing */

/* ListView: a null array or a negative count is refused (the old items stay). */
int dulm_listview_set_items(DulmObject *obj, const char **items, int count);
int dulm_listview_set_selected(DulmObject *obj, int index);
int dulm_listview_set_title(DulmObject *obj, const char *title);
int dulm_listview_get_selected(DulmObject *obj);
/* The activated item (-1 for none), cleared by the read. */
int dulm_listview_take_activated(DulmObject *obj);
/* --- Row, Column and Grid --- */
/* Row and Column share one state and the stack's functions; Row lays its children out from
 * left to right, Column from top to bottom. The geometry setters (gap, padding, justify,
 * align) store negative sizes as 0, refuse justify and align outside 0..3 with
 * DULM_ERR_OUT_OF_RANGE, and lay the children out anew when a value changes. */
const DulmBuilderDesc *dulm_row_builder(void);
const DulmBuilderDesc *dulm_column_builder(void);
int dulm_stack_set_gap(DulmObject *obj, int gap);
int dulm_stack_set_padding(DulmObject *obj, int left, int top, int right, int bottom);
int dulm_stack_set_justify(DulmObject *obj, int justify);
int dulm_stack_set_align(DulmObject *obj, int align);
int dulm_stack_set_bg(DulmObject *obj, int r, int g, int b);
int dulm_stack_clear_bg(DulmObject *obj);

/* Grid. The track setters copy the tracks (a kind above 1 becomes 1, a value below 1
 * becomes 1); a null array or a count below 1 is DULM_ERR_OUT_OF_MEMORY and keeps the old
 * tracks. gap_x lies between columns, gap_y between rows. */
struct DulmGridTrack;
const DulmBuilderDesc *dulm_grid_builder(void);
int dulm_grid_set_columns(DulmObject *obj, const struct DulmGridTrack *tracks, int count);
int dulm_grid_set_rows(DulmObject *obj, const struct DulmGridTrack *tracks, int count);
int dulm_grid_set_gaps(DulmObject *obj, int gap_x, int gap_y);
int dulm_grid_set_padding(DulmObject *obj, int left, int top, int right, int bottom);
int dulm_grid_set_bg(DulmObject *obj, int r, int g, int b);
int dulm_grid_clear_bg(DulmObject *obj);
/* ----- SplitPane, ScrollContainer and Dialog ----- */
const DulmBuilderDesc *dulm_splitpane_builder(void);
const DulmBuilderDesc *dulm_scroll_container_builder(void);
const DulmBuilderDesc *dulm_dialog_builder(void);

/* A child placed at content cells of a ScrollContainer: the cells become fractions of the
 * container's content size (1 x 1 for an object of another builder), so that the child lands
 * exactly on them. The uid or a status, as dulm_scroll_container_add_object. */
int dulm_scroll_container_add_object_at(const char *scene_name, DulmObject *obj,
                                        const char *namespace_name, const char *builder_name,
                                        int content_x, int content_y, int content_w,
                                        int content_h);

/* SplitPane. Orientation 1 or 2 (else -7); a ratio is kept in 0..1 (NaN is 0), pixels and
 * minimums at least 0, the divider size at least 1. A change of any of them lays the pane's
 * children out anew. */
int dulm_splitpane_set_orientation(DulmObject *obj, int orientation);
int dulm_splitpane_set_split_ratio(DulmObject *obj, float ratio);
int dulm_splitpane_set_split_pixels(DulmObject *obj, int pixels);
int dulm_splitpane_set_divider_size(DulmObject *obj, int divider_size);
int dulm_splitpane_set_min_sizes(DulmObject *obj, int min_first, int min_second);
int dulm_splitpane_set_colors(DulmObject *obj, int divider_fg_r, int divider_fg_g,
                              int divider_fg_b, int divider_bg_r, int divider_bg_g,
                              int divider_bg_b, int bg_r, int bg_g, int bg_b);
int dulm_splitpane_clear_bg(DulmObject *obj);

/* ScrollContainer. The getters answer -1 (is_viewport 0) for an object of another builder or
 * without state; the insets are 1 while the frame is shown (or without state), else 0. The
 * offset is stored as given and clamped by the next draw. */
int dulm_scroll_container_is_viewport(DulmObject *obj);
int dulm_scroll_container_get_viewport_offset(DulmObject *obj, int *x, int *y);
int dulm_scroll_container_get_viewport_insets(DulmObject *obj, int *left, int *top, int *right,
                                              int *bottom);
int dulm_scroll_container_get_content_size(DulmObject *obj, int *width, int *height);
int dulm_scroll_container_get_offset_x(DulmObject *obj);
int dulm_scroll_container_get_offset_y(DulmObject *obj);
int dulm_scroll_container_get_content_width(DulmObject *obj);
int dulm_scroll_container_get_content_height(DulmObject *obj);
int dulm_scroll_container_set_content_size(DulmObject *obj, int content_w, int content_h);
int dulm_scroll_container_set_offset(DulmObject *obj, int offset_x, int offset_y);
int dulm_scroll_container_set_frame(DulmObject *obj, int frame);
int dulm_scroll_container_set_title(DulmObject *obj, const char *title);
/* The text colour also draws the bottom row and corners. */
int dulm_scroll_container_set_colors(DulmObject *obj, int border_r, int border_g, int border_b,
                                     int text_r, int text_g, int text_b, int border_bg_r,
                                     int border_bg_g, int border_bg_b, int body_bg_r,
                                     int body_bg_g, int body_bg_b);

/* Dialog. Activating raises the dialog to z-index 1000000 and makes it the scene's modal
 * (the focus is saved); deactivating ends the modal and leaves the z-index. The title
 * setter is shared with the Checkbox's label. */
int dulm_dialog_activate(const char *scene_name, DulmObject *obj);
int dulm_dialog_deactivate(const char *scene_name, DulmObject *obj);
int dulm_checkbox_dialog_set_text(DulmObject *obj, const char *text);
int dulm_dialog_set_body_size(DulmObject *obj, int width, int height);
int dulm_dialog_set_padding(DulmObject *obj, int left, int top, int right, int bottom);
int dulm_dialog_set_close_on_esc(DulmObject *obj, int enabled);
int dulm_dialog_set_close_on_backdrop(DulmObject *obj, int enabled);
int dulm_dialog_set_colors(DulmObject *obj, int backdrop_r, int backdrop_g, int backdrop_b,
                           int border_r, int border_g, int border_b, int body_r, int body_g,
                           int body_b);
/* The close request (0 or 1), cleared by the read; 0 for a missing object or state. */
int dulm_dialog_take_close_requested(DulmObject *obj);

/* --- content pass, mouse capture --- */
/* Brings a scene's cells up to date: 1 when any buffer was drawn (or the pass could not run
 * and the frame should composite what it has), else 0. resize is 1 after a console resize. */
int dulm_scene_build_content(DulmScene *scene, int resize);
/* Builds the buffer with that uid and, depth first, its children; sets *result to 1 when
 * any build drew. `visited` has one byte per buffer, indexed by its flat_index. */
void dulm_buffer_build_subtree(DulmScene *scene, int uid, int resize, uint8_t *visited,
                               int visited_size, int *result);
/* 1 when the builder's draw was called, 0 when the buffer needed nothing or cannot be drawn. */
int dulm_buffer_build_content(DulmBuffer *buffer, int resize);

/* The process-wide pointer capture: the uid that receives drags and the left release, or -1. */
int dulm_get_mouse_capture_uid(void);
/* 0, or DULM_ERR_INVALID_ARGUMENT for a uid of 0 or less. Replaces any holder. */
int dulm_mouse_capture_begin(int uid);
/* 0, or DULM_ERR_NOT_FOUND for a uid above 0 that does not hold the capture. A uid of 0 or
 * less always releases. */
int dulm_mouse_capture_end(int uid);

/* ===== frame loop and loop statistics =================================== */
typedef struct DulmLoopStats {
    uint64_t frame_counter;
    double batch_commit_ms;
    double cache_refresh_ms;
    double input_ms;
    double routing_ms;
    double buffer_ms;
    double composite_ms;
    double hit_map_ms;
    double compose_ms;
    double render_ms;
    double python_commit_ms;
    double total_ms;
    int32_t composite_skipped;
    int32_t composite_forced;
    int32_t traversal_cache_hit;
    int32_t traversal_cache_miss;
    int32_t size_changed;
    int32_t has_input;
    int32_t has_scene;
    int32_t has_subcycles;
} DulmLoopStats;

/* Empties the per-frame cache: the resolved scene and list, and the change record. */
void dulm_loop_reset_frame_cache(void);
/* One frame: window size, batch commit, focus, routing, per-frame pass, content pass,
 * composite and render (or only the hit map when nothing changed), statistics. */
void dulm_main_loop(void);
/* Copies the last frame's statistics while statistics are on (stats_mode 1 to 3), else
 * zeros; a null pointer does nothing. */
void dulm_get_core_loop_stats(DulmLoopStats *out);
/* The frame clock, seconds. */
double dulm_loop_now(void);
/* Microseconds of a monotonic clock. */
int64_t dulm_time_now_us(void);
/* The console window size; 80 and 24 for what cannot be read or is not positive. */
void dulm_get_terminal_size(int *width, int *height);
/* 1 when the scene must be composited: null scene, composited generation 0 or stale, or a
 * buffer waiting for a redraw, for its geometry or for its cells. A buffer whose geometry
 * resolved to zero cells and that waits for nothing does not count. */
int dulm_scene_needs_composite(DulmScene *scene);

/* --- input routing --- */
/* Most targets one mouse event is offered to. */
#define DULM_INPUT_MAX_TARGETS 64

/* The mouse event's target chain into uids[0 .. capacity): the capture alone for a drag or
 * a left release while a capture is held, else the hit uid, the scroll uid and each
 * enclosing scrollable ancestor, innermost first, without duplicates. Returns the count.
 * Clears a capture that names no buffer of the scene. */
int dulm_input_collect_targets(DulmScene *scene, const DulmMouseEvent *mouse, int hit_uid,
                               int scroll_uid, int32_t *uids, int capacity);
/* Offers the frame's mouse event along its target chain until a handler consumes it;
 * 1 when some handler reported a change. A left release ends the capture. */
int dulm_input_dispatch(DulmScene *scene, DulmInputEvent *routing, int hit_uid, int scroll_uid);

/* ===== renderer policy and terminal ===================================== */
typedef struct DulmRenderPolicy {
    int32_t mode; /* 1 unicode, 2 ASCII */
    int32_t use_rep;
    int32_t box_ok;
    int32_t wide_ok;
    int32_t combining_ok;
    int32_t emoji_ok;
    int32_t ascii_fallback;
} DulmRenderPolicy;

typedef struct DulmTerminalConfig {
    int32_t config_ready;
    int32_t encoding;    /* 0 auto, 1 UTF-8, 2 ASCII */
    int32_t probe_mode;  /* 0 none, 1 basic, 2 full */
    int32_t enable_vt;
    int32_t ascii_fallback;
    int32_t restore_on_exit;
} DulmTerminalConfig;

typedef struct DulmTerminalInfo {
    int32_t prepared;
    int32_t restored;
    int32_t requested_encoding;
    int32_t active_encoding;
    int32_t stdout_is_tty;
    int32_t stdin_is_tty;
    int32_t vt_enabled;
    int32_t unicode_output;
    int32_t unicode_input;
    char output_codepage_name[32];
    int32_t stdin_mode_saved;
    int32_t stdout_mode_saved;
    uint32_t input_cp;
    uint32_t output_cp;
    uint32_t stdin_mode;
    uint32_t stdout_mode;
} DulmTerminalInfo;

typedef struct DulmTerminalProbe {
    int32_t vt_enabled;
    int32_t cursor_report_ok;
    int32_t width_ok_latin;
    int32_t width_ok_cyrillic;
    int32_t width_ok_box;
    int32_t width_ok_cjk;
    int32_t width_ok_combining;
    int32_t width_ok_emoji;
    int32_t rep_supported;
    int32_t rep_faster;
    uint32_t literal_us;
    uint32_t rep_us;
} DulmTerminalProbe;

/* Probe limits. */
#define DULM_PROBE_REPLY_TIMEOUT_MS 120 /* time for one cursor-position report */
#define DULM_PROBE_REPLY_MAX_CHARS 64   /* characters collected for one report */
#define DULM_PROBE_POLL_MS 10           /* longest slice of the report reader */
#define DULM_REP_PROBE_COUNT 96         /* characters drawn by each timing probe */
#define DULM_REP_TIMING_ROUNDS 4
#define DULM_REP_MIN_GAIN_US 800
#define DULM_REP_MAX_RATIO_PERCENT 97

/* Configuration. Every reader and setter fills the defaults first. Setters return 0, or
 * DULM_ERR_INVALID_ARGUMENT for a value above 2 (nothing changed); once the engine is
 * initialised a new encoding or probe mode refreshes the whole profile, a new fallback
 * selects and installs the policy again. */
void dulm_terminal_config_ensure_defaults(void);
int dulm_terminal_config_get_encoding(void);
int dulm_terminal_config_get_probe_mode(void);
int dulm_terminal_config_set_encoding(uint32_t mode);
int dulm_terminal_config_set_probe_mode(uint32_t mode);
int dulm_terminal_config_set_ascii_fallback(int enabled);

/* Resets the information, the probe results and the policy (the configuration only fills
 * its defaults). A console state saved by a preparation and not yet restored is kept, so
 * the restore at shutdown still finds it. */
void dulm_terminal_init_registry_defaults(void);
/* Detects the terminals, saves the console state once, switches VT output on, selects the
 * code pages, makes standard output unbuffered. Returns 0. */
int dulm_terminal_prepare(void);
/* Asks the terminal through cursor-position reports what it can show. 0, or
 * DULM_ERR_UNAVAILABLE when the input mode cannot be switched or the terminal does not
 * answer. Console input reads of the input thread pause meanwhile. */
int dulm_terminal_probe(void);
/* Fills the registry's policy from the configuration and the probe results. Returns 0. */
int dulm_terminal_select_policy(void);
/* Prepare, probe, select, install the policy in the renderer, invalidate it. Returns 0. */
int dulm_terminal_refresh_profile(void);
/* Puts the saved console state back, once per preparation (when restore_on_exit is set). */
void dulm_terminal_restore(void);
/* Copies the whole information record to out and returns out (null for null). */
DulmTerminalInfo *dulm_terminal_get_info(DulmTerminalInfo *out);

/* The probe's steps, on the console in use. */
/* Microseconds of the console's clock. */
uint64_t dulm_terminal_now_us(void);
/* Reads one cursor-position report within limit_ms: 1 with *row and *col, else 0. Every
 * record read meanwhile is consumed. */
int dulm_terminal_read_cursor_report(uint32_t limit_ms, int *row, int *col);
/* Draws the text on the last line and asks where the cursor went: 1 when the terminal
 * reports column width + 1. */
int dulm_terminal_probe_width(const char *text, int width);
/* Times drawing 96 cells literally (use_rep 0) or with REP: 1 with *out_us, else 0. */
int dulm_terminal_time_repeat(int use_rep, uint32_t *out_us);

/* ===== command streams, batch queue ===================================== */
/* A command stream is records laid back to back: a 5-byte header (opcode, then the
 * little-endian payload length, the header not counted) and a packed little-endian
 * payload. Readers copy fields out with memcpy; nothing is aligned. */
typedef struct __attribute__((packed)) DulmCommandRecord {
    uint8_t opcode;
    uint32_t length;
} DulmCommandRecord;

/* Record opcodes. Every value not listed is unassigned: such a record is skipped and
 * counted. */
enum {
    DULM_CMD_NOP = 0, /* read and skipped like any unassigned opcode */
    DULM_CMD_SCENE_INIT = 1,
    DULM_CMD_SCENE_FREE = 2,
    DULM_CMD_SCENE_CLEAR = 3,
    DULM_CMD_SCENE_SELECT = 4,
    DULM_CMD_SCENE_FOCUS_SET = 5,
    DULM_CMD_SCENE_FOCUS_PREVIOUS = 6,
    DULM_CMD_SCENE_MODAL_ACTIVATE = 7,
    DULM_CMD_SCENE_MODAL_DEACTIVATE = 8,
    DULM_CMD_SCENE_TRANSACTION_BEGIN = 9,
    DULM_CMD_OBJECT_CREATE = 10,
    DULM_CMD_OBJECT_CREATE_EX = 11,
    DULM_CMD_SCENE_TRANSACTION_COMMIT = 12,
    DULM_CMD_PROGRESSBAR_SET_VALUE = 20,
    DULM_CMD_PROGRESSBAR_SET_STYLE = 21,
    DULM_CMD_PROGRESSBAR_SHOW_PERCENTAGE = 22,
    DULM_CMD_BUFFER_CLEAR = 30,
    DULM_CMD_BUFFER_FREE = 31,
    DULM_CMD_BUFFER_SET_PARENT = 32,
    DULM_CMD_BUFFER_SET_Z_INDEX = 33,
    DULM_CMD_BUFFER_MARK_REDRAW = 34,
    DULM_CMD_BUFFER_MARK_CHILDREN_GEOMETRY_DIRTY = 35,
    DULM_CMD_BUFFER_SET_LAYOUT_SLOT = 36,
    DULM_CMD_BUFFER_SET_LAYOUT_RECT = 37,
    DULM_CMD_BUFFER_CLEAR_LAYOUT_RECT = 38,
    DULM_CMD_BUFFER_SET_GRID_PLACEMENT = 39,
    DULM_CMD_TEXT_SET_TEXT = 40,
    DULM_CMD_TEXT_SET_FOREGROUND = 41,
    DULM_CMD_TEXT_SET_BACKGROUND = 42,
    DULM_CMD_TEXT_CLEAR_BACKGROUND = 43,
    DULM_CMD_CLICKABLE_TEXT_SET_TEXT = 44,
    DULM_CMD_CLICKABLE_TEXT_SET_LABEL = 45,
    DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND = 46,
    DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND = 47,
    DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND = 48,
    DULM_CMD_CLICKABLE_TEXT_RESET = 49,
    DULM_CMD_BOX_SET_TITLE = 50,
    DULM_CMD_BOX_SET_COLORS = 51,
    DULM_CMD_BADGE_SET_TEXT = 52,
    DULM_CMD_BADGE_SET_COLORS = 53,
    DULM_CMD_BUTTON_SET_LABEL = 54,
    DULM_CMD_BUTTON_RESET = 55,
    DULM_CMD_TAG_SET_TEXT = 56,
    DULM_CMD_TAG_SET_BRACKETS = 57,
    DULM_CMD_TAG_SET_COLORS = 58,
    DULM_CMD_STATUS_SET_TEXT = 59,
    DULM_CMD_STATUS_SET_LEVEL = 60,
    DULM_CMD_STATUS_SET_PALETTE = 61,
    DULM_CMD_DIVIDER_SET_ORIENTATION = 62,
    DULM_CMD_DIVIDER_SET_SYMBOL = 63,
    DULM_CMD_DIVIDER_SET_COLOR = 64,
    DULM_CMD_CHECKBOX_SET_LABEL = 65,
    DULM_CMD_CHECKBOX_SET_CHECKED = 66,
    DULM_CMD_CHECKBOX_TOGGLE = 67,
    DULM_CMD_CHECKBOX_SET_DISABLED = 68,
    DULM_CMD_INPUT_SET_PLACEHOLDER = 69,
    DULM_CMD_INPUT_RESET = 70,
    DULM_CMD_CANVAS_SET_PIXEL = 71,
    DULM_CMD_CANVAS_INSERT_BUFFER = 72,
    DULM_CMD_CANVAS_DRAW_LINE = 73,
    DULM_CMD_CANVAS_DRAW_RECT = 74,
    DULM_CMD_CANVAS_DRAW_CIRCLE = 75,
    DULM_CMD_CANVAS_DRAW_TEXT = 76,
    DULM_CMD_CANVAS_DRAW_SPRITE = 77,
    DULM_CMD_CANVAS_FREE_CACHED_SPRITE = 78,
    DULM_CMD_CANVAS_DRAW_CACHED_SPRITE = 79,
    DULM_CMD_MENU_SET_TITLE = 80,
    DULM_CMD_MENU_SET_ITEMS = 81,
    DULM_CMD_MENU_RESET = 82,
    DULM_CMD_CHOICE_SET_OPTIONS = 83,
    DULM_CMD_CHOICE_RESET = 84,
    DULM_CMD_LIST_VIEW_SET_TITLE = 85,
    DULM_CMD_LIST_VIEW_SET_ITEMS = 86,
    DULM_CMD_LIST_VIEW_SET_SELECTED = 87,
    DULM_CMD_TEXT_AREA_SET_TITLE = 88,
    DULM_CMD_TEXT_AREA_SET_TEXT = 89,
    DULM_CMD_TEXT_AREA_SET_PLACEHOLDER = 90,
    DULM_CMD_TEXT_AREA_SET_READ_ONLY = 91,
    DULM_CMD_SCROLL_CONTAINER_SET_TITLE = 92,
    DULM_CMD_SCROLL_CONTAINER_SET_CONTENT_SIZE = 93,
    DULM_CMD_SCROLL_CONTAINER_SET_OFFSET = 94,
    DULM_CMD_SCROLL_CONTAINER_ATTACH_CHILD = 95,
    DULM_CMD_SCROLL_CONTAINER_DETACH_CHILD = 96,
    DULM_CMD_STACK_ATTACH_CHILD = 100,
    DULM_CMD_STACK_DETACH_CHILD = 101,
    DULM_CMD_STACK_SET_GAP = 102,
    DULM_CMD_STACK_SET_PADDING = 103,
    DULM_CMD_STACK_SET_JUSTIFY = 104,
    DULM_CMD_STACK_SET_ALIGN = 105,
    DULM_CMD_STACK_SET_BACKGROUND = 106,
    DULM_CMD_STACK_CLEAR_BACKGROUND = 107,
    DULM_CMD_SPLIT_PANE_ATTACH_CHILD = 110,
    DULM_CMD_SPLIT_PANE_DETACH_CHILD = 111,
    DULM_CMD_SPLIT_PANE_SET_ORIENTATION = 112,
    DULM_CMD_SPLIT_PANE_SET_SPLIT_RATIO = 113,
    DULM_CMD_SPLIT_PANE_SET_SPLIT_PIXELS = 114,
    DULM_CMD_SPLIT_PANE_SET_DIVIDER_SIZE = 115,
    DULM_CMD_SPLIT_PANE_SET_MIN_SIZES = 116,
    DULM_CMD_SPLIT_PANE_SET_COLORS = 117,
    DULM_CMD_SPLIT_PANE_CLEAR_BACKGROUND = 118,
    DULM_CMD_GRID_ATTACH_CHILD = 120,
    DULM_CMD_GRID_DETACH_CHILD = 121,
    DULM_CMD_GRID_SET_COLUMNS = 122,
    DULM_CMD_GRID_SET_ROWS = 123,
    DULM_CMD_GRID_SET_PADDING = 124,
    DULM_CMD_GRID_SET_GAPS = 125,
    DULM_CMD_GRID_SET_BACKGROUND = 126,
    DULM_CMD_GRID_CLEAR_BACKGROUND = 127,
    DULM_CMD_DIALOG_ATTACH_CHILD = 130,
    DULM_CMD_DIALOG_DETACH_CHILD = 131,
    DULM_CMD_DIALOG_SET_TITLE = 132,
    DULM_CMD_DIALOG_SET_BODY_SIZE = 133,
    DULM_CMD_DIALOG_SET_PADDING = 134,
    DULM_CMD_DIALOG_SET_CLOSE_ON_ESC = 135,
    DULM_CMD_DIALOG_SET_CLOSE_ON_BACKDROP = 136,
    DULM_CMD_DIALOG_SET_COLORS = 137,
    DULM_CMD_DIALOG_ACTIVATE = 138,
    DULM_CMD_DIALOG_DEACTIVATE = 139,
    DULM_CMD_STRING_TABLE = 255
};

/* One grid column or row: kind 0 fixed (`value` cells), 1 weight (`value` is the share
 * of the free space). */
typedef struct DulmGridTrack {
    uint32_t kind;
    int32_t value;
} DulmGridTrack;

/* Applies the records of the `len` bytes at `data` in order. Returns the number of
 * records taken (applied or skipped), 0 when `len` < 5, or DULM_ERR_TRUNCATED as soon
 * as a record's payload runs past `len` (earlier records keep their effect). */
int dulm_execute_command_buffer(const void *data, size_t len);
/* Splits "namespace:name". Returns an owned copy of the namespace ("dulm" when there is
 * no usable colon) and points *name into `key_text`; null for null arguments or no memory. */
char *dulm_split_builder_spec(const char *key_text, const char **name);

/* Commit handler of the batch queue: a result >= 0 is a success, negative a failure. */
typedef int (*DulmBatchHandler)(const void *data, size_t size, void *user);
/* Callback of the outgoing event queue; `buf` is valid only during the call. */
typedef void (*DulmEventCallback)(const void *buf, size_t total, void *user);

/* The executor as a commit handler (`user` is ignored), and its installer. */
int dulm_command_buffer_batch_executor(const void *data, size_t size, void *user);
void dulm_command_buffer_register_batch_executor(void);

/* Batch queue. enqueue: 0 for size 0, -3 for null data, -5 out of memory, 1 queued. */
int dulm_batch_enqueue(const void *data, size_t size);
void dulm_batch_clear_pending(void);
void dulm_batch_global_commit(void);
void dulm_batch_set_commit_handler(DulmBatchHandler handler, void *user);

/* Event queue. */
void dulm_event_clear_pending(void);
void dulm_event_commit_python(void);

/* ===== registry and lifecycle =========================================== */
struct DulmRegistry {
    DulmScene **scenes;
    int32_t scene_count;
    int32_t scene_capacity;
    char **scene_names;
    DulmSubcycleList **subcycle_lists;
    int32_t subcycle_list_count;
    int32_t subcycle_list_capacity;
    DulmBuilderEntry **builders;
    int32_t builder_count;
    int32_t builder_capacity;
    int32_t builder_generation;
    char *current_scene_name;
    uint64_t frame_counter;
    int32_t next_uid;
    int32_t term_width;
    int32_t term_height;
    int32_t last_height;
    int32_t last_width;
    uint32_t stats_mode;
    DulmTerminalConfig terminal_config;
    DulmTerminalInfo terminal_info;
    DulmTerminalProbe terminal_probe;
    DulmRenderPolicy render_policy;
    int32_t initialized;
    int64_t counter_frequency;
    int32_t content_changed;
    int32_t changed_count;
    DulmLoopStats loop_stats;
    char *cached_scene_name;
    DulmScene *cached_scene;
    DulmSubcycleList *cached_subcycles;
    int32_t resize_happened;
    int32_t changed_uids[64];
};

extern DulmRegistry dulm_registry;
extern DulmRecursiveLock dulm_registry_lock;

int dulm_init(void);
int dulm_init_registry(void);
int dulm_shutdown(void);
int dulm_destroy_registry(void);
void *dulm_realloc_checked(void *ptr, size_t size);

/* ===== cell helpers, glyph output policy, colours ======================= */

/* The look of a run, and the pen: the console's attributes as last set (12 bytes).
 * Colours are the quantised ones; a colour whose `*_on` is 0 does not matter. */
typedef struct DulmSgrStyle {
    DulmRgb fg;
    DulmRgb bg;
    uint8_t bg_on;
    uint8_t fg_on;
    uint8_t bold;
    uint8_t underline;
    uint8_t italic;
    uint8_t dim;
} DulmSgrStyle;

/* Free bytes dulm_sgr_emit may need at the write position. */
#define DULM_SGR_MAX_BYTES 64

/* Fills the RGB565 colour LUT (and the 256-colour palette) once; later calls do
 * nothing. The style key and the SGR emission call it when needed. */
void dulm_color_lut_build(void);
/* The diff key of a cell's look: attributes, set flags and the console colour code
 * of `fg` and `bg` (low 44 bits). 0 for a null cell. */
uint64_t dulm_cell_style_key(const DulmCell *cell);
/* Appends at out + *pos the one SGR sequence (if any) that turns `pen` into `style`,
 * advances *pos and updates the pen. With *pen_valid 0 the sequence starts with the
 * reset parameter and *pen_valid becomes 1. Needs DULM_SGR_MAX_BYTES free bytes. */
void dulm_sgr_emit(char *out, size_t *pos, const DulmSgrStyle *style, DulmSgrStyle *pen,
                   int *pen_valid);

/* The bytes to send for a cell's glyph under the installed render policy, written
 * to dst (at most dst_size bytes; the renderer passes 1,024). Returns the count;
 * 0 means the cell produces no output (a continuation, an empty text, a suppressed
 * combining mark). Control code points after the first one are never sent: the text
 * is cut before them. */
int dulm_cell_output_glyph(const DulmCell *cell, char *dst, int dst_size);

/* ===== content pass, compositor, hit map, renderer ====================== */
/* (compositor and renderer) */

/* --- compositor, hit map --- */
/* The compositor paints the scene onto one final buffer of term_width columns by
 * term_height - 1 rows (at least 1; the last console row is never painted), or 0 x 0 when
 * the terminal width or height is below 1. Its state belongs to the thread that drives the
 * frames; callers hold the registry lock or make sure no frame runs meanwhile. */

/* The full composite: always returns the compositor's final buffer, whose cells are null
 * after an allocation failure. A null scene gives a blank screen. The final buffer keeps
 * row flags (rows_tracked): a screen already shown gets flags only on rows that changed. */
DulmFinalBuffer *dulm_composite_scene(DulmScene *scene);
/* Repaints only the screen area of one changed buffer (its rows flagged and marked dirty
 * for the renderer), giving the same final buffer as a full composite; composites in full
 * whenever the final buffer does not hold this scene's picture already (another scene or
 * size, a structure change since, pending changes). Correct only when nothing but this
 * buffer's cells changed since the last composite of the scene. */
DulmFinalBuffer *dulm_composite_buffer_partial(DulmScene *scene, DulmBuffer *buffer);
/* 1 when the last draw order came from the cache. */
int dulm_compositor_get_last_traversal_cache_hit(void);
/* Builds (or takes from the cache) the draw order: number of uids, 0 for a null or empty
 * scene, -1 when an array cannot be allocated. */
int dulm_build_traversal(DulmScene *scene);
/* Appends the uid's subtree to the draw order, pre-order, children in stacking order. */
void dulm_traversal_visit(DulmScene *scene, int uid, int *count);
/* The fast path for a scene that is one opaque buffer: 1 when it produced the frame. */
int dulm_composite_single_buffer(DulmScene *scene, int screen_width, int screen_height,
                                 int order_length);
/* 1 when the blank row exists for the width (or the width is 0 or less), 0 on failure. */
int dulm_blank_row_ensure(int width);
/* Fills [x0, x1) x [y0, y1), clipped to the screen, with blank cells. */
void dulm_composite_fill_blank(int x0, int y0, int x1, int y1, int screen_width,
                               int screen_height);
/* Wide glyphs cut by clipping: a lone continuation becomes " ", a lone lead "?". */
void dulm_repair_wide_cells(DulmCell *cells, int row_width, int first_row, int end_row);
/* 1 when every cell has both colours and either a text or is a continuation. */
int dulm_buffer_cells_opaque(const DulmBuffer *buffer);

/* One screen cell of the hit map. */
typedef struct DulmHitCell {
    int32_t uid;        /* topmost object claiming the cell, 0 for none */
    int32_t scroll_uid; /* the scrolling object that takes scroll input there, 0 for none */
    int32_t index;      /* y * width + x once claimed, -1 while empty */
} DulmHitCell;

typedef struct DulmHitMap {
    DulmHitCell *cells; /* row-major, width * height when built */
    int32_t width;
    int32_t height;
    int32_t cell_count;
    int32_t cell_capacity;
    int32_t *owner;     /* the same uid per cell, 0 for none */
    int32_t owner_capacity;
} DulmHitMap;

/* Rebuilds the hit map when it is stale for the scene; unchanged for a null scene. */
DulmHitMap *dulm_hit_map_build(DulmScene *scene);
DulmHitMap *dulm_get_hit_map(void);
/* 1 when the next build must rebuild for that scene; 0 for a null scene. */
int dulm_hit_map_is_stale(DulmScene *scene);
/* Marks the hit map stale; safe from any thread. */
void dulm_compositor_mark_hit_map_dirty(void);
/* Sizes and resets the map: 0, or DULM_ERR_OUT_OF_MEMORY after a message. */
int dulm_hit_map_ensure(int width, int height);

/* --- renderer --- */
/* A composited screen handed to the renderer. The first four fields are the record
 * every producer fills; the last two let a producer that keeps one final buffer
 * across frames (the compositor) spare the renderer rows nothing wrote to.
 *
 * Row tracking: when `rows_tracked` is 1 and `row_dirty` holds `height` flags, the
 * producer sets row_dirty[y] to 1 for every row y whose cells it wrote since this
 * buffer was last rendered (dulm_final_buffer_mark_rows does it with clamping). The
 * renderer then keys and hashes only those rows (plus rows marked through
 * dulm_renderer_mark_rows_dirty), provided this same buffer, with the same cell
 * array, was the last one rendered; otherwise it keys every row. Output and
 * statistics are the same as when keying every row. The renderer clears the flags
 * after each render. A zero-filled tail (rows_tracked 0, row_dirty null) keys every
 * row, so plain {cells, width, height, full_redraw} producers need do nothing. */
struct DulmFinalBuffer {
    DulmCell *cells;      /* width * height cells, row-major, or null */
    int32_t width;
    int32_t height;
    int32_t full_redraw;  /* 1 = redraw every row; the renderer clears it */
    int32_t rows_tracked; /* 1 = row_dirty is kept up to date by the producer */
    uint8_t *row_dirty;   /* height flags, owned by the producer, or null */
};

/* Figures of the last render. */
typedef struct DulmRendererStats {
    int32_t frame_width;
    int32_t frame_height;
    int32_t full_redraw;    /* the render redrew every row */
    int32_t tty_mode;       /* standard output is a terminal */
    int32_t invalidated;    /* the render started with the invalidate flag set */
    int32_t front_resized;  /* the front frame was replaced for a new size */
    int32_t hashes_resized; /* the row hash arrays were replaced */
    int32_t front_width;
    int32_t front_height;
    int32_t hash_rows;      /* capacity of the row hash arrays */
    int32_t rows_total;
    int32_t rows_hashed;    /* frame height unless a full redraw, else 0 */
    int32_t rows_changed;   /* dirty rows, redrawn */
    int32_t rows_skipped;   /* rows whose hash did not change */
    int32_t rows_quantised; /* dirty rows in which a cell's colours were quantised */
    uint64_t cells_total;
    uint64_t cells_changed; /* cells covered by emitted runs */
    uint64_t cells_quantised;
    int32_t runs;
    int32_t cursor_moves;
    int32_t sgr_changes;
    int32_t rep_uses;
    uint64_t rep_cells;
    uint64_t bytes_written; /* bytes the console accepted for the render */
} DulmRendererStats;

/* Called once per row, rendered or not, after that row's output was produced. */
typedef void (*DulmRenderRowFn)(DulmFinalBuffer *buffer, int row, void *user);

/* Writes what changed in `buffer` since the last render to the console. Returns the
 * buffer, or null when nothing was rendered (null buffer, no cells, a size of 0 or
 * less, an allocation failure). */
DulmFinalBuffer *dulm_render_streaming(DulmFinalBuffer *buffer, DulmRenderRowFn row_cb,
                                       void *user);
uint64_t dulm_renderer_get_last_frame_bytes(void);
void dulm_renderer_get_last_stats(DulmRendererStats *out);
/* The next render redraws every row. */
void dulm_renderer_invalidate_all(void);
/* Rows y0 to y1 - 1 (clamped) are redrawn by the next render where their cells
 * differ; before the first render this invalidates instead. */
void dulm_renderer_mark_rows_dirty(int y0, int y1);
/* Copies the policy and invalidates; a null pointer does nothing. */
void dulm_renderer_set_policy(const DulmRenderPolicy *policy);
/* Writes out[0 .. *pos) to the console, adds what was accepted to the byte counter
 * and sets *pos to 0. Output that is lost makes the next render a full redraw. */
void dulm_renderer_flush(char *out, size_t *pos);
/* Decimal digits of `value`, no leading zeros, no NUL; returns the count (1-10). */
int dulm_format_uint(char *dst, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* DULM_H */
