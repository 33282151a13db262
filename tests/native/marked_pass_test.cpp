// The content pass over marked buffers builds exactly what the walk over every buffer
// builds, in its order: random sessions over objects of every standard builder (and a test
// container that places its children and marks buffers before and after it in the walk
// while it draws) run both ways and must leave the same trace, frame by frame: console
// output, loop and renderer statistics, the changed list the passes recorded, and every
// buffer's size, place, redraw state and cells. With marked passes on, every marked buffer
// stands in its scene's set after every frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/scene/buffer_extra.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/changes/marked_buffers.h"
#include "engine/render/renderer_internal.h"
#include "fresh_engine.h"
#include "random_records.h"
#include "random_session.h"
#include "support/engine_fixture.h"

namespace {

// The test container: lays its children out in rows, and at every draw marks a buffer made
// before it and one made after it (so one comes earlier in the walk and one may come later),
// and itself every fourth draw. Its seventh draw frees the one after it, which the pass may
// hold marked and waiting.
struct MarkerState {
    int draws = 0;
    int before = 0, after = 0;  // uids, or 0
};

int g_last_uid = 0;

void *marker_create(void *, DulmObject *) { return new MarkerState{0, g_last_uid, 0}; }
void marker_destroy(void *state) { delete static_cast<MarkerState *>(state); }

void marker_layout(DulmObject *obj, DulmBuffer *buf) {
    for (int i = 0; i < buf->children_count; ++i)
        dulm_set_buffer_layout_rect_by_uid(buf->children[i], 1, i, buf->width - 2, 1);
    (void)obj;
}

DulmCell *marker_draw(DulmObject *obj, DulmBuffer *buf) {
    auto *s = static_cast<MarkerState *>(obj->state);
    if (!buf || buf->width <= 0 || buf->height <= 0 || !s) return nullptr;
    ++s->draws;
    if (s->before > 0) dulm_buffer_mark_redraw_by_uid(s->before);
    if (s->after > 0) dulm_buffer_mark_redraw_by_uid(s->after);
    if (s->draws % 4 == 0) dulm_buffer_mark_redraw_by_uid(obj->uid);
    if (s->draws == 7 && s->after > 0) {
        dulm_free_buffer("main", s->after);
        s->after = 0;
    }
    auto *cells = static_cast<DulmCell *>(
        dulm_calloc(size_t(buf->width) * size_t(buf->height), sizeof(DulmCell)));
    if (!cells) return nullptr;
    const DulmRgb fg{200, 0, 200}, bg{0, 40, 0};
    for (int i = 0; i < buf->width * buf->height; ++i)
        dulm_cell_init_char(&cells[i], char('a' + s->draws % 26), fg, bg, 1, 1);
    return cells;
}

class MarkedPass : public RandomSessionTest {
protected:
    void TearDown() override {
        dulm::marked::set_marked_passes(true);
        RandomSessionTest::TearDown();
    }

    void fresh_engine() override {
        ::fresh_engine(fake_console_, 80, 24);
        static DulmBuilderDesc marker = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Marker");
            d.create = marker_create;
            d.destroy = marker_destroy;
            d.layout = marker_layout;
            d.draw = marker_draw;
            d.cells_ownership = 1;
            return d;
        }();
        EXPECT_EQ(dulm_register_builder(&marker), 0);
    }

    std::vector<std::string> session(unsigned seed, bool marked, int steps) {
        dulm::marked::set_marked_passes(marked);
        marked_ = marked;
        return run_session(seed, steps);
    }

    int made(int uid) {
        if (uid > 0) uids_.push_back(uid), g_last_uid = uid;
        return uid;
    }

