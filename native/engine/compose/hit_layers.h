// The layers a hit-map build last claimed from, kept one per order entry, and their
// comparison with the places as they are now: which layers came, went or lie elsewhere, and
// so the screen areas whose claims and picture may differ since the last build.
#pragma once

#include <cstdint>

#include "compose/compositor_internal.h"

namespace dulm::hit {

// A layer as a place gives it (the place all 0 unless it claims), with its view (all 0 for
// a layer that does not scroll). A scrollable one whose view is not known is compared as
// changed and keeps none.
struct HitNow {
    dulm::Place place;
    dulm::ScrollView view;
    int32_t order_uid;
    bool view_known;
    // It claims as a scrollable buffer (its own uid is its scroll target).
    bool scrolls() const { return place.buffer && place.rect.scroll_uid == order_uid; }
};

// The layer of a place, whose view is the one kept with its frame.
HitNow layer_of(const dulm::Place &p, int32_t order_uid);

// The layer entry i claims from now: its place, which each build leaves its kept layer
// equal to (a null buffer when it claims nothing).
dulm::Layer placed_layer(const CompositorState &s, int i);

// The layer as it is kept: its uid, and its rectangle and fingerprint when it claims.
dulm::HitLayer kept_of(const HitNow &n);

// The key of a kept view in the views' table: its buffer's uid.
inline uint64_t view_key(const dulm::HitView &v) { return uint64_t(uint32_t(v.uid)); }

// Where the kept view of the scrollable buffer `uid` lies in the views' table, or -1.
long view_at(const CompositorState &s, int32_t uid);

// The view kept for layer l: all 0 for one that does not scroll; false when a scrollable
// one has none kept.
bool kept_view(const CompositorState &s, const dulm::HitLayer &l, dulm::HitView *out);

// Stores entry i's layer n, and its view when it scrolls.
void keep_layer(CompositorState &s, int i, const HitNow &n);

// Records where the order's `length` layers lie now, adding to `moved` the areas where the
// picture may differ from the last build's and marking the cells whose claims may (while
// `strips`); false when those were not known (nothing is added: every cell is claimed
// again). Without room, or on a screen too big for the kept bounds, the record is dropped.
bool refresh_layers(CompositorState &s, DulmScene *scene, int length, int w, int h,
                    dulm::MovedAreas &moved, bool &strips);

}  // namespace dulm::hit
