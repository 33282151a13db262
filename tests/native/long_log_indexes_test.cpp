// A long log (a frameless scroll container of one-row Texts) loses rows at its front, in its
// middle or at its back and gains rows at its end, frame after frame. The engine's own indexes
// of it follow those changes without being made again; after every step each must equal what
// a full recompute from the scene gives: the draw order with its spans, parents and entries by
// flat index, the per-frame entry index (positions by state and by change, the loud entries)
// and the row index of the log's children. So they stay when any one allocation fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/compose/scroll_rows.h"
#include "engine/core/builder_traits.h"
#include "engine/door/changes.h"
#include "engine/frame/entry_index.h"
#include "engine/scene/scene_internal.h"
#include "fresh_engine.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"

namespace {

constexpr int kW = 40, kH = 12;

class LongLogIndexes : public EngineTest {
protected:
    int log_ = 0;
    std::vector<int> live_;  // the rows kept, in order
    int next_row_ = 0;       // the content row of the next row added

    void make_log(int rows) {
        fresh_engine(fake_console_, kW, kH + 1);
        dulm_init_scene("main");
        dulm_select_scene("main");
        log_ = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(log_, 0);
        dulm_set_buffer_layout_rect_by_uid(log_, 0, 0, kW, kH);
        dulm_scroll_container_set_frame(dulm_get_object_addr_by_uid(log_), 0);
        live_.clear();
        next_row_ = 0;
        for (int y = 0; y < rows; ++y) add_row();
        frame();
    }

    // A row at the log's end, shown at its bottom; false when its creation failed.
    bool add_row() {
        const int y = next_row_++;
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        if (uid <= 0) return false;
        if (dulm_set_buffer_parent("main", uid, log_) != 0) {
            dulm_free_buffer("main", uid);
            return false;
        }
        live_.push_back(uid);
        dulm_set_buffer_layout_rect_by_uid(uid, 0, y, kW, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), ("row " + std::to_string(y)).c_str());
        DulmObject *o = dulm_get_object_addr_by_uid(log_);
        dulm_scroll_container_set_content_size(o, kW, y + 1);
        dulm_scroll_container_set_offset(o, 0, std::max(y + 1 - kH, 0));
        return true;
    }

    void free_row(size_t at) {
        dulm_free_buffer("main", live_[at]);
        live_.erase(live_.begin() + std::ptrdiff_t(at));
    }

    // The rows as the log lists them (a step whose allocation failed may have kept or lost
    // one).
    void take_rows_listed() {
        const DulmBuffer *b = dulm_scene_buffer(dulm_get_scene("main"), log_);
        live_.clear();
        for (int32_t i = 0; b && i < b->children_count; ++i)
            if (b->children[i] > 0) live_.push_back(b->children[i]);
    }

    void frame() {
        dulm_main_loop();
        dulm_hit_map_build(dulm_get_scene("main"));
        fake_console_.take_output();
    }

    static std::string fault(const char *what, int at) {
        return std::string(what) + " at " + std::to_string(at) + "\n";
    }

    // The kept draw order against the scene: the container, then its rows in order; each
    // entry's span and parent entry, and each buffer's entry by flat index.
    std::string check_order(DulmScene *scene) {
        const int n = dulm_build_traversal(scene);
        if (n != int(live_.size()) + 1) return "the order holds " + std::to_string(n) + " entries\n";
        const dulm::CompositorState &s = dulm::compositor();
        std::string faults;
        for (int i = 0; i < n; ++i) {
            const int uid = i == 0 ? log_ : live_[size_t(i - 1)];
            if (s.order[i] != uid) faults += fault("another buffer", i);
            if (s.order_span[i] != (i == 0 ? n : 1)) faults += fault("a wrong span", i);
            if (s.parent_at[i] != (i == 0 ? -1 : 0)) faults += fault("a wrong parent", i);
            const DulmBuffer *b = dulm_scene_buffer(scene, uid);
            if (!b || dulm::order_entry(s, b, n) != i) faults += fault("a wrong entry by flat index", i);
        }
        return faults;
    }

    // The per-frame entry index against the list: every entry found at its position by its
    // state and by an address inside it, and the loud entries as the handlers say.
    std::string check_entry_index() {
        const DulmSubcycleList *l = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
        const auto *loud = dulm::entry_index::loud_entries(l);
        if (!loud) return "no entry index\n";
        std::vector<int> want_loud, got_loud(loud->begin(), loud->end());
        std::string faults;
        for (int i = 0; i < l->entry_count; ++i) {
            const DulmSubcycle *e = l->entries[i];
            if (!e || !e->object) {
                faults += fault("a hole in the list", i);
                continue;
            }
            if (e->handle_input && !dulm::handler_is_quiet(e->handle_input)) want_loud.push_back(i);
            const char *state = static_cast<const char *>(e->object->state);
            if (!state) continue;
            if (dulm::entry_index::position_of_state(l, state) != i) faults += fault("a state placed elsewhere", i);
            if (dulm::entry_index::position_of_change(l, state + 1) != i)
                faults += fault("a change placed elsewhere", i);
        }
        if (got_loud != want_loud) faults += "other loud entries\n";
        return faults;
    }

