// Pseudo-terminals for the tests of the real console: the master side stands for the
// terminal, the slave side is what the console is given.
#ifndef DULM_TEST_PTY_PAIR_H
#define DULM_TEST_PTY_PAIR_H

#include <termios.h>

#include <string>

// Opens a pseudo-terminal's two sides; false, with neither left open, when one cannot be had.
bool open_pty_pair(int *master, int *slave);

// Field by field: the padding inside the record carries nothing.
bool same_termios(const termios &a, const termios &b);

// What the terminal received: read from the master side until it stays quiet.
std::string read_until_quiet(int master);

#endif
