// Scroll steps against full recomputes: random sessions over scroll containers of hundreds of
// children, some of them scroll containers of their own, where offsets, wheels, texts,
// children made and freed, content sizes, moves and resizes follow each other, and after a
// frame the hit map (every cell), every buffer's snapshot and screen metrics, the containers'
// layout queries and the screen equal what a forced full recompute gives: every buffer's
// geometry resolved again (the children's area checks forgotten), every buffer redrawn, the
// hit map claimed outright. The forced recompute runs after some steps only, so that the
// steps' shortcuts also meet the state earlier shortcuts left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/parent_table.h"
#include "engine/scene/buffer_extra.h"
#include "engine/compose/compositor_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "fresh_engine.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"

namespace {

using Rng = std::mt19937;
using Lines = std::vector<std::string>;

int pick(Rng &rng, int n) { return int(rng() % unsigned(n)); }

const char *kTexts[] = {"", "row", "a longer row of text", "w\xc3\xb6rld \xe8\xa1\xa8",
                        "two\nlines", "x"};

class ScrollSteps : public EngineTest {
protected:
    // A session; false after the first frame that differs from its recompute (reported).
    bool session(unsigned seed, int steps) {
        fresh_engine(fake_console_, 80, 24);
        dulm_init_scene("main");
        dulm_select_scene("main");
        rng_.seed(seed);
        kids_.clear();
        scrollers_.clear();
        roots_.clear();
        testing::internal::CaptureStdout();  // what refused operations print
        populate();
        frame();
        force_recompute();
        std::string trace, failure;
        for (int step = 0; step < steps && failure.empty(); ++step) {
            trace += std::to_string(step) + " " + random_step() + "\n";
            frame();
            const Lines next = state();
            if (pick(rng_, 2)) {  // the map alone, claimed outright
                dulm_compositor_mark_hit_map_dirty();
                dulm_hit_map_build(dulm_get_scene("main"));
            } else {
                force_recompute();
            }
            failure = difference(next, state());
            if (!failure.empty())
                failure = "seed " + std::to_string(seed) + ", step " + std::to_string(step) +
                          ": " + failure;
        }
        testing::internal::GetCapturedStdout();
        if (!failure.empty()) ADD_FAILURE() << trace << failure;
        return failure.empty();
    }

    // A scroll container of `kids` rows of Texts (three to a row) at content cells of
    // `parent` (a root with a layout rectangle when -1).
    int scroller(int parent, int x, int y, int w, int h, int cw, int ch, int kids) {
        int uid;
        if (parent < 0) {
            uid = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
            roots_.push_back(uid);
        } else {
            uid = dulm_scroll_container_add_object_at("main", dulm_get_object_addr_by_uid(parent),
                                                      "dulm", "ScrollContainerBuilder", x, y, w, h);
            kids_[parent].push_back(uid);
        }
        if (uid <= 0) return uid;
        scrollers_.push_back(uid);
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        dulm_scroll_container_set_content_size(o, cw, ch);
        dulm_scroll_container_set_title(o, "list");
        for (int i = 0; i < kids; ++i) add_text(uid, i % 3 * (cw / 3), i / 3, cw / 3 - 1, 1);
        return uid;
    }

    int add_text(int parent, int x, int y, int w, int h) {
        const int uid = dulm_scroll_container_add_object_at(
            "main", dulm_get_object_addr_by_uid(parent), "dulm", "TextBuilder", x, y, w, h);
        if (uid <= 0) return uid;
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        dulm_text_set_text(o, kTexts[pick(rng_, 6)]);
        dulm_text_set_bg(o, 0, uint8_t(uid * 37 % 256), 90);
        kids_[parent].push_back(uid);
        return uid;
    }

