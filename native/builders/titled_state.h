// Private to the Dialog and ScrollContainer builders: the head their states share. Both keep
// an owned title first and their cell store right after it, so one destroy serves both, and
// the title setter that the Dialog shares with the Checkbox (dulm::TextHead) finds the title
// and the dirty flag where the Checkbox keeps its label and dirty flag.
#ifndef DULM_TITLED_STATE_H
#define DULM_TITLED_STATE_H

#include <cstddef>

#include "builder.h"

struct DulmTitledHead {
    char *title;  // owned; null only when a default copy failed
    dulm::CellStore cs;
};
static_assert(offsetof(DulmTitledHead, title) == offsetof(dulm::TextHead, text));
static_assert(offsetof(DulmTitledHead, cs) == offsetof(dulm::TextHead, cs));

namespace dulm {

// The destroy slot of both builders: frees the title, the cells and the state.
void titled_destroy(void *state);

// Checked by each state that uses the head.
template <class State>
constexpr bool has_titled_head() {
    return offsetof(State, title) == offsetof(DulmTitledHead, title) &&
           offsetof(State, cs) == offsetof(DulmTitledHead, cs);
}

}  // namespace dulm

#endif
