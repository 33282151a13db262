/* dulm engine: the chief public header.
 *
 * Status codes, every shared record with its fixed field order, and every engine
 * function, with C linkage. Other native code (the Python module, plug-in builders,
 * black-box tests) includes only this header.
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
/* (text model) */
void dulm_symbol_intern_shutdown(void);

/* ===== console input ==================================================== */
/* (console input) */
int dulm_listen_input(void);
void dulm_stop_input_listening(void);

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
/* Validates one descriptor and appends its entry; the step that the standard
 * registration runs for each descriptor, open to plug-ins and tests. */
int dulm_register_builder(const DulmBuilderDesc *desc);

/* ===== scenes, buffer tree, objects, focus, geometry ==================== */
/* (scene model) */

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

void dulm_loop_reset_frame_cache(void);
void dulm_main_loop(void);
void dulm_get_core_loop_stats(DulmLoopStats *out);
double dulm_loop_now(void);
int64_t dulm_time_now_us(void);
void dulm_get_terminal_size(int *width, int *height);
int dulm_scene_needs_composite(DulmScene *scene);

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

void dulm_terminal_init_registry_defaults(void);
void dulm_terminal_refresh_profile(void);
void dulm_terminal_restore(void);

/* ===== command streams, batch queue ===================================== */
void dulm_command_buffer_register_batch_executor(void);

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

/* Enter and leave the re-entrant registry lock (what the module's dulm_lock() and
 * dulm_unlock() reach). */
void dulm_registry_enter(void);
void dulm_registry_leave(void);

/* ===== cell helpers, glyph output policy, colours ======================= */
/* (renderer) */

/* ===== content pass, compositor, hit map, renderer ====================== */
/* (compositor and renderer) */

#ifdef __cplusplus
}
#endif

#endif /* DULM_H */