    // Two overlapping roots of hundreds of children, nested scrollers in the first, a Text
    // above them and one below.
    void populate() {
        const int a = scroller(-1, 1, 1, 50, 20, 72, 160, 420);
        for (int y : {30, 70, 120})
            scroller(a, 4 + pick(rng_, 30), y, 30, 8, 40, 40, 60);
        const int inner = scrollers_.back();
        scroller(inner, 2, 20, 20, 6, 30, 20, 24);  // two levels down
        scroller(-1, 42, 4, 36, 18, 45, 120, 300);
        for (int z : {1, -1}) {
            const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(t, 20 + z * 8, 8, 16, 3);
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), "over\nthe\nlists");
            dulm_set_buffer_z_index("main", t, z);
            roots_.push_back(t);
        }
    }

    int a_scroller() { return scrollers_[rng_() % scrollers_.size()]; }

    std::string random_step() {
        const int s = a_scroller();
        DulmObject *o = dulm_get_object_addr_by_uid(s);
        std::vector<int> &kids = kids_[s];
        const std::string of = " of " + std::to_string(s);
        switch (pick(rng_, 14)) {
        case 0: case 1: case 2: case 3: {
            // Mostly a short scroll, sometimes far, past the end or before the start.
            const int h = dulm_scroll_container_get_content_height(o);
            const int y = pick(rng_, 3) ? dulm_scroll_container_get_offset_y(o) +
                                              pick(rng_, 7) - 3
                                        : pick(rng_, h + 20) - 10;
            dulm_scroll_container_set_offset(o, pick(rng_, 4) ? 0 : pick(rng_, 8), y);
            return "offset" + of;
        }
        case 4: case 5: {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(pick(rng_, 2) ? DULM_MOUSE_WHEEL_FORWARD : DULM_MOUSE_WHEEL_BACK,
                                  0, 0, 1 + pick(rng_, 80), 1 + pick(rng_, 24));
            return "wheel";
        }
        case 6: case 7:
            for (int k = pick(rng_, 3); k >= 0 && !kids.empty(); --k)
                if (DulmObject *t = dulm_get_object_addr_by_uid(kids[rng_() % kids.size()]);
                    t && std::string(t->builder->desc->builder_name) == "TextBuilder")
                    dulm_text_set_text(t, kTexts[pick(rng_, 6)]);
            return "texts" + of;
        case 8: {
            const int cw = dulm_scroll_container_get_content_width(o);
            const int ch = dulm_scroll_container_get_content_height(o);
            add_text(s, pick(rng_, cw > 0 ? cw : 1), pick(rng_, ch > 0 ? ch : 1),
                     1 + pick(rng_, 20), 1 + pick(rng_, 2));
            return "add" + of;
        }
        case 9: {
            if (kids.size() < 2) return "nothing to free";
            const size_t k = rng_() % kids.size();
            const int kid = kids[k];
            DulmObject *t = dulm_get_object_addr_by_uid(kid);
            if (!t || std::string(t->builder->desc->builder_name) != "TextBuilder")
                return "not a text";
            dulm_free_buffer("main", kid);
            kids.erase(kids.begin() + long(k));
            return "free " + std::to_string(kid) + of;
        }
        case 10:
            fake_console_.set_window(40 + pick(rng_, 50), 10 + pick(rng_, 20));
            return "resize";
        case 11:
            // Sometimes none: the content then takes the container's own size.
            if (pick(rng_, 4) == 0) dulm_scroll_container_set_frame(o, pick(rng_, 2));
            else if (pick(rng_, 3) == 0) dulm_scroll_container_set_content_size(o, 0, 0);
            else
                dulm_scroll_container_set_content_size(o, 30 + pick(rng_, 50),
                                                       20 + pick(rng_, 200));
            return "content size or frame" + of;
        case 12:
            if (std::find(roots_.begin(), roots_.end(), s) == roots_.end()) return "not a root";
            dulm_set_buffer_layout_rect_by_uid(s, pick(rng_, 40), pick(rng_, 8),
                                               20 + pick(rng_, 40), 6 + pick(rng_, 16));
            return "move" + of;
        default:
            return "idle";
        }
    }

    // A frame, with whatever input came, and the hit map as the input path would build it.
    void frame() {
        dulm_main_loop();
        for (int more = 0; more < 64 && dulm::input_queued_mice() > 0; ++more) dulm_main_loop();
        dulm_hit_map_build(dulm_get_scene("main"));
        fake_console_.take_output();
    }

    // Every geometry resolved again, every buffer redrawn, the hit map claimed outright.
    void force_recompute() {
        DulmScene *s = dulm_get_scene("main");
        for (int i = 0; i < s->buffer_count; ++i) {
            if (dulm::ParentRecord *r = dulm::parent_table::find(s->buffers[i]))
                r->children_area_known = 0;
            dulm_buffer_mark_geometry_dirty(s, s->buffers[i]->object->uid);
        }
        force_full_repaint("main");
        dulm_compositor_mark_hit_map_dirty();
        dulm_hit_map_build(s);
        fake_console_.take_output();
    }

    // What the comparison reads, a line per item.
    static Lines state() {
        Lines out;
        const DulmHitMap *m = dulm_get_hit_map();
        out.push_back("hit map " + std::to_string(m->width) + "x" + std::to_string(m->height));
        for (int y = 0; m->cells && y < m->height; ++y)
            for (int x = 0; x < m->width; ++x) {
                const int64_t i = int64_t(y) * m->width + x;
                const DulmHitCell &c = m->cells[i];
                out.push_back("hit " + std::to_string(x) + "," + std::to_string(y) + ": " +
                              std::to_string(c.uid) + " scroll " + std::to_string(c.scroll_uid) +
                              " index " + std::to_string(c.index) + " owner " +
                              std::to_string(m->owner ? m->owner[i] : -1));
            }
        const DulmScene *s = dulm_get_scene("main");
        for (int i = 0; s && i < s->buffer_count; ++i) {
            const int uid = s->buffers[i]->object->uid;
            DulmBufferSnapshot b{};
            int m6[6] = {};
            dulm_get_buffer_snapshot_by_uid(uid, &b);
            dulm_buffer_get_screen_metrics_by_uid(uid, &m6[0], &m6[1], &m6[2], &m6[3], &m6[4],
                                                  &m6[5]);
            std::string line = "buffer " + std::to_string(uid) + ": " + std::to_string(b.width) +
                               "x" + std::to_string(b.height) + "+" +
                               std::to_string(b.margin_left) + "+" +
                               std::to_string(b.margin_top) + " parent " +
                               std::to_string(b.parent_uid) + " metrics";
            for (int v : m6) line += " " + std::to_string(v);
            DulmObject *o = dulm_get_object_addr_by_uid(uid);
            if (o && dulm_scroll_container_is_viewport(o) == 1) {
                int vx = 0, vy = 0, l = 0, t = 0, r = 0, bt = 0, cw = 0, ch = 0;
                dulm_scroll_container_get_viewport_offset(o, &vx, &vy);
                dulm_scroll_container_get_viewport_insets(o, &l, &t, &r, &bt);
                dulm_scroll_container_get_content_size(o, &cw, &ch);
                for (int v : {vx, vy, l, t, r, bt, cw, ch}) line += " " + std::to_string(v);
            }
            out.push_back(line);
        }
        const Picture p = final_picture();
        for (size_t y = 0; y < p.text.size(); ++y)
            out.push_back("screen " + std::to_string(y) + ": [" + p.text[y] + "]" +
                          (p.looks[y] == "" ? "" : " looks " + std::to_string(std::hash<std::string>{}(p.looks[y]))));
        return out;
    }

    // The first lines that differ between a frame and its recompute; empty when none do.
    static std::string difference(const Lines &next, const Lines &full) {
        std::string out;
        int shown = 0;
        for (size_t i = 0; i < std::max(next.size(), full.size()) && shown < 8; ++i) {
            const std::string a = i < next.size() ? next[i] : "-", b = i < full.size() ? full[i] : "-";
            if (a == b) continue;
            out += "\n  frame:     " + a + "\n  recompute: " + b;
            ++shown;
        }
        return out;
    }

    Rng rng_;
    std::map<int, std::vector<int>> kids_;  // each scroller's children
    std::vector<int> scrollers_, roots_;
};

