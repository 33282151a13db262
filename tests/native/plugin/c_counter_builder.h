/* The C plug-in builder of the tests (c_counter_builder.c). */
#ifndef DULM_TEST_C_COUNTER_BUILDER_H
#define DULM_TEST_C_COUNTER_BUILDER_H

#include "engine/dulm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor of "test" "CCounter", and its traits filed (quiet, blind to places). */
const DulmBuilderDesc *c_counter_descriptor(void);
int c_counter_file_quiet(void);
/* Changes the counter's own state, which its next handle_input reports; `noted`: with the
 * note its traits promise (dulm_note_own_state). */
void c_counter_bump(DulmObject *obj, int noted);
/* The same, noted as a change of any state (dulm_note_any_state). */
void c_counter_bump_any(DulmObject *obj);

#ifdef __cplusplus
}
#endif

#endif
