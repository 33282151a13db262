// The command-stream executor.
#include "dulm.h"

extern "C" {

// Installs the executor as the batch queue's commit handler (filled in with the queue).
void dulm_command_buffer_register_batch_executor(void) {}

}  // extern "C"