TEST_F(ScrollSteps, FramesEqualAFullRecomputeAfterScrollsTextsChildrenAndResizes) {
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    for (unsigned seed = 1; seed <= 4; ++seed)
        if (!session(seed, 150)) return;
    // The viewport steps were taken, so they were compared.
    EXPECT_GT(dulm::change_path_counts().scroll_hit_steps, before.scroll_hit_steps);
    EXPECT_GT(dulm::change_path_counts().scroll_steps, before.scroll_steps);
}

// A scroll places only the descendants its viewport showed or shows; the others keep their
// places. After each step every kept place still shows where a walk of its ancestors puts
// it, every frame a buffer passes on is the walked one, and the frame equals a full
// recompute: scrolls by a row, a page and the wheel, a nested container scrolled in view and
// out of it, the outer one scrolling it out of view and back, children moved and resized
// inside the scrolled one.
TEST_F(ScrollSteps, AScrollPlacesWhatItShowsAsAFullPlacingWould) {
    constexpr int kW = 80, kH = 23;  // the screen a 24-row window gives
    fresh_engine(fake_console_, kW, kH + 1);
    dulm_init_scene("main");
    dulm_select_scene("main");
    const auto make = [](const char *builder, int parent, int x, int y, int w, int h) {
        const int uid = dulm_create_object("dulm", builder, "main", 0, 0, 0, 0);
        if (parent > 0) dulm_set_buffer_parent("main", uid, parent);
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, h);
        if (std::string(builder) == "TextBuilder") {
            DulmObject *o = dulm_get_object_addr_by_uid(uid);
            dulm_text_set_text(o, ("t" + std::to_string(uid)).c_str());
            dulm_text_set_bg(o, 0, uint8_t(uid * 37 % 256), 90);
        }
        return uid;
    };
    const int outer = make("ScrollContainerBuilder", 0, 0, 0, 60, 20);
    std::vector<int> kids;
    for (int k = 0; k < 300; ++k) kids.push_back(make("TextBuilder", outer, k % 3 * 20, k / 3, 19, 1));
    const int inner = make("ScrollContainerBuilder", outer, 5, 40, 40, 8);
    for (int k = 0; k < 40; ++k) make("TextBuilder", inner, k % 2 * 20, 40 + k / 2, 19, 1);
    DulmObject *o = dulm_get_object_addr_by_uid(outer), *in = dulm_get_object_addr_by_uid(inner);
    const auto by = [](DulmObject *c, int dy) {
        dulm_scroll_container_set_offset(c, 0, dulm_scroll_container_get_offset_y(c) + dy);
    };
    const auto wheel = [](int col, int row) {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_WHEEL_FORWARD, 0, 0, col, row);
    };
    const auto kid_at = [&](int row) { return kids[size_t(row * 3 + 1)]; };
    struct Step {
        const char *what;
        std::function<void()> make;
    } steps[] = {
        {"a row down", [&] { by(o, 1); }},
        {"a page down", [&] { by(o, 18); }},
        {"the wheel", [&] { wheel(10, 5); }},
        {"back to the top", [&] { dulm_scroll_container_set_offset(o, 0, 0); }},
        {"the nested one in view", [&] { dulm_scroll_container_set_offset(o, 0, 36); }},
        {"the nested one scrolls", [&] { by(in, 3); }},
        {"the wheel over the nested one", [&] { wheel(12, 7); }},
        {"the outer one scrolls it out of view", [&] { by(o, 50); }},
        {"the nested one scrolls out of view", [&] { by(in, 2); }},
        {"a row up", [&] { by(o, -1); }},
        {"back to the nested one", [&] { dulm_scroll_container_set_offset(o, 0, 36); }},
        {"a child moved in view", [&] { dulm_set_buffer_layout_rect_by_uid(kid_at(38), 40, 50, 19, 1); }},
        {"a row down again", [&] { by(o, 1); }},
        {"a child moved out of view", [&] { dulm_set_buffer_layout_rect_by_uid(kid_at(39), 0, 90, 19, 1); }},
        {"a child resized", [&] { dulm_set_buffer_layout_rect_by_uid(kid_at(45), 20, 45, 30, 2); }},
        {"a page up", [&] { by(o, -18); }},
        {"to where the moved ones lie", [&] { dulm_scroll_container_set_offset(o, 0, 80); }},
    };
    const auto frames = [&] {
        for (int more = 0; more < 8; ++more) {
            dulm_main_loop();
            if (dulm::input_queued_mice() == 0) break;
        }
        fake_console_.take_output();
    };
    frames();
    const uint64_t shown_before = dulm::change_path_counts().shown_placings;
    for (size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(steps[k].what);
        steps[k].make();
        frames();
        DulmScene *scene = dulm_get_scene("main");
        const dulm::CompositorState &st = dulm::compositor();
        ASSERT_EQ(st.places_length, dulm_build_traversal(scene));
        for (int i = 0; i < st.places_length; ++i) {
            const dulm::Place &p = st.places[i];
            if (!p.buffer) continue;
            const dulm::Place walked = dulm::walked_place(scene, p.buffer, kW, kH);
            ASSERT_EQ(p.visible(), walked.visible()) << "uid " << st.order[i];
            if (p.visible()) {
                ASSERT_TRUE(dulm::same_rect(p.rect, walked.rect)) << "uid " << st.order[i];
            }
            dulm::ChildFrame passed{};
            ASSERT_TRUE(dulm::kept_passed_frame(st, i, &passed)) << "uid " << st.order[i];
            const dulm::ChildFrame now = dulm::walked_passed_frame(scene, p.buffer, kW, kH);
            ASSERT_EQ(passed.shift_y, now.shift_y) << "uid " << st.order[i];
        }
        // Every other step is compared with a full recompute, so that the others meet what
        // the steps before them left.
        if (k % 2 == 0) continue;
        const Lines next = state();
        force_recompute();
        ASSERT_EQ(difference(next, state()), "");
    }
    // The rows shown were what the scrolls placed.
    EXPECT_GE(dulm::change_path_counts().shown_placings, shown_before + 8);
}

