// The input mode word on termios.
#include "terminal_modes.h"

#include "console.h"

namespace dulm {

void apply_input_mode_bits(termios &tio, uint32_t mode) {
    if (mode & kInputProcessed) {
        tio.c_lflag |= ISIG;
    } else {
        tio.c_lflag &= ~(tcflag_t)ISIG;
        tio.c_iflag &= ~(tcflag_t)IXON;  // so Ctrl+S and Ctrl+Q arrive as keys
    }
    if (mode & kInputLine) {
        tio.c_lflag |= ICANON;
    } else {
        tio.c_lflag &= ~(tcflag_t)(ICANON | IEXTEN);
        tio.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR);  // Enter stays CR
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
    }
    if (mode & kInputEcho) {
        tio.c_lflag |= ECHO;
    } else {
        tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    }
}

}  // namespace dulm
