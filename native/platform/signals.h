// Process signals while the terminal is prepared for frames: SIGTERM and SIGHUP restore the
// terminal before the process dies of them, SIGTSTP restores it before the process stops
// (each only where its action was the default), SIGCONT prepares it again, and every
// window-size signal is noted for the next frame. Coming back to the front in any way (a
// shell's `fg` of a running job sends no SIGCONT) prepares the terminal again as well. A
// continue sent last always leaves the process running, however close behind a stop. The
// terminal is touched only while the process is in the terminal's foreground (or it is no
// controlling terminal), so a job in the background leaves it to the shell. Handlers are
// process-wide, so one terminal at a time is guarded.
#ifndef DULM_SIGNALS_H
#define DULM_SIGNALS_H

#include <termios.h>

#include <cstdint>

namespace dulm {

// Keeps the settings the exit and stop handlers put back on in_fd (none when null) and
// installs the handlers. A second guard while guarded keeps the first settings.
void guard_terminal_signals(int in_fd, int out_fd, const termios *restore);
// Puts back the handlers that were there before the guard (where ours are still installed).
void release_terminal_signals();
// Whether the handlers are installed (between a guard and its release).
bool terminal_signals_guarded();
// Tests only: called by the stop handler once its stop is over, before it ends (null: none).
void set_stop_handler_hook(void (*hook)());
// Whether mouse tracking is on, so the handlers switch it off and on again.
void note_mouse_tracking(bool on);
// The input mode word the console set last, which a continue puts on the terminal again.
void note_input_mode(uint32_t word);
// True when a window-size signal arrived since the last call.
bool take_window_size_signal_note();
// True when the process continued (or a stop came back at once) since the last call.
bool take_continue_signal_note();
// The process was seen out of the terminal's foreground: the shell may have set the terminal
// its own way, so it is prepared again once the process is in front.
void note_terminal_left();
// While guarded, in front, and the terminal was left to the shell (the process seen out of
// front) since it was last prepared: prepares it again (the input mode word set last, mouse
// tracking as it was) and notes a continue, so the next frame repaints. True when it did.
bool prepare_terminal_if_left();

}  // namespace dulm

#endif