// A log (a frameless scroll container of one-row Texts placed in content cells, shown at its
// bottom) that loses a row and gains one at its bottom each frame. While the row freed showed
// nothing, each frame is a scroll step of the composite and of the hit map; whether it showed
// or not, every frame shows the rows the log holds at their places, each claiming its row,
// and the last one equals a full recompute.
TEST_F(ScrollSteps, ALogThatLosesARowAndGainsOneKeepsItsSteps) {
    struct Case {
        const char *what;
        int freed;   // the row freed in frame f: freed + f (before the bottom when negative)
        bool steps;  // both consumers take their steps
        int each = 1;  // rows freed a frame, from freed + f * each on
    } cases[] = {
        {"a row far above the shown ones", 20, true},
        {"a shown row", -5, false},
        {"five rows far above the shown ones", 20, true, 5},
    };
    constexpr int kW = 80, kH = 23;  // the screen a 24-row window gives
    for (const Case &c : cases) {
        fresh_engine(fake_console_, kW, kH + 1);
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int log = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(log, 0, 0, kW, kH);
        DulmObject *o = dulm_get_object_addr_by_uid(log);
        dulm_scroll_container_set_frame(o, 0);
        std::vector<int> rows;  // by content row; 0 once freed
        const auto text_of = [](int y) { return "row " + std::to_string(y); };
        const auto add_row = [&] {
            const int y = int(rows.size());
            const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_parent("main", uid, log);
            dulm_set_buffer_layout_rect_by_uid(uid, 0, y, kW, 1);
            dulm_text_set_text(dulm_get_object_addr_by_uid(uid), text_of(y).c_str());
            rows.push_back(uid);
            dulm_scroll_container_set_content_size(o, kW, y + 1);
            dulm_scroll_container_set_offset(o, 0, std::max(y + 1 - kH, 0));
        };
        for (int y = 0; y < 100; ++y) add_row();
        frame();
        add_row();
        frame();  // a step starts from a frame placed as the one before it
        for (int f = 0; f < 8; ++f) {
            const dulm::ChangePathCounts before = dulm::change_path_counts();
            for (int k = 0; k < c.each; ++k) {
                const int freed = c.freed >= 0 ? c.freed + f * c.each + k : int(rows.size()) + c.freed;
                dulm_free_buffer("main", rows[size_t(freed)]);
                rows[size_t(freed)] = 0;
            }
            add_row();
            frame();
            const dulm::ChangePathCounts after = dulm::change_path_counts();
            if (c.steps) {
                EXPECT_EQ(after.scroll_steps - before.scroll_steps, 1u) << c.what << ", frame " << f;
                EXPECT_EQ(after.scroll_hit_steps - before.scroll_hit_steps, 1u) << c.what << ", frame " << f;
            }
            const Picture p = final_picture();
            const DulmHitMap *m = dulm_get_hit_map();
            ASSERT_EQ(int(p.text.size()), kH);
            ASSERT_TRUE(m->owner);
            const int offset = int(rows.size()) - kH;
            for (int y = 0; y < kH; ++y) {
                const int r = offset + y, uid = rows[size_t(r)];
                std::string want = uid ? text_of(r) : "";
                want.resize(kW, ' ');
                EXPECT_EQ(p.text[size_t(y)], want) << c.what << ", frame " << f << ", row " << y;
                EXPECT_EQ(m->owner[int64_t(y) * kW + kW - 1], uid ? uid : log)
                    << c.what << ", frame " << f << ", row " << y;
            }
        }
        const Lines next = state();
        force_recompute();
        EXPECT_EQ(difference(next, state()), "") << c.what;
    }
}

