// A witness of continues: a stop signal held pending on a thread of its own, which blocks
// every signal. Each continue sent to the process discards it (as it discards every pending
// stop), and nothing else does, so its absence shows a continue even where the continue
// itself was lost: a stop signal sent afterwards discards a pending continue, the kernel's
// rule for a stop and a continue back to back. Linux; the witness reads the thread's
// pending signals from /proc.
#ifndef DULM_CONTINUE_WITNESS_H
#define DULM_CONTINUE_WITNESS_H

namespace dulm {

// Starts the witness and arms it; false (and no witness) when it cannot be had or read.
bool start_continue_witness();
void stop_continue_witness();

// Safe in a signal handler. Arming sends the witness its stop signal, which, as any stop
// signal sent, discards a continue pending for the process.
void arm_continue_witness();
// 1 while armed (no continue since it was last armed), 0 once a continue discarded it, -1
// when there is no witness.
int continue_witness_armed();

}  // namespace dulm

#endif
