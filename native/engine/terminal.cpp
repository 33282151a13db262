// Terminal configuration, preparation, probing and the render policy.
#include "dulm.h"

extern "C" {

void dulm_terminal_init_registry_defaults(void) {}
void dulm_terminal_refresh_profile(void) {}
void dulm_terminal_restore(void) {}

}  // extern "C"
