// A held stop: SIGTSTP kept pending on a thread of its own, which blocks every signal. Each
// continue sent to the process discards it (as it discards every pending stop signal), and
// nothing else does. Letting it act stops the process as SIGTSTP's default action does,
// exactly when no continue came since it was held: the kernel decides, so a continue sent
// however close to that moment is never lost. Holding it again is a stop signal sent, which
// discards a continue pending for the process. Linux; whether it is held is read from /proc.
#ifndef DULM_HELD_STOP_H
#define DULM_HELD_STOP_H

namespace dulm {

// Starts the thread and holds the stop; false (and no thread) when it cannot be had.
bool start_held_stop();
void end_held_stop();

// Safe in a signal handler; nothing is sent without the thread.
void hold_stop();
// 1 while held, 0 once a continue discarded it (or it acted), -1 without the thread.
int stop_is_held();
// Safe in a signal handler, with SIGTSTP's action the default: stops the process unless the
// stop is no longer held, returning once it runs again. False without the thread (in a
// process forked since it started, too), when nothing was done.
bool let_held_stop_act();

}  // namespace dulm

#endif
