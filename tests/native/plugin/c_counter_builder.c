/* A plug-in builder written in C, filed quiet as its traits promise: a counter whose setter
 * changes its own state and notes it through the C calls of dulm_plugin.h, and whose
 * handle_input reports the change once. */
#include <stdlib.h>
#include <string.h>

#include "c_counter_builder.h"
#include "engine/dulm_plugin.h"

/* Keeps a small state per object and passes changes from the bump functions to the input handler.
   A bump sets the unreported flag between registry enter and leave; the next counter_handle_input
   clears it and returns 1, and later calls return 0 until another bump. The builder's callbacks
   reach callers through g_counter, which holds only zeros until c_counter_descriptor has run. */
typedef struct CounterState {
    int count;
    /* A flag, not a tally: two bumps before one handle_input give a single 1, while count rises by
       2. */
    int unreported;
} CounterState;

static void *counter_create(void *reserved, DulmObject *obj) {
    (void)reserved;
    (void)obj;
    /* Zeroed memory starts the counter at 0 with nothing to report; a failed allocation gives
       NULL, which the functions reading the state check for. */
    return calloc(1, sizeof(CounterState));
}

static void counter_destroy(void *state) { free(state); }

static int counter_handle_input(DulmObject *obj, uint8_t active, uint8_t focused,
                                DulmInputEvent *event) {
    (void)active;
    (void)focused;
    (void)event;
    CounterState *s = (CounterState *)obj->state;
    if (!s || !s->unreported) return 0;
    s->unreported = 0;
    return 1;
}

static DulmCell *counter_draw(DulmObject *obj, DulmBuffer *buf) {
    (void)obj;
    return buf ? dulm_cell_array_alloc(dulm_cell_array_count(buf->width, buf->height)) : NULL;
}

static DulmBuilderDesc g_counter;

const DulmBuilderDesc *c_counter_descriptor(void) {
    /* Each call refills the same static descriptor, so fields not set below are zero or null. */
    memset(&g_counter, 0, sizeof g_counter);
    g_counter.abi_version = 1;
    g_counter.struct_size = sizeof(DulmBuilderDesc);
    g_counter.namespace_name = "test";
    g_counter.builder_name = "CCounter";
    g_counter.version = "1.0";
    g_counter.author = "tests";
    g_counter.create = counter_create;
    g_counter.destroy = counter_destroy;
    g_counter.handle_input = counter_handle_input;
    g_counter.draw = counter_draw;
    g_counter.cells_ownership = 1;
    return &g_counter;
}

int c_counter_file_quiet(void) {
    DulmBuilderTraits traits;
    memset(&traits, 0, sizeof traits);
    traits.quiet_input = 1;
    traits.place_blind = 1;
    return dulm_builder_set_traits(&g_counter, &traits);
}

void c_counter_bump(DulmObject *obj, int noted) {
    CounterState *s = obj ? (CounterState *)obj->state : NULL;
    if (!s) return;
    dulm_registry_enter();
    s->count += 1;
    s->unreported = 1;
    if (noted) dulm_note_own_state(&s->count);
    dulm_registry_leave();
}

void c_counter_bump_any(DulmObject *obj) {
    CounterState *s = obj ? (CounterState *)obj->state : NULL;
    if (!s) return;
    dulm_registry_enter();
    /* Unlike c_counter_bump, this leaves count alone. */
    s->unreported = 1;
    dulm_note_any_state();
    dulm_registry_leave();
}
