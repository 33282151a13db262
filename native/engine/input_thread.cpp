// The console input thread, its rings and the input snapshots.
#include "dulm.h"

extern "C" {

int dulm_listen_input(void) { return 0; }
void dulm_stop_input_listening(void) {}

}  // extern "C"
