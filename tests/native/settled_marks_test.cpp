// A standard widget reported changed by its per-frame call after the frame's first content
// pass drew the change is not drawn a second time: its mark is met as that draw would meet
// it. A change made between the two passes (by a later per-frame call) is still drawn in the
// same frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/door/changes.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/hit_owners.h"
#include "support/kept_checking.h"

namespace {

// A builder outside the standard set whose per-frame call runs `g_touch` once when set.
std::function<void()> g_touch;

int toucher_handle_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) {
    if (g_touch) {
        const std::function<void()> touch = std::move(g_touch);
        g_touch = nullptr;
        touch();
    }
    return 0;
}

DulmCell *toucher_draw(DulmObject *, DulmBuffer *) { return nullptr; }

// A builder outside the standard set whose per-frame call on a new size counts the sizes it
// was told of and reports the change, which only its next draw shows: it marks nothing itself.
int g_sizes_seen = 0;

int sizes_handle_input(DulmObject *, uint8_t active, uint8_t, DulmInputEvent *) {
    if (!active) return 0;
    ++g_sizes_seen;
    return 1;
}

DulmCell *sizes_draw(DulmObject *, DulmBuffer *buf) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    DulmCell *cells = dulm_cell_array_alloc(dulm_cell_array_count(buf->width, buf->height));
    if (cells) dulm_cell_set_char(&cells[0], char('0' + g_sizes_seen % 10));
    return cells;
}

class SettledMarks : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        static DulmBuilderDesc toucher = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Toucher");
            d.handle_input = toucher_handle_input;
            d.draw = toucher_draw;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&toucher), 0);
        static DulmBuilderDesc sizes = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Sizes");
            d.handle_input = sizes_handle_input;
            d.draw = sizes_draw;
            d.cells_ownership = 1;  // the engine takes each array it draws
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&sizes), 0);
        g_touch = nullptr;
        text_ = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        ASSERT_GT(text_, 0);
        dulm_set_buffer_layout_rect_by_uid(text_, 3, 2, 20, 2);
        dulm_text_set_text(obj(), "first");
        // Made after the Text, so its per-frame call comes after the Text's.
        ASSERT_GT(dulm_create_object("test", "Toucher", "main", 0, 0, 0, 0), 0);
        for (int i = 0; i < 3; ++i) dulm_main_loop();
    }
    void TearDown() override {
        g_touch = nullptr;
        MainSceneTest::TearDown();
    }
    DulmObject *obj() const { return dulm_get_object_addr_by_uid(text_); }
    const DulmBuffer *buf() const { return dulm_find_buffer_by_uid(text_); }
    std::string shown_row(int y) const {
        const DulmFinalBuffer &f = dulm::compositor().final;
        std::string out;
        for (int x = 3; x < 23; ++x) out += dulm_cell_text(&f.cells[int64_t(y) * f.width + x]);
        return out;
    }
    void expect_full_repaint_agrees() {
        const Picture next = final_picture();
        force_full_repaint(nullptr);
        EXPECT_EQ(next, final_picture()) << picture_difference(next, final_picture());
    }

    int text_ = 0;
};

TEST_F(SettledMarks, AChangeDrawnByTheFirstPassIsNotDrawnAgain) {
    const uint64_t installs = dulm::change_path_counts().in_place_installs;
    const int32_t generation = buf()->redraw_generation;
    dulm_text_set_text(obj(), "second");
    dulm_main_loop();
    // Drawn once, by the first pass; the per-frame report's mark was met without a draw.
    EXPECT_EQ(dulm::change_path_counts().in_place_installs - installs, 1u);
    EXPECT_EQ(buf()->redraw_generation, generation + 2);  // the setter's mark and the report's
    EXPECT_EQ(buf()->required_redraw, 0);
    EXPECT_EQ(shown_row(2).substr(0, 6), "second");
    dulm_main_loop();  // nothing is left to draw
    EXPECT_EQ(dulm::change_path_counts().in_place_installs - installs, 1u);
    expect_full_repaint_agrees();
}

