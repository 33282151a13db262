// What a fuzz target keeps from one input to the next: made at the first input with its fake
// console installed, and never freed, so that it outlives every run and the exit.
#ifndef DULM_FUZZ_SESSION_H
#define DULM_FUZZ_SESSION_H

#include "engine/dulm.h"
#include "platform/fake_console.h"

// `Session` has a `dulm::FakeConsole console`.
template <class Session>
Session &fuzz_session() {
    static Session *s = [] {
        auto *made = new Session;
        dulm::set_console(&made->console);
        return made;
    }();
    return *s;
}

#endif
