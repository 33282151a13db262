// Private to the engine: a run of buffer frees inside one hold of the lock whose builders'
// destroys wait until the run ends. Each free still leaves every list at once, as holes
// (core/list_marks.h); the run's end closes each list once and only then runs the destroys
// (outside code), in the order the frees were made. So a run of frees in any order costs
// what each free touches, not a shift of each list per free.
#ifndef DULM_DESTROY_BATCH_H
#define DULM_DESTROY_BATCH_H

#include <cstddef>

#include "scene/scene_internal.h"

namespace dulm {

class DestroyBatch {
public:
    DestroyBatch() = default;
    ~DestroyBatch();
    DestroyBatch(const DestroyBatch &) = delete;
    DestroyBatch &operator=(const DestroyBatch &) = delete;

    // Frees made on this thread from now on wait with their destroys, until `end`. Only the
    // engine work of the frees runs meanwhile: the caller ends the run before anything else.
    void open();
    // Closes the lists and runs the destroys that wait; frees run as they always did again.
    void end();

private:
    friend void end_or_defer(const TakenState &taken);
    bool defer(const TakenState &taken);

    DestroyBatch *outer_ = nullptr;
    bool open_ = false;
    TakenState *items_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};

// Ends a freed buffer's state (end_state), or leaves it to the run this thread has open. A
// place for it that cannot be allocated ends the run's waiting states first, then this one,
// so the destroys keep their order.
void end_or_defer(const TakenState &taken);

}  // namespace dulm

#endif