// The other standard widgets whose setters mark at once: each change is drawn once too.
TEST_F(SettledMarks, OtherWidgetsChangedBySettersAreDrawnOnce) {
    struct Case {
        const char *builder;
        std::function<void(DulmObject *, int)> change;
    };
    const Case cases[] = {
        {"ButtonBuilder", [](DulmObject *o, int k) { dulm_button_set_colors(o, k, 2, 3, 4, 5, 6); }},
        {"CheckboxBuilder",
         [](DulmObject *o, int k) { dulm_checkbox_set_colors(o, k, 2, 3, 4, 5, 6); }},
        {"ClickableTextBuilder", [](DulmObject *o, int k) { dulm_text_set_fg(o, k, 9, 9); }},
    };
    for (const Case &c : cases) {
        const int uid = dulm_create_object("dulm", c.builder, "main", 0, 0, 0, 0);
        ASSERT_GT(uid, 0) << c.builder;
        dulm_set_buffer_layout_rect_by_uid(uid, 30, 5, 12, 3);
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        for (int k = 100; k < 103; ++k) {
            const uint64_t installs = dulm::change_path_counts().in_place_installs;
            c.change(o, k);
            dulm_main_loop();
            EXPECT_EQ(dulm::change_path_counts().in_place_installs - installs, 1u) << c.builder;
            EXPECT_EQ(dulm_find_buffer_by_uid(uid)->required_redraw, 0) << c.builder;
            expect_full_repaint_agrees();
        }
        dulm_free_buffer("main", uid);
        dulm_main_loop();
    }
}

// A later per-frame call changes the Text after the first pass drew it: within its row (a
// span to repaint) and in its colour (the whole store to repaint). Both show in that frame.
TEST_F(SettledMarks, AChangeMadeBetweenThePassesShowsInThatFrame) {
    struct Case {
        const char *what;
        std::function<void(DulmObject *)> change;
        const char *row;
    };
    const Case cases[] = {
        {"text in its row", [](DulmObject *o) { dulm_text_set_text(o, "later"); }, "later"},
        {"colour", [](DulmObject *o) { dulm_text_set_fg(o, 10, 200, 30); }, "again"},
    };
    for (const Case &c : cases) {
        dulm_text_set_text(obj(), "again");
        g_touch = [&] { c.change(obj()); };
        dulm_main_loop();
        EXPECT_FALSE(g_touch) << c.what;  // the later call ran
        EXPECT_EQ(shown_row(2).substr(0, 5), c.row) << c.what;
        EXPECT_EQ(buf()->required_redraw, 0) << c.what;
        expect_full_repaint_agrees();
    }
    const DulmCell &cell = dulm::compositor().final.cells[2 * 80 + 3];
    EXPECT_EQ(cell.fg.r, 10);
    EXPECT_EQ(cell.fg.g, 200);
}


// A change that leaves every cell as it was (a line added below the Text's rows, the text
// set again, a colour set to the one it has) repaints nothing of the screen: a cell planted
// in the composited picture over the Text stays, where a repaint of the Text would cover it.
// The frame that meets the planted cell runs unchecked (the plant is a difference from a full
// composite by design); with the cell put back, the picture it left must equal a full repaint.
TEST_F(SettledMarks, AChangeThatShowsNowhereRepaintsNothing) {
    struct Case {
        const char *what;
        std::function<void(DulmObject *)> change;
    };
    const Case cases[] = {
        {"a line below its rows", [](DulmObject *o) { dulm_text_set_text(o, "one\ntwo\nthree"); }},
        {"the same text", [](DulmObject *o) { dulm_text_set_text(o, "one\ntwo"); }},
        {"the same colour", [](DulmObject *o) { dulm_text_set_fg(o, 230, 230, 230); }},
    };
    for (const Case &c : cases) {
        dulm_text_set_text(obj(), "one\ntwo");
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        DulmFinalBuffer &f = dulm::compositor().final;
        DulmCell &planted = f.cells[3 * f.width + 10];  // the Text's second row
        const DulmCell was = planted;
        {
            // The mode composites every frame again in full and leaves that picture shown, so
            // it would cover the planted cell as a repaint would.
            dulm_test::KeptChecking unchecked;
            unchecked.pause();
            dulm_cell_set_char(&planted, '#');
            c.change(obj());
            dulm_main_loop();
        }
        EXPECT_EQ(shown_row(3).substr(7, 1), "#") << c.what;
        EXPECT_EQ(shown_row(2).substr(0, 3), "one") << c.what;
        EXPECT_EQ(buf()->required_redraw, 0) << c.what;
        planted = was;
        expect_full_repaint_agrees();
    }
}