// A long log whose rows are freed near the front of the draw order, in its middle or at its
// end, a few a frame or many (so that the room the cuts leave is taken back as rows are
// added): after each frame the picture, the hit map and every snapshot equal a full
// recompute, and the draw order is the scene's.
TEST_F(ScrollSteps, ALongLogCutAnywhereEqualsAFullRecompute) {
    struct Case {
        const char *what;
        double at;  // the first row freed, as a fraction of the rows made
        int each, frames;
    } cases[] = {
        {"the first rows", 0.0, 3, 6},
        {"rows a third down", 0.33, 2, 6},
        {"rows two thirds down", 0.66, 2, 6},
        {"the last rows, shown", -1.0, 2, 6},
        {"many rows near the front", 0.1, 30, 40},
        {"many rows across the middle", 0.45, 30, 40},
    };
    constexpr int kW = 60, kH = 20, kRows = 3000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_engine(fake_console_, kW, kH + 1);
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int log = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(log, 0, 0, kW, kH);
        DulmObject *o = dulm_get_object_addr_by_uid(log);
        dulm_scroll_container_set_frame(o, 0);
        std::vector<int> rows, live;  // by content row, 0 once freed; the rows kept, in order
        const auto add_row = [&] {
            const int y = int(rows.size());
            const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_parent("main", uid, log);
            dulm_set_buffer_layout_rect_by_uid(uid, 0, y, kW, 1);
            dulm_text_set_text(dulm_get_object_addr_by_uid(uid), ("row " + std::to_string(y)).c_str());
            rows.push_back(uid);
            live.push_back(uid);
            dulm_scroll_container_set_content_size(o, kW, y + 1);
            dulm_scroll_container_set_offset(o, 0, std::max(y + 1 - kH, 0));
        };
        for (int y = 0; y < kRows; ++y) add_row();
        frame();
        add_row();
        frame();
        int next = c.at < 0 ? -1 : int(c.at * kRows);
        for (int f = 0; f < c.frames; ++f) {
            for (int k = 0; k < c.each; ++k) {
                // Among the kept rows, the next one down (or one of the last shown).
                const size_t i = next < 0 ? live.size() - 3 - size_t(k) : size_t(next);
                dulm_free_buffer("main", live[i]);
                rows[size_t(std::find(rows.begin(), rows.end(), live[i]) - rows.begin())] = 0;
                live.erase(live.begin() + std::ptrdiff_t(i));
            }
            add_row();
            frame();
            ASSERT_EQ(dulm_build_traversal(dulm_get_scene("main")), int(live.size()) + 1);
            const dulm::CompositorState &s = dulm::compositor();
            std::vector<int> order(s.order, s.order + live.size() + 1), want{log};
            want.insert(want.end(), live.begin(), live.end());
            ASSERT_EQ(order, want) << "frame " << f;
            const Lines shown = state();
            force_recompute();
            ASSERT_EQ(difference(shown, state()), "") << "frame " << f;
        }
    }
}

