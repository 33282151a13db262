// The destroys a run of frees leaves to its end (destroy_batch.h).
#include "scene/destroy_batch.h"

#include "core/registry_internal.h"

namespace dulm {

namespace {
// The run open on this thread, if any.
constinit thread_local DestroyBatch *g_open = nullptr;
}  // namespace

DestroyBatch::~DestroyBatch() {
    end();
    dulm_free(items_);
}

void DestroyBatch::open() {
    if (open_) return;
    outer_ = g_open;
    g_open = this;
    open_ = true;
}

void DestroyBatch::end() {
    if (!open_) return;
    g_open = outer_;
    outer_ = nullptr;
    open_ = false;
    // The first destroy's call closes every list with holes (OutsideCall), each in one pass;
    // a destroy that frees or streams on its own meets no open run of this one.
    for (size_t i = 0; i < count_; ++i) end_state(items_[i]);
    count_ = 0;
}

bool DestroyBatch::defer(const TakenState &taken) {
    if (count_ == capacity_) {
        const size_t cap = capacity_ == 0 ? 64 : capacity_ * 2;
        void *grown = dulm_realloc(items_, cap * sizeof(TakenState));
        if (!grown) return false;
        items_ = static_cast<TakenState *>(grown);
        capacity_ = cap;
    }
    items_[count_++] = taken;
    return true;
}

void end_or_defer(const TakenState &taken) {
    DestroyBatch *run = g_open;
    if (!taken.destroy && !taken.entry) return;
    if (run && run->defer(taken)) return;
    if (!run) return end_state(taken);
    // Ends the waiting states, then this one; the run opens again for the frees after.
    run->end();
    end_state(taken);
    run->open();
}

}  // namespace dulm