// On a new size every per-frame call marks its buffer, after the first pass built every one
// at that size. The Text's mark is met by its call, so no mark is left for the second pass;
// a widget whose own call changed what it draws, and a Text a later call changes, are still
// drawn in that frame.
TEST_F(SettledMarks, OnANewSizeAReportIsMetAtItsCallAndChangesStillShow) {
    dulm_test::KeptChecking kept;
    kept.fresh();
    const int sizes = dulm_create_object("test", "Sizes", "main", 0, 0, 0, 0);
    ASSERT_GT(sizes, 0);
    dulm_set_buffer_layout_rect_by_uid(sizes, 40, 6, 1, 1);
    for (int i = 0; i < 3; ++i) dulm_main_loop();
    const auto sizes_shown = [] {
        const DulmFinalBuffer &f = dulm::compositor().final;
        return std::string(dulm_cell_text(&f.cells[6 * f.width + 40]));
    };
    const struct Case {
        const char *what;
        const char *later;  // what a later per-frame call sets the Text to, or null
        const char *row;
    } cases[] = {
        {"nothing changed", nullptr, "first"},
        {"a later call sets the Text", "later", "later"},
    };
    int width = 80;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int seen = g_sizes_seen;
        int marked_at_touch = -1;
        g_touch = [&] {
            marked_at_touch = buf()->required_redraw;
            if (c.later) dulm_text_set_text(obj(), c.later);
        };
        fake_console_.set_window(++width, 24);
        dulm_main_loop();
        EXPECT_FALSE(g_touch);  // the later call ran
        EXPECT_EQ(marked_at_touch, 0);  // the Text's report left no mark to meet
        EXPECT_EQ(buf()->required_redraw, 0);
        EXPECT_EQ(shown_row(2).substr(0, 5), c.row);
        EXPECT_EQ(g_sizes_seen, seen + 1);
        EXPECT_EQ(sizes_shown(), std::string(1, char('0' + g_sizes_seen % 10)));
        expect_full_repaint_agrees();
    }
    EXPECT_EQ(dulm::changes::checking_differences(), 0u);
}

// At the size the screen had, the Text's report on the change its first pass drew is met by
// its call too: a later call finds no mark on it, and a change that call makes still shows.
TEST_F(SettledMarks, AtTheSameSizeAReportIsMetAtItsCallAndChangesStillShow) {
    dulm_test::KeptChecking kept;
    kept.fresh();
    const struct Case {
        const char *what;
        const char *later;  // what a later per-frame call sets the Text to, or null
        const char *row;
    } cases[] = {
        {"nothing changed since", nullptr, "again"},
        {"a later call sets the Text", "later", "later"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int marked_at_touch = -1;
        g_touch = [&] {
            marked_at_touch = buf()->required_redraw;
            if (c.later) dulm_text_set_text(obj(), c.later);
        };
        dulm_text_set_text(obj(), "again");
        dulm_main_loop();
        EXPECT_FALSE(g_touch);
        EXPECT_EQ(marked_at_touch, 0);
        EXPECT_EQ(buf()->required_redraw, 0);
        EXPECT_EQ(shown_row(2).substr(0, 5), c.row);
        expect_full_repaint_agrees();
        dulm_text_set_text(obj(), "first");
        dulm_main_loop();
    }
    EXPECT_EQ(dulm::changes::checking_differences(), 0u);
}

}  // namespace

namespace {

// What a frame leaves that a program or the terminal sees: the bytes written, the loop's and
// the renderer's counts, the picture, the owner of every cell and which buffers stay marked.
std::string frame_trace(dulm::FakeConsole &console) {
    dulm_main_loop();
    std::string t = console.take_output();
    DulmLoopStats ls{};
    dulm_get_core_loop_stats(&ls);
    DulmRendererStats rs{};
    dulm_renderer_get_last_stats(&rs);
    for (uint64_t v : {uint64_t(ls.composite_skipped), uint64_t(ls.composite_forced),
                       uint64_t(ls.size_changed), uint64_t(rs.full_redraw),
                       uint64_t(rs.rows_changed), uint64_t(rs.rows_skipped), rs.cells_changed,
                       uint64_t(rs.runs), rs.bytes_written})
        t += " " + std::to_string(v);
    const Picture p = final_picture();
    for (size_t y = 0; y < p.text.size(); ++y) t += "|" + p.text[y] + p.looks[y];
    t += "|owners";
    for (int32_t o : dulm_test::hit_owners()) t += " " + std::to_string(o);
    const DulmScene *s = dulm_get_scene("main");
    for (int i = 0; s && i < s->buffer_count; ++i)
        if (const DulmBuffer *b = s->buffers[i]; b && b->object)
            t += "|" + std::to_string(b->object->uid) + " r" + std::to_string(b->required_redraw);
    return t;
}

int made_text(int x, int y, int w, const char *text) {
    const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
    if (uid <= 0) return uid;
    dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, 1);
    dulm_text_set_text(dulm_get_object_addr_by_uid(uid), text);
    return uid;
}