// A scroll container inside a scrolled one: its children show, and take the pointer, within
// the place where it shows, not where it would lie unscrolled.
TEST_F(ScrollSteps, ANestedContainersChildrenAreClippedWhereItShows) {
    fresh_engine(fake_console_, 80, 24);
    dulm_init_scene("main");
    dulm_select_scene("main");
    const int outer = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(outer, 0, 0, 40, 12);
    DulmObject *o = dulm_get_object_addr_by_uid(outer);
    dulm_scroll_container_set_content_size(o, 38, 60);
    // At screen rows 21 to 26 unscrolled, its viewport 22 to 25.
    const int inner = dulm_scroll_container_add_object_at("main", o, "dulm",
                                                          "ScrollContainerBuilder", 2, 20, 20, 6);
    DulmObject *in = dulm_get_object_addr_by_uid(inner);
    dulm_scroll_container_set_content_size(in, 18, 30);
    const int deep = dulm_scroll_container_add_object_at("main", in, "dulm", "TextBuilder", 0, 0,
                                                         10, 1);
    dulm_text_set_text(dulm_get_object_addr_by_uid(deep), "deep");
    dulm_scroll_container_set_offset(o, 0, 18);  // the inner one at rows 3 to 8
    dulm_main_loop();
    dulm_main_loop();
    int ox = 0, oy = 0, l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(dulm_buffer_get_screen_metrics_by_uid(deep, &ox, &oy, &l, &t, &r, &b), 0);
    EXPECT_EQ(oy, 4);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(r - l, 10);
    const Picture p = final_picture();
    ASSERT_GT(p.text.size(), 4u);
    EXPECT_EQ(p.text[4].substr(ox, 4), "deep");
    const DulmHitMap *m = dulm_get_hit_map();
    ASSERT_TRUE(m->cells);
    EXPECT_EQ(m->cells[4 * m->width + ox].uid, deep);
    EXPECT_EQ(m->cells[4 * m->width + ox].scroll_uid, inner);
    // Scrolled within the inner one, out of its viewport: hidden.
    dulm_scroll_container_set_offset(in, 0, 2);
    dulm_main_loop();
    ASSERT_EQ(dulm_buffer_get_screen_metrics_by_uid(deep, &ox, &oy, &l, &t, &r, &b), 0);
    EXPECT_EQ(oy, 2);
    EXPECT_GE(t, b);
    EXPECT_EQ(final_picture().text[2].find("deep"), std::string::npos);
}

