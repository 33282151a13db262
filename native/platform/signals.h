// Process signals while the terminal is prepared for frames: SIGTERM and SIGHUP restore the
// terminal before the process dies of them (only where their action was the default), and
// every window-size signal is noted for the next frame. Handlers are process-wide, so one
// terminal at a time is guarded.
#ifndef DULM_SIGNALS_H
#define DULM_SIGNALS_H

#include <termios.h>

namespace dulm {

// Keeps the settings the exit handler puts back on in_fd (none when null) and installs the
// handlers. A second guard while guarded keeps the first settings.
void guard_exit_signals(int in_fd, int out_fd, const termios *restore);
// Puts back the handlers that were there before the guard (where ours are still installed).
void release_exit_signals();
// Whether mouse tracking is on, so the exit handler switches it off.
void note_mouse_tracking(bool on);
// True when a window-size signal arrived since the last call.
bool take_window_size_signal_note();

}  // namespace dulm

#endif