    // Records' objects; markers among them with Texts inside, aimed at buffers on both
    // sides of them in the walk; a column of Texts.
    void populate(std::mt19937 &rng) override {
        g_last_uid = 0;
        for (int round = 0; round < 3; ++round) {
            for (int k = 0; k < 8; ++k) made(records_->create(rng, "main"));
            const int marker = made(dulm_create_object("test", "Marker", "main", 0.3f, 0.4f,
                                                       0.2f * float(round), 0.3f));
            for (int k = 0; k < 3; ++k) {
                const int kid =
                    made(dulm_create_object("dulm", "TextBuilder", "main", 0.2f, 0.1f, 0, 0));
                dulm_text_set_text(dulm_get_object_addr_by_uid(kid), "kid");
                dulm_set_buffer_parent("main", kid, marker);
            }
            const int later = made(records_->create(rng, "main"));
            if (DulmObject *o = marker > 0 ? dulm_get_object_addr_by_uid(marker) : nullptr)
                static_cast<MarkerState *>(o->state)->after = later;
        }
        const int column = made(dulm_create_object("dulm", "ColumnBuilder", "main", 0.5f, 1.0f,
                                                   0.5f, 0.0f));
        for (int k = 0; k < 12; ++k) {
            const int t = made(dulm_create_object("dulm", "TextBuilder", "main", 1.0f, 0.1f, 0, 0));
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), ("row " + std::to_string(k)).c_str());
            dulm_set_buffer_parent("main", t, column);
        }
    }

    static std::string changed_record() {
        const DulmRegistry &r = dulm_registry;
        std::string out = "|changed " + std::to_string(r.content_changed) + " " +
                          std::to_string(r.resize_happened) + " " +
                          std::to_string(r.changed_count) + ":";
        for (int i = 0; i < r.changed_count && i < 64; ++i)
            out += " " + std::to_string(r.changed_uids[i]);
        return out;
    }

    static std::string cells_of(const DulmBuffer *b) {
        if (!b->pixels) return "-";
        uint64_t h = 1469598103934665603ull;
        for (int64_t i = 0; i < dulm::extra(b).pixel_count; ++i) {
            const DulmCell &c = b->pixels[i];
            for (const char *p = dulm_cell_text(&c); *p; ++p) h = (h ^ uint8_t(*p)) * 1099511628211ull;
            h = (h ^ (uint64_t(c.fg.r) << 8 | c.bg.g | uint64_t(c.custom_bg) << 20)) * 1099511628211ull;
        }
        return std::to_string(h % 1000003);
    }

    void frame() {
        dulm_main_loop();
        std::string t = fake_console_.take_output() + changed_record();
        DulmLoopStats ls{};
        dulm_get_core_loop_stats(&ls);
        DulmRendererStats rs{};
        dulm_renderer_get_last_stats(&rs);
        char line[256];
        std::snprintf(line, sizeof line, "|loop %d %d %d %d %d %d|render %d %d %d %llu %d",
                      ls.composite_skipped, ls.composite_forced, ls.traversal_cache_hit,
                      ls.traversal_cache_miss, ls.size_changed, ls.has_input, rs.rows_changed,
                      rs.rows_skipped, rs.runs, (unsigned long long)rs.cells_changed,
                      rs.full_redraw);
        t += line;
        if (DulmScene *s = dulm_get_scene("main")) {
            for (int i = 0; i < s->buffer_count; ++i) {
                const DulmBuffer *b = s->buffers[i];
                std::snprintf(line, sizeof line, "|%d:%dx%d+%d+%d r%d g%d %s", b->object->uid,
                              b->width, b->height, b->margin_left, b->margin_top,
                              b->required_redraw, b->redraw_generation, cells_of(b).c_str());
                t += line;
            }
            if (marked_ && !dulm::marked::covers_every_mark(s) && uncovered_ < 0)
                uncovered_ = int(trace_.size());
        }
        trace_.push_back(std::move(t));
    }

    void step(std::mt19937 &rng) override {
        const int uid = pick(rng);
        switch (rng() % 22) {
        case 0: case 1: case 2: case 3: {
            const std::vector<uint8_t> s = records_->stream(rng, 1 + int(rng() % 3));
            dulm_execute_command_buffer(s.data(), s.size());
            break;
        }
        case 4:
            dulm_buffer_mark_redraw_by_uid(uid);
            break;
        case 5:
            dulm_buffer_mark_children_geometry_dirty_by_uid(uid);
            break;
        case 6:
            dulm_clear_buffer("main", uid);
            break;
        case 7:
            if (rng() % 2) dulm_set_buffer_parent("main", uid, rng() % 3 ? pick(rng) : -1);
            else dulm_set_buffer_z_index("main", uid, int(rng() % 5) - 2);
            break;
        case 8:
            if (rng() % 2) {
                made(records_->create(rng, "main"));
            } else if (uid > 0 && uids_.size() > 10) {
                dulm_free_buffer("main", uid);
                std::erase(uids_, uid);
            }
            break;
        case 9:
            if (rng() % 2) dulm_set_buffer_layout_rect_by_uid(uid, int(rng() % 30), int(rng() % 10),
                                                               int(rng() % 30), int(rng() % 8));
            else dulm_clear_buffer_layout_rect_by_uid(uid);
            break;
        case 10:
            if (rng() % 4 == 0) fake_console_.set_window(50 + int(rng() % 40), 12 + int(rng() % 16));
            break;
        case 11: {
            dulm::InputLockGuard g;
            if (rng() % 2) dulm_input_push_key(9, nullptr);
            else dulm_input_push_mouse(DULM_MOUSE_PRESS, 0, 0, 1 + int(rng() % 80),
                                       1 + int(rng() % 24));
            break;
        }
        case 12:
            if (rng() % 3 == 0) dulm_compact_scene_pixels("main");
            else dulm_scene_set_focus("main", uid);
            break;
        case 13:
            if (DulmObject *o = dulm_get_object_addr_by_uid(uid))
                if (o->builder && std::string(o->builder->desc->builder_name) == "TextBuilder")
                    dulm_text_set_text(o, rng() % 2 ? "changed" : "text");
            break;
        default:
            break;  // an idle frame
        }
        frame();
    }

    bool marked_ = true;
    int uncovered_ = -1;  // the first frame after which a marked buffer was not in the set
};