// A scrollable builder of the tests whose content size changes without a mark on its
// children, as a builder's own content may: its draw alone must find that they moved, also
// when the size goes back to one it had before.
int g_content_height = 20;
void no_scroll(DulmObject *, int *x, int *y) { *x = *y = 0; }
void no_insets(DulmObject *, int *l, int *t, int *r, int *b) {
    *l = *t = 0;
    if (r) *r = 0;
    if (b) *b = 0;
}
void content_size(DulmObject *, int *w, int *h) { *w = 10, *h = g_content_height; }

TEST_F(ScrollSteps, ADrawFindsChildrenMovedByTheContentAreaItself) {
    fake_console_.set_window(80, 24);
    ASSERT_EQ(dulm_register_standart_builders(), 0);
    static DulmBuilderDesc roll = [] {
        DulmBuilderDesc d = make_test_descriptor("test", "Roll");
        d.get_scroll_offset = no_scroll;
        d.get_viewport_insets = no_insets;
        d.get_content_size = content_size;
        return d;
    }();
    ASSERT_EQ(dulm_register_builder(&roll), 0);
    dulm_init_scene("main");
    dulm_select_scene("main");
    const int parent = dulm_create_object("test", "Roll", "main", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(parent, 0, 2, 30, 10);
    const int kid = dulm_create_object("dulm", "TextBuilder", "main", 0.5f, 0.1f, 0.5f, 0.0f);
    ASSERT_EQ(dulm_set_buffer_parent("main", kid, parent), 0);
    for (const int height : {20, 40, 20, 40, 60}) {
        g_content_height = height;
        dulm_buffer_mark_redraw_by_uid(parent);
        dulm_main_loop();  // the parent's draw finds the child out of place, and resolves it
        DulmBufferSnapshot b{};
        ASSERT_EQ(dulm_get_buffer_snapshot_by_uid(kid, &b), 0);
        EXPECT_EQ(b.margin_top, 2 + height / 2) << height;
        EXPECT_EQ(b.height, height / 10) << height;
    }
}

}  // namespace

namespace {

// Rows of widgets in a scroll container, taken along a row one after another: Buttons side by
// side with one-column gaps, some labels with a wide glyph, made from right to left on some
// rows (so the draw order does not follow the columns), and on others a Text without a
// background of its own over two of them.
void rows_of_widgets(int container, int rows) {
    DulmObject *o = dulm_get_object_addr_by_uid(container);
    for (int row = 0; row < rows; ++row) {
        for (int k = 0; k < 5; ++k) {
            const int col = row % 3 == 1 ? 4 - k : k;
            const int b = dulm_scroll_container_add_object_at("main", o, "dulm", "ButtonBuilder",
                                                              col * 10, row * 3, 9, 3);
            std::string label = "b" + std::to_string(row) + "." + std::to_string(col);
            if (col == 2 && row % 4 == 0) label += "\xe8\xa1\xa8";  // a wide glyph
            dulm_button_textarea_set_text(dulm_get_object_addr_by_uid(b), label.c_str());
        }
        if (row % 3 == 2) {
            const int t = dulm_scroll_container_add_object_at("main", o, "dulm", "TextBuilder", 6,
                                                              row * 3 + 1, 16, 1);
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), "over two");
        }
    }
}

}  // namespace

