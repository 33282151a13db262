// Private to the engine: engine messages that show a caller-supplied name.
#ifndef DULM_MESSAGE_TEXT_H
#define DULM_MESSAGE_TEXT_H

#include <cstddef>

namespace dulm {

// Bytes of a name a message shows; a longer name is cut there and ends in "...".
inline constexpr size_t kMessageNameLimit = 128;

// Prints a message whose format holds one %s, filled with the name as the terminal may
// safely show it: control characters and ill-formed UTF-8 become \xNN (one per byte), and
// the name is cut after kMessageNameLimit bytes. A plain name prints unchanged.
void message_with_name(const char *format, const char *name);

}  // namespace dulm

#endif
