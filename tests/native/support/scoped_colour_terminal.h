// Sets the variables that tell what colours the terminal shows (COLORTERM, and STY, which GNU
// screen sets) for a scope, each to the given value or unset, and the engine decides from them;
// the earlier values come back at the end, and the engine decides again.
#ifndef DULM_TEST_SCOPED_COLOUR_TERMINAL_H
#define DULM_TEST_SCOPED_COLOUR_TERMINAL_H

#include <stdlib.h>

#include <string>

#include "engine/render/colour_internal.h"

class ScopedColourTerminal {
public:
    ScopedColourTerminal(const char *colorterm, const char *sty) {
        const char *values[2] = {colorterm, sty};
        for (int i = 0; i < 2; ++i) {
            const char *v = getenv(kNames[i]);
            had_[i] = v != nullptr;
            if (v) saved_[i] = v;
            if (values[i]) setenv(kNames[i], values[i], 1);
            else unsetenv(kNames[i]);
        }
        dulm::colour_forms_from_environment();
    }
    ~ScopedColourTerminal() {
        for (int i = 0; i < 2; ++i) {
            if (had_[i]) setenv(kNames[i], saved_[i].c_str(), 1);
            else unsetenv(kNames[i]);
        }
        dulm::colour_forms_from_environment();
    }
    ScopedColourTerminal(const ScopedColourTerminal &) = delete;
    ScopedColourTerminal &operator=(const ScopedColourTerminal &) = delete;

private:
    static constexpr const char *kNames[2] = {"COLORTERM", "STY"};
    bool had_[2] = {};
    std::string saved_[2];
};

#endif