    // The row index of the log's children: on each content row, the entry of the row shown
    // there and no other.
    std::string check_rows(DulmScene *scene) {
        const dulm::CompositorState &s = dulm::compositor();
        dulm::ScrollRows rows;
        if (!dulm::scroll_rows(scene, s.order, s.cache_length, log_, &rows)) return "no row index\n";
        std::vector<std::vector<int>> want(size_t(std::max(rows.rows, 0)));
        for (size_t j = 0; j < live_.size(); ++j) {
            const DulmBuffer *b = dulm_scene_buffer(scene, live_[j]);
            const int64_t r = b ? b->margin_top - rows.row0 : -1;
            if (r >= 0 && r < rows.rows) want[size_t(r)].push_back(dulm::order_entry(s, b, s.cache_length));
        }
        std::string faults;
        for (int32_t r = 0; r < rows.rows; ++r) {
            std::vector<int> got;
            for (int32_t k = rows.row_first[r]; k < rows.row_first[r + 1]; ++k)
                if (const int32_t i = dulm::position_at(rows, k); i >= 0) got.push_back(i);
            if (got != want[size_t(r)]) faults += fault("other entries on row", int(rows.row0 + r));
        }
        return faults;
    }

    std::string check() {
        DulmScene *scene = dulm_get_scene("main");
        return check_order(scene) + check_entry_index() + check_rows(scene);
    }

    // The kept order as the compositor reads it, holes left by frees included: past its
    // holes, the container and its rows in order; each hole empty, each entry found by its
    // flat index, the container's span all of it.
    std::string check_holed_order(DulmScene *scene) {
        const dulm::CompositorState &s = dulm::compositor();
        const int n = s.cache_length;
        std::vector<int> uids;
        std::string faults;
        int holes = 0;
        for (int i = 0; i < n; ++i) {
            if (s.order[i] == 0) {
                ++holes;
                if (s.order_buffers[i] || s.order_span[i] != 1 || s.places[i].visible())
                    faults += fault("a hole not empty", i);
                continue;
            }
            uids.push_back(s.order[i]);
            if (s.order_span[i] != (i == 0 ? n : 1)) faults += fault("a wrong span", i);
            if (s.parent_at[i] != (i == 0 ? -1 : 0)) faults += fault("a wrong parent", i);
            const DulmBuffer *b = dulm_scene_buffer(scene, s.order[i]);
            if (!b || dulm::order_entry(s, b, n) != i) faults += fault("a wrong entry by flat index", i);
        }
        std::vector<int> want{log_};
        want.insert(want.end(), live_.begin(), live_.end());
        if (uids != want) faults += "other buffers in the order\n";
        if (holes != s.order_holes) faults += "holes miscounted\n";
        return faults;
    }

    // The picture and the hit map the frame left against those of the earlier path, which
    // composites and claims everything.
    static std::string picture_and_claims() {
        const auto claims = [] {
            const DulmHitMap *m = dulm_get_hit_map();
            std::vector<int> out;
            for (int64_t i = 0; m->cells && i < int64_t(m->width) * m->height; ++i)
                out.push_back(m->cells[i].uid), out.push_back(m->cells[i].scroll_uid);
            return out;
        };
        const Picture shown = final_picture();
        const std::vector<int> claimed = claims();
        dulm::set_incremental_frames(false);
        force_full_repaint("main");
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(dulm_get_scene("main"));
        dulm::set_incremental_frames(true);
        const std::string faults = picture_difference(shown, final_picture());
        return faults + (claimed == claims() ? "" : "other claims\n");
    }
};

// Where a case frees its rows: from the front, from a fixed place down the middle, or among
// the last ones shown; `each` a frame, for `frames` frames, a row added after each frame's
// frees. Enough frees that the lazily kept indexes settle more than once.
struct Case {
    const char *what;
    double at;  // fraction of the rows kept; < 0: the back
    int each, frames;
};
const Case kCases[] = {
    {"the front", 0.0, 1, 150},
    {"a quarter down", 0.25, 1, 150},
    {"the middle", 0.5, 1, 150},
    {"the middle, many a frame", 0.5, 9, 30},
    {"a third down, more than any index keeps lazily", 0.33, 25, 30},
    {"the back, shown", -1.0, 1, 60},
};

size_t freed_at(const Case &c, size_t kept, int k) {
    if (c.at < 0) return kept - 2 - size_t(k % 3);
    return std::min(kept - 1, size_t(c.at * double(kept)));
}

TEST_F(LongLogIndexes, EveryIndexEqualsAFullRecomputeAfterEachStep) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        make_log(4000);
        ASSERT_EQ(check(), "");
        for (int f = 0; f < c.frames; ++f) {
            for (int k = 0; k < c.each; ++k) free_row(freed_at(c, live_.size(), k));
            ASSERT_TRUE(add_row());
            frame();
            ASSERT_EQ(check(), "") << "frame " << f;
        }
    }
}