// A scrolled container's rows of widgets show what a full recompute shows, row by row and a
// wheel turn at a time, where its children lie side by side, out of column order, and one
// over others.
TEST_F(ScrollSteps, RowsOfWidgetsOutOfOrderAndOverlappingEqualAFullRecompute) {
    fresh_engine(fake_console_, 60, 20);
    dulm_init_scene("main");
    dulm_select_scene("main");
    const int sc = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
    dulm_set_buffer_layout_rect_by_uid(sc, 2, 1, 52, 16);
    rows_of_widgets(sc, 30);
    frame();
    force_recompute();
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    DulmObject *o = dulm_get_object_addr_by_uid(sc);
    for (int step = 0; step < 40; ++step) {
        if (step % 2 == 0) {
            dulm_scroll_container_set_offset(o, 0, step / 2 + step % 7);
        } else {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(step % 4 == 1 ? DULM_MOUSE_WHEEL_FORWARD : DULM_MOUSE_WHEEL_BACK,
                                  0, 0, 10 + step, 8);
        }
        frame();
        if (step % 3 != 2) continue;  // frames on the steps' own state, then one compared
        const Lines next = state();
        force_recompute();
        const std::string failure = difference(next, state());
        ASSERT_TRUE(failure.empty()) << "step " << step << ": " << failure;
    }
    EXPECT_GT(dulm::change_path_counts().scroll_steps, before.scroll_steps);
}

// Wheel turns with pointer moves between them, over rows of widgets, down past the end and
// back up past the start: the hit map, the picture and the Buttons' hover equal a full
// recompute's. The hit map and the picture move the rows still shown where nothing outside
// the container lies over its viewport; a Text over it, a nested container under the
// pointer and a container cut by the screen's edge are met as well.
TEST_F(ScrollSteps, WheelTurnsAndPointerMovesEqualAFullRecompute) {
    struct Case {
        const char *what;
        int top;      // the container's row: 10 puts its lower part off the screen
        bool over;    // a Text above it crosses its viewport
        bool nested;  // a scroll container of widgets among its children
        bool moves;          // the hit map's steps move rows
        bool painted_moves;  // the composite's steps do
    };
    const Case cases[] = {
        {"plain", 1, false, false, true, true},
        {"cut by the screen", 10, false, false, true, true},
        {"nested container", 1, false, true, true, false},
        {"a Text over it", 1, true, false, false, false},
    };
    for (const Case &c : cases) {
        fresh_engine(fake_console_, 60, 20);
        dulm_init_scene("main");
        dulm_select_scene("main");
        const int sc = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(sc, 2, c.top, 52, 16);
        DulmObject *o = dulm_get_object_addr_by_uid(sc);
        dulm_scroll_container_set_content_size(o, 50, 90);
        rows_of_widgets(sc, 30);
        if (c.nested) {
            const int inner = dulm_scroll_container_add_object_at(
                "main", dulm_get_object_addr_by_uid(sc), "dulm", "ScrollContainerBuilder", 0, 7,
                52, 8);
            dulm_scroll_container_set_content_size(dulm_get_object_addr_by_uid(inner), 50, 30);
            rows_of_widgets(inner, 8);
        }
        if (c.over) {
            const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            dulm_set_buffer_layout_rect_by_uid(t, 20, 6, 12, 2);
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), "over\nthe rows");
            dulm_set_buffer_z_index("main", t, 1);
        }
        frame();
        force_recompute();
        const dulm::ChangePathCounts before = dulm::change_path_counts();
        for (int step = 0; step < 160; ++step) {
            const int kind = step % 2 == 1 ? DULM_MOUSE_MOVE
                             : step < 80   ? DULM_MOUSE_WHEEL_BACK
                                           : DULM_MOUSE_WHEEL_FORWARD;
            {
                dulm::InputLockGuard g;
                dulm_input_push_mouse(kind, 0, 0, 6 + step * 7 % 44, c.top + 2 + step * 3 % 12);
            }
            frame();
            if (step == 79 && !c.nested) {  // at the end, 90 content rows less 14 shown
                EXPECT_EQ(dulm_scroll_container_get_offset_y(o), 76) << c.what;
            }
            if (step % 3 != 2) continue;  // frames on the steps' own state, then one compared
            const Lines next = state();
            force_recompute();
            const std::string failure = difference(next, state());
            ASSERT_TRUE(failure.empty()) << c.what << ", step " << step << ": " << failure;
        }
        const dulm::ChangePathCounts &after = dulm::change_path_counts();
        EXPECT_GT(after.scroll_hit_steps, before.scroll_hit_steps) << c.what;
        EXPECT_EQ(after.hit_rows_moved > before.hit_rows_moved, c.moves) << c.what;
        if (c.painted_moves) {
            EXPECT_GT(after.moved_step_rows, before.moved_step_rows) << c.what;
        }
        if (!c.nested) {
            EXPECT_EQ(dulm_scroll_container_get_offset_y(o), 0) << c.what;
        }
    }
}