TEST_F(MarkedPass, RandomSessionsMatchPassesThatWalkEveryBuffer) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const std::vector<std::string> marked = session(seed, true, 300);
        ASSERT_EQ(uncovered_, -1) << "seed " << seed;
        const std::vector<std::string> full = session(seed, false, 300);
        ASSERT_EQ(marked.size(), full.size());
        for (size_t i = 0; i < marked.size(); ++i)
            ASSERT_EQ(marked[i], full[i]) << "seed " << seed << ", frame " << i;
    }
}

// One change among thousands: the pass builds the marked buffer and allocates nothing (the
// walk over every buffer allocates a visited map of the buffer count), and the frame after
// finds nothing to build.
TEST_F(MarkedPass, OneChangeAmongThousandsAllocatesNothing) {
    fresh_engine();
    dulm_init_scene("main");
    dulm_select_scene("main");
    std::vector<int> texts;
    for (int i = 0; i < 3000; ++i) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        dulm_set_buffer_layout_rect_by_uid(uid, i / 20 % 4 * 20, i % 20, 20, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), "text");
        texts.push_back(uid);
    }
    DulmScene *scene = dulm_get_scene("main");
    dulm_main_loop();
    DulmObject *one = dulm_get_object_addr_by_uid(texts[1234]);
    dulm_text_set_text(one, "first");
    dulm_main_loop();  // the pass's own arrays are made once
    for (const char *text : {"abc", "xyz", "abc"}) {
        dulm_text_set_text(one, text);
        const uint64_t calls = dulm_alloc_calls();
        EXPECT_EQ(dulm_scene_build_content(scene, 0), 1);
        EXPECT_EQ(dulm_alloc_calls(), calls) << text;
        EXPECT_EQ(dulm_registry.changed_count, 1);
        EXPECT_EQ(dulm_registry.changed_uids[0], texts[1234]);
        EXPECT_EQ(dulm_scene_build_content(scene, 0), 0);
    }
    EXPECT_TRUE(dulm::marked::covers_every_mark(scene));
}

}  // namespace
