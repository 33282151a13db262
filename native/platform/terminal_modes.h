// What the console and the signal handlers both put on the terminal: the input mode word's
// termios bits and the mouse tracking sequences. Pure, so a signal handler may use it.
#ifndef DULM_TERMINAL_MODES_H
#define DULM_TERMINAL_MODES_H

#include <termios.h>

#include <cstdint>

namespace dulm {

constexpr char kMouseTrackingOn[] = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr char kMouseTrackingOff[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

// Maps processed input onto ISIG (and IXON), line input onto ICANON (with the CR/NL
// translations) and echo onto ECHO; the other bits of tio stay.
void apply_input_mode_bits(termios &tio, uint32_t mode);

}  // namespace dulm

#endif
