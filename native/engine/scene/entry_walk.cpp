// Walks over per-frame lists that handlers change meanwhile (entry_walk.h).
#include "scene/entry_walk.h"

#include <cstring>

namespace dulm::entry_walk {

namespace {

Walk *g_top = nullptr;  // the innermost walk; under the registry lock

// Grows an array of entry pointers to hold one more; false (array kept) without memory.
bool reserve_one(DulmSubcycle **&items, int32_t count, int32_t &capacity) {
    if (count < capacity) return true;
    const int64_t cap = capacity > 0 ? int64_t{capacity} * 2 : 16;
    if (cap > INT32_MAX) return false;
    void *grown = dulm_realloc(items, size_t(cap) * sizeof(DulmSubcycle *));
    if (!grown) return false;
    items = static_cast<DulmSubcycle **>(grown);
    capacity = int32_t(cap);
    return true;
}

}  // namespace

struct Hooks {
    // Takes the copy of the list as it stands; without memory the walk ends early (the
    // entries after its position are not called this time) rather than read freed memory.
    static void copy(Walk &w) {
        w.copied_ = true;
        const int32_t n = w.list_->entries ? w.list_->entry_count : 0;
        if (n > 0) {
            w.copy_ = static_cast<DulmSubcycle **>(dulm_malloc(size_t(n) * sizeof(DulmSubcycle *)));
            if (!w.copy_) {
                w.ended_ = true;
                return;
            }
            std::memcpy(w.copy_, w.list_->entries, size_t(n) * sizeof(DulmSubcycle *));
        }
        w.copy_count_ = w.copy_capacity_ = n;
    }
    static bool keep(Walk &w, DulmSubcycle *e) {
        if (!reserve_one(w.kept_, w.kept_count_, w.kept_capacity_)) {
            // Cannot keep it: the walk must not reach it again, so it ends here.
            w.ended_ = true;
            return false;
        }
        w.kept_[w.kept_count_++] = e;
        return true;
    }
    static void append(Walk &w, DulmSubcycle *e) {
        if (!reserve_one(w.copy_, w.copy_count_, w.copy_capacity_)) return;  // not called now
        w.copy_[w.copy_count_++] = e;
    }
    static Walk *top() { return g_top; }
    static Walk *outer(Walk &w) { return w.outer_; }
    static bool walks(const Walk &w, const DulmSubcycleList *l) { return w.list_ == l && !w.ended_; }
    static bool copied(const Walk &w) { return w.copied_; }
    static void end(Walk &w) { w.ended_ = true; }
};

Walk::Walk(DulmSubcycleList *list) : list_(list), outer_(g_top) { g_top = this; }

Walk::~Walk() {
    g_top = outer_;
    if (!copy_ && !kept_) return;  // the list never changed under it
    dulm_free(copy_);
    for (int32_t i = 0; i < kept_count_; ++i) {
        // An outer walk of the same list may still reach it: it keeps it in turn.
        DulmSubcycle *e = kept_[i];
        bool passed_on = false;
        for (Walk *w = outer_; w && !passed_on; w = w->outer_)
            if (w->list_ == list_ && w->copied_ && !w->ended_) passed_on = Hooks::keep(*w, e);
        if (!passed_on) dulm::entry_pool::give(e);
    }
    dulm_free(kept_);
}

void removing(DulmSubcycleList *list) {
    for (Walk *w = Hooks::top(); w; w = Hooks::outer(*w))
        if (Hooks::walks(*w, list) && !Hooks::copied(*w)) Hooks::copy(*w);
}

bool removed(DulmSubcycleList *list, DulmSubcycle *entry) {
    bool kept = false;
    for (Walk *w = Hooks::top(); w && !kept; w = Hooks::outer(*w))
        if (Hooks::walks(*w, list)) kept = Hooks::keep(*w, entry);
    if (kept) *entry = DulmSubcycle{};
    return kept;
}

void added(DulmSubcycleList *list, DulmSubcycle *entry) {
    for (Walk *w = Hooks::top(); w; w = Hooks::outer(*w))
        if (Hooks::walks(*w, list) && Hooks::copied(*w)) Hooks::append(*w, entry);
}

void emptied(DulmSubcycleList *list) {
    for (Walk *w = Hooks::top(); w; w = Hooks::outer(*w))
        if (Hooks::walks(*w, list)) Hooks::end(*w);
}

}  // namespace dulm::entry_walk