// Frees far from both ends of a long order leave holes in it, closed once they are many;
// between, every frame reads the order with its holes: the order, the row index, the
// picture and the hit map stay as without them, rows shown freed too. Closed, the order
// is the walk's.
struct HoleCase {
    const char *what;
    double from, to;  // the fractions of the rows kept freed among, at random
    int each, frames;
    bool shown;  // the log shows the rows being freed, not its end
};
const HoleCase kHoleCases[] = {
    {"the middle", 0.5, 0.5, 1, 120, false},
    {"two fifths down, many a frame", 0.4, 0.4, 7, 30, false},
    {"at random about the middle", 0.35, 0.65, 3, 60, false},
    {"the middle, shown", 0.5, 0.5, 1, 40, true},
};

TEST_F(LongLogIndexes, HolesLeftByFreesReadAsTheWalkedOrder) {
    for (const HoleCase &c : kHoleCases) {
        SCOPED_TRACE(c.what);
        make_log(6000);
        std::mt19937 rng(7);
        int most_holes = 0, closings = 0;
        for (int f = 0; f < c.frames; ++f) {
            const int was = dulm::compositor().order_holes;
            for (int k = 0; k < c.each; ++k) {
                const double at = std::uniform_real_distribution<double>(c.from, c.to)(rng);
                free_row(size_t(at * double(live_.size())));
            }
            ASSERT_TRUE(add_row());
            if (c.shown) {
                const DulmBuffer *mid = dulm_scene_buffer(dulm_get_scene("main"), live_[live_.size() / 2]);
                dulm_scroll_container_set_offset(dulm_get_object_addr_by_uid(log_), 0, mid->margin_top - kH / 2);
            }
            frame();
            const int now = dulm::compositor().order_holes;
            most_holes = std::max(most_holes, now);
            if (now < was) ++closings;
            DulmScene *scene = dulm_get_scene("main");
            ASSERT_EQ(check_holed_order(scene) + check_rows(scene) + picture_and_claims(), "")
                << "frame " << f;
        }
        // The checking mode's full frame closes the holes to hold the order against a walk.
        if (!dulm::changes::checking()) {
            EXPECT_GT(most_holes, 0);
            if (c.frames * c.each > 100) {
                EXPECT_GT(closings, 0);
            }
        }
        ASSERT_EQ(check(), "");  // closed for the caller outside the compositor
        EXPECT_EQ(dulm::compositor().order_holes, 0);
    }
}

// As below, with holes: one allocation of a step that frees far from both ends (so that
// it leaves a hole, or closes them) fails, each in turn; the order read with its holes,
// the row index and the picture stay right.
TEST_F(LongLogIndexes, AnAllocationFailureAmongHolesLeavesEveryIndexRight) {
    make_log(6000);
    for (int f = 0; f < 86; ++f) {  // holes near their room
        free_row(live_.size() / 2);
        ASSERT_TRUE(add_row());
        frame();
    }
    for (int f = 0; f < 4; ++f) {
        const uint64_t before = dulm_alloc_calls();
        free_row(live_.size() / 2);
        ASSERT_TRUE(add_row());
        frame();
        const uint64_t calls = dulm_alloc_calls() - before;
        ASSERT_GT(calls, 0u);
        for (uint64_t n = 1; n <= calls; ++n) {
            dulm_alloc_fail_at(n);
            free_row(live_.size() / 2);
            add_row();
            frame();
            dulm_alloc_fail_at(0);
            take_rows_listed();
            frame();
            DulmScene *scene = dulm_get_scene("main");
            ASSERT_EQ(check_holed_order(scene) + check_rows(scene) + picture_and_claims(), "")
                << "frame " << f << ", allocation " << n << " failing";
        }
    }
    ASSERT_EQ(check(), "");
}

// One allocation of a step fails, each of them in turn: a free's, the new row's or the
// frame's. The indexes that follow the changes may drop what they keep, never answer
// wrongly, and the frame after shows the log as a full recompute does.
TEST_F(LongLogIndexes, AnAllocationFailureAtEveryStepLeavesEveryIndexRight) {
    for (const Case &c : {kCases[2], kCases[4]}) {
        SCOPED_TRACE(c.what);
        make_log(600);
        for (int f = 0; f < 6; ++f) {
            const uint64_t before = dulm_alloc_calls();
            free_row(freed_at(c, live_.size(), 0));
            ASSERT_TRUE(add_row());
            frame();
            const uint64_t calls = dulm_alloc_calls() - before;
            ASSERT_EQ(check(), "") << "frame " << f;
            ASSERT_GT(calls, 0u);
            for (uint64_t n = 1; n <= calls; ++n) {
                dulm_alloc_fail_at(n);
                free_row(freed_at(c, live_.size(), 0));
                add_row();
                frame();
                dulm_alloc_fail_at(0);
                take_rows_listed();
                frame();
                ASSERT_EQ(check(), "") << "frame " << f << ", allocation " << n << " failing";
            }
        }
    }
}

}  // namespace