// A row of two-cell Texts from (x, y) on.
std::vector<int> made_texts(int n, int x, int y) {
    std::vector<int> uids;
    for (int k = 0; k < n; ++k)
        uids.push_back(made_text(x + 2 * (k % 30), y + k / 30, 2, std::to_string(10 + k).c_str()));
    return uids;
}

class ReportedMarks : public MainSceneTest {
protected:
    // The frames after `change`, with the shortcuts on or with all of them off, from a fresh
    // registry that `old` filled and three frames settled.
    std::vector<std::string> run(bool shortcuts, const std::function<void()> &old,
                                 const std::function<void()> &change) {
        dulm::set_incremental_frames(shortcuts);
        dulm_destroy_registry();
        EXPECT_EQ(dulm_init_registry(), 0);
        EXPECT_EQ(dulm_register_standart_builders(), 0);
        EXPECT_EQ(dulm_init_scene("main"), 0);
        EXPECT_EQ(dulm_select_scene("main"), 0);
        fake_console_.set_window(80, 24);
        old();
        for (int i = 0; i < 3; ++i) dulm_main_loop();
        fake_console_.take_output();
        change();
        std::vector<std::string> frames;
        for (int i = 0; i < 2; ++i) frames.push_back(frame_trace(fake_console_));
        dulm::set_incremental_frames(true);
        return frames;
    }
};

// Texts drawn by a frame's first pass are reported changed by their own per-frame calls; at
// the size the screen had, those reports are met at once. Whatever the new Texts are made
// among, the frames show, write, count and mark what they do with every shortcut off.
TEST_F(ReportedMarks, NewTextsFramedAsWithoutShortcuts) {
    dulm_test::KeptChecking kept;
    kept.fresh();
    const auto nothing = [] {};
    const auto some_old = [] { made_texts(40, 0, 0); };
    const struct Case {
        const char *what;
        std::function<void()> old, change;
    } cases[] = {
        {"made between frames", some_old, [] { made_texts(70, 0, 5); }},
        {"the first frame of a scene", nothing, [] { made_texts(70, 0, 5); }},
        {"made and freed before the frame", some_old,
         [] {
             const std::vector<int> made = made_texts(40, 0, 5);
             for (size_t k = 0; k < made.size(); k += 3) dulm_free_buffer("main", made[k]);
         }},
        {"made under a parent", some_old,
         [] {
             const int box = dulm_create_object("dulm", "BoxBuilder", "main", 0, 0, 0, 0);
             dulm_set_buffer_layout_rect_by_uid(box, 2, 8, 40, 6);
             for (int k = 0; k < 12; ++k)
                 dulm_set_buffer_parent("main", made_text(1 + 3 * k, 1 + k % 4, 3, "ab"), box);
         }},
        {"overlapping roots with z", some_old,
         [] {
             for (int k = 0; k < 20; ++k) {
                 const int uid = made_text(k, 1 + k % 3, 6, "zzzzzz");
                 dulm_set_buffer_z_index("main", uid, (k * 7) % 5 - 2);
             }
         }},
        {"new and old changed together", some_old,
         [] {
             const DulmScene *s = dulm_get_scene("main");
             for (int i = 0; i < s->buffer_count; i += 4)
                 dulm_text_set_text(s->buffers[i]->object, "!!");
             made_texts(30, 0, 10);
         }},
        {"a new size with the new Texts", some_old,
         [this] {
             made_texts(70, 0, 5);
             fake_console_.set_window(70, 20);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> off = run(false, c.old, c.change);
        const std::vector<std::string> on = run(true, c.old, c.change);
        ASSERT_EQ(on.size(), off.size());
        for (size_t i = 0; i < on.size(); ++i) {
            const size_t at = size_t(
                std::mismatch(on[i].begin(), on[i].end(), off[i].begin(), off[i].end()).first -
                on[i].begin());
            EXPECT_EQ(on[i], off[i]) << "frame " << i << ", from byte " << at << ":\n"
                                     << on[i].substr(at, 120) << "\n"
                                     << off[i].substr(at, 120);
        }
    }
    EXPECT_EQ(dulm::changes::checking_differences(), 0u)
        << dulm::changes::first_checking_difference();
}

}  // namespace
