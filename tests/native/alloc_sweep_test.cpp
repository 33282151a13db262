// Allocation failure at every site of one scripted run: one object of each standard widget,
// every kind of value, layout, frames, a command stream, a resize, and freeing it all. The
// script is run once to count its allocations, then once for each n with the n-th failing:
// the failing call reports its failure and keeps what it had (the picture stays that of
// the step before), or absorbs the failure (the picture is that of the step); a frame that
// fails skips, and the next one repairs it once the buffers its failure left without cells
// are marked again (as a program's next change marks them). The step is then taken again,
// the rest of the script runs, and the last picture equals the one of the run without
// failures. Under the sanitizer build every run is also checked for leaks.
//
// DULM_ALLOC_SWEEP=all checks for leaks after every run, DULM_ALLOC_SWEEP=<n> runs that
// n alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/terminal/input_thread_internal.h"
#include "engine/render/renderer_internal.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"
#include "support/standard_builder_names.h"
#include "support/vterm_screen.h"
#include "engine/dulm_plugin.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define DULM_SWEEP_LEAK_CHECK 1
#endif

namespace {

constexpr int kRows = 30, kCols = 100;  // the emulator holds the resized console too

// What a step's result says.
enum class Report {
    kStatus,  // an int: negative for a failure, which must keep the old state
    kFrame,   // a frame: a failure skips it, the next frames repair it once the buffers
              // left without cells are marked again
    kQuiet,   // no result: a failure must leave a consistent state
    kRepeat,  // a command stream: a failed record is reported by a message and the rest
              // applies; the stream is applied again
    kCreateWithDefaultText,  // a failed copy of the default text leaves the text empty;
                             // the script sets the text later
};

struct Step {
    std::string name;
    Report report;
    std::function<int()> run;
};

// The widgets' uids by name, filled by the script as it runs.
struct Objects {
    std::vector<std::pair<std::string, int>> uids;
    int uid(const std::string &name) const {
        for (const auto &[n, u] : uids)
            if (n == name) return u;
        return 0;
    }
    DulmObject *obj(const std::string &name) const {
        return dulm_get_object_addr_by_uid(uid(name));
    }
    void set(const std::string &name, int u) {
        for (auto &[n, v] : uids)
            if (n == name) {
                v = u;
                return;
            }
        uids.emplace_back(name, u);
    }
};

// A uid, or the status itself (negative).
int created(int uid) { return uid > 0 ? 0 : (uid == 0 ? -1 : uid); }

std::vector<Step> script(Objects &o, dulm::FakeConsole &console) {
    std::vector<Step> s;
    auto status = [&](std::string name, std::function<int()> f) {
        s.push_back({std::move(name), Report::kStatus, std::move(f)});
    };
    auto frame = [&](std::string name) {
        s.push_back({std::move(name), Report::kFrame, [] {
                         dulm_main_loop();
                         return 0;
                     }});
    };
    status("scene", [] { return dulm_init_scene("main"); });
    status("select", [] { return dulm_select_scene("main"); });
    // One of each widget on a 4-column grid of 20 x 4 cells.
    for (int k = 0; k < kStandardBuilderCount; ++k) {
        const std::string name = kStandardBuilders[k];
        const bool default_text = name == "BadgeBuilder" || name == "TagBuilder" ||
                                  name == "ButtonBuilder" || name == "StatusBuilder";
        const Report report = default_text ? Report::kCreateWithDefaultText : Report::kStatus;
        s.push_back({"create " + name, report, [&o, name] {
                         int uid = dulm_object_create_ex("dulm", name.c_str(), "main", 0.1f, 0.1f,
                                                         0, 0, 0);
                         if (uid > 0) o.set(name, uid);
                         return created(uid);
                     }});
        status("place " + name, [&o, name, k] {
            const int left = (k % 4) * 20, top = (k / 4) * 4;
            return dulm_set_buffer_layout_rect_by_uid(o.uid(name), left, top, 20, 4);
        });
    }
    frame("first frame");
    // Children under the containers.
    for (const char *c : {"RowBuilder", "ColumnBuilder", "DialogBuilder", "SplitPaneBuilder"}) {
        const std::string name = c;
        for (int i = 0; i < 2; ++i) {
            const std::string child = name + " child " + std::to_string(i);
            status("add " + child, [&o, name, child] {
                const int uid = name == "DialogBuilder"
                                    ? dulm_dialog_add_object("main", o.obj(name), "dulm",
                                                             "TextBuilder", 0.5f, 0.5f)
                                    : dulm_container_add_object("main", o.obj(name), "dulm",
                                                                "TextBuilder", 0.5f, 0.5f);
                if (uid > 0) o.set(child, uid);
                return created(uid);
            });
            status("text " + child, [&o, child] {
                return dulm_text_set_text(o.obj(child), (child + " text").c_str());
            });
        }
    }
    status("grid columns", [&o] {
        const DulmGridTrack tracks[] = {{0, 1}, {1, 2}, {0, 3}};
        return dulm_grid_set_columns(o.obj("GridBuilder"), tracks, 3);
    });
    status("grid rows", [&o] {
        const DulmGridTrack tracks[] = {{1, 1}, {1, 1}};
        return dulm_grid_set_rows(o.obj("GridBuilder"), tracks, 2);
    });
    status("grid child", [&o] {
        int uid = dulm_container_add_object("main", o.obj("GridBuilder"), "dulm", "TagBuilder",
                                            1.0f, 1.0f);
        if (uid > 0) o.set("grid child", uid);
        return created(uid);
    });
    status("grid placement", [&o] {
        return dulm_set_buffer_grid_placement_by_uid(o.uid("grid child"), 1, 1, 1, 2);
    });
    status("scroll child", [&o] {
        int uid = dulm_scroll_container_add_object_at("main", o.obj("ScrollContainerBuilder"),
                                                      "dulm", "TextBuilder", 1, 1, 12, 3);
        if (uid > 0) o.set("scroll child", uid);
        return created(uid);
    });
    status("scroll content", [&o] {
        return dulm_scroll_container_set_content_size(o.obj("ScrollContainerBuilder"), 40, 10);
    });
    status("scroll title", [&o] {
        return dulm_scroll_container_set_title(o.obj("ScrollContainerBuilder"), "scroll");
    });
    frame("frame with children");
    // Texts.
    auto text = [&](const char *widget, int (*set)(DulmObject *, const char *), const char *t) {
        const std::string name = widget;
        status(std::string("text of ") + widget,
               [&o, name, set, t] { return set(o.obj(name), t); });
    };
    text("TextBuilder", dulm_text_set_text, "plain text");
    text("ClickableTextBuilder", dulm_text_set_text, "click me");
    text("BoxBuilder", dulm_badge_box_tag_set_text, "box");
    text("BadgeBuilder", dulm_badge_box_tag_set_text, "badge");
    text("TagBuilder", dulm_badge_box_tag_set_text, "tag");
    text("ButtonBuilder", dulm_button_textarea_set_text, "press");
    text("CheckboxBuilder", dulm_checkbox_dialog_set_text, "check");
    text("StatusBuilder", dulm_status_set_text, "all well");
    text("InputBuilder", dulm_input_set_text, "typed");
    text("InputBuilder", dulm_input_set_placeholder, "type here");
    text("TextAreaBuilder", dulm_textarea_set_text, "line one\nline two\nthree");
    text("TextAreaBuilder", dulm_button_textarea_set_text, "notes");
    text("MenuBuilder", dulm_menu_set_title, "menu");
    text("ListViewBuilder", dulm_listview_set_title, "list");
    text("DialogBuilder", dulm_checkbox_dialog_set_text, "dialog");
    text("TextBuilder", dulm_text_set_text, "replaced text");  // a text replaced
    // Lists.
    status("choice options", [&o] {
        const char *opts[] = {"red", "green", "blue"};
        return dulm_choice_set_options(o.obj("ChoiceBuilder"), opts, 3);
    });
    status("menu items", [&o] {
        const char *items[] = {"open", "save", "quit"};
        return dulm_menu_set_items(o.obj("MenuBuilder"), items, 3);
    });
    status("list items", [&o] {
        const char *items[] = {"one", "two", "three", "four"};
        return dulm_listview_set_items(o.obj("ListViewBuilder"), items, 4);
    });
    status("list selected",
           [&o] { return dulm_listview_set_selected(o.obj("ListViewBuilder"), 2); });
    // Canvas drawing and sprites.
    status("canvas text", [&o] {
        return dulm_canvas_draw_text(o.obj("CanvasBuilder"), 1, 0, "canvas", 250, 250, 0, 0, 0, 60);
    });
    status("canvas line", [&o] {
        return dulm_canvas_draw_line(o.obj("CanvasBuilder"), 0, 3, 19, 3, '=', 0, 200, 0, 0, 0, 0);
    });
    status("canvas rect", [&o] {
        return dulm_canvas_draw_rect(o.obj("CanvasBuilder"), 10, 1, 5, 2, '#', 1, 9, 9, 200, 0,
                                     0, 0);
    });
    status("canvas circle", [&o] {
        return dulm_canvas_draw_circle(o.obj("CanvasBuilder"), 4, 2, 1, 'o', 0, 200, 0, 200, 0,
                                       0, 0);
    });
    status("canvas sprite", [&o] {
        DulmCell cells[4];
        for (int i = 0; i < 4; ++i)
            dulm_cell_init_char(&cells[i], "abcd"[i], {1, 2, 3}, {4, 5, 6}, 1, 1);
        int id = dulm_canvas_cache_sprite(o.obj("CanvasBuilder"), 2, 2, cells);
        if (id < 0) return id;
        return dulm_canvas_draw_cached_sprite(o.obj("CanvasBuilder"), id, 16, 0);
    });
    // Colours and styles.
    status("text colours", [&o] { return dulm_text_set_fg(o.obj("TextBuilder"), 250, 10, 10); });
    status("text bg", [&o] { return dulm_text_set_bg(o.obj("ClickableTextBuilder"), 0, 0, 90); });
    status("box colours",
           [&o] { return dulm_badge_box_set_colors(o.obj("BoxBuilder"), 1, 2, 3, 40, 50, 60); });
    status("tag colours",
           [&o] { return dulm_tag_set_colors(o.obj("TagBuilder"), 9, 8, 7, 60, 50, 40); });
    status("button colours", [&o] {
        return dulm_button_set_colors(o.obj("ButtonBuilder"), 200, 200, 0, 0, 0, 100);
    });
    status("checkbox", [&o] { return dulm_checkbox_set_checked(o.obj("CheckboxBuilder"), 1); });
    status("progress",
           [&o] { return dulm_progressbar_set_value(o.obj("ProgressBarBuilder"), 0.4f); });
    status("status level", [&o] { return dulm_status_set_level(o.obj("StatusBuilder"), 2); });
    status("divider", [&o] { return dulm_divider_set_symbol(o.obj("DividerBuilder"), '~'); });
    status("input colours", [&o] {
        return dulm_input_set_colors(o.obj("InputBuilder"), 1, 2, 3, 30, 30, 30, 200, 0, 0);
    });
    status("row gap", [&o] { return dulm_stack_set_gap(o.obj("RowBuilder"), 1); });
    status("row bg", [&o] { return dulm_stack_set_bg(o.obj("RowBuilder"), 20, 0, 0); });
    status("split ratio",
           [&o] { return dulm_splitpane_set_split_ratio(o.obj("SplitPaneBuilder"), 0.3f); });
    status("dialog colours", [&o] {
        return dulm_dialog_set_colors(o.obj("DialogBuilder"), 1, 1, 1, 200, 200, 200, 0, 0, 80);
    });
    frame("frame with values");
    // A command stream over the same objects.
    s.push_back({"stream", Report::kRepeat, [&o] {
        Stream st;
        st.strings({"from the stream", "s1", "s2", "streamed label"});
        st.record(DULM_CMD_TEXT_SET_TEXT, Payload().obj(o.obj("TextBuilder")).u32(0));
        st.record(DULM_CMD_LIST_VIEW_SET_ITEMS,
                  Payload().obj(o.obj("ListViewBuilder")).u32(2).u32(1).u32(2));
        st.record(DULM_CMD_STATUS_SET_LEVEL, Payload().obj(o.obj("StatusBuilder")).i32(3));
        st.record(DULM_CMD_BUTTON_SET_LABEL, Payload().obj(o.obj("ButtonBuilder")).u32(3));
        st.record(DULM_CMD_BUFFER_SET_LAYOUT_RECT,
                  Payload().i32(o.uid("BadgeBuilder")).i32(60).i32(20).i32(20).i32(3));
        const int taken = st.execute();
        return taken == 6 ? 0 : (std::printf("stream: %d records\n", taken), -1);
    }});
    frame("frame after the stream");
    s.push_back({"resize", Report::kQuiet, [&console] {
                     console.set_window(kCols, kRows);
                     return 0;
                 }});
    frame("frame after the resize");
    // Free everything, children first.
    s.push_back({"free", Report::kQuiet, [&o] {
                     for (auto it = o.uids.rbegin(); it != o.uids.rend(); ++it)
                         dulm_free_buffer("main", it->second);
                     return 0;
                 }});
    frame("frame after freeing");
    return s;
}

// What the terminal shows: each row's glyphs, and its colours as numbers.
struct Picture {
    std::vector<std::string> glyphs;
    std::vector<std::vector<uint32_t>> colours;
};

// "" when both are the same, else the first row that differs in both pictures.
std::string differs(const Picture &got, const Picture &want) {
    for (size_t y = 0; y < want.glyphs.size(); ++y) {
        if (got.glyphs[y] == want.glyphs[y] && got.colours[y] == want.colours[y]) continue;
        std::string why = "row " + std::to_string(y) + "\n  got  [" + got.glyphs[y] +
                          "]\n  want [" + want.glyphs[y] + "]";
        for (size_t x = 0; x < want.colours[y].size(); ++x)
            if (got.colours[y][x] != want.colours[y][x]) {
                why += "\n  first colour difference at column " + std::to_string(x / 2);
                break;
            }
        return why;
    }
    return "";
}

class AllocSweepTest : public EngineTest {
protected:
    struct Run {
        Objects objects;
        std::unique_ptr<dulm_test::VtermScreen> screen;
        std::vector<Step> steps;
    };

    void fresh(Run &r) {
        dulm_alloc_fail_at(0);
        dulm_stop_input_listening();
        dulm_destroy_registry();
        dulm::renderer_reset_state();
        dulm::input_clear_rings();
        fake_console_.set_window(80, 24);
        fake_console_.take_output();
        ASSERT_EQ(dulm_init_registry(), 0);
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        dulm_registry.last_width = dulm_registry.last_height = 0;
        r.objects = Objects{};
        r.screen = std::make_unique<dulm_test::VtermScreen>(kRows, kCols);
        r.steps = script(r.objects, fake_console_);
    }
    // Frames until one composites nothing; then what the terminal shows.
    Picture picture(Run &r) {
        for (int i = 0; i < 6; ++i) {
            dulm_main_loop();
            DulmLoopStats st{};
            dulm_get_core_loop_stats(&st);
            r.screen->feed(fake_console_.take_output());
            if (st.composite_skipped) break;
        }
        Picture p;
        for (int y = 0; y < kRows; ++y) {
            std::string row;
            std::vector<uint32_t> colours;
            for (int x = 0; x < kCols; ++x) {
                const dulm_test::ScreenCell c = r.screen->cell(y, x);
                row += c.width == 0 || c.text.empty() ? (c.width == 2 ? "" : " ") : c.text;
                auto rgb = [](bool dflt, DulmRgb v) {
                    return dflt ? 0x1000000u : uint32_t(v.r) << 16 | uint32_t(v.g) << 8 | v.b;
                };
                colours.push_back(rgb(c.fg_default, c.fg));
                colours.push_back(rgb(c.bg_default, c.bg));
            }
            p.glyphs.push_back(row);
            p.colours.push_back(colours);
        }
        return p;
    }
    void feed(Run &r) { r.screen->feed(fake_console_.take_output()); }

    // A buffer whose cells could not be had stays without them until it is marked again:
    // marks those of the scene. Gives how many.
    static int mark_buffers_without_cells() {
        const DulmScene *scene = dulm_get_scene("main");
        int marked = 0;
        for (int i = 0; scene && i < scene->buffer_count; ++i) {
            const DulmBuffer *b = scene->buffers[i];
            if (!b || !b->object || b->pixels) continue;
            if (dulm_cell_array_count(b->width, b->height) <= 0) continue;
            dulm_buffer_mark_redraw_by_uid(b->object->uid);
            ++marked;
        }
        return marked;
    }

    // The run without failures: the allocations before each step ends, and the pictures
    // after each step (taken in a second run, as pictures cost frames of their own).
    void reference() {
        Run count;
        fresh(count);
        const uint64_t start = dulm_alloc_calls();
        for (const Step &st : count.steps) {
            ASSERT_EQ(st.run(), 0) << st.name;
            feed(count);
            ends.push_back(dulm_alloc_calls() - start);
        }
        Run shown;
        fresh(shown);
        pictures.push_back(picture(shown));
        for (const Step &st : shown.steps) {
            ASSERT_EQ(st.run(), 0) << st.name;
            pictures.push_back(picture(shown));
        }
    }

    // One run with the n-th allocation failing, checked step by step.
    void run_failing(uint64_t n) {
        Run r;
        fresh(r);
        dulm_alloc_fail_at(n);
        const uint64_t start = dulm_alloc_calls();
        bool met = false;
        for (size_t i = 0; i < r.steps.size(); ++i) {
            const Step &st = r.steps[i];
            const uint64_t before = dulm_alloc_calls() - start;
            const int rc = st.run();
            feed(r);
            const uint64_t after = dulm_alloc_calls() - start;
            const bool here = !met && before < n && n <= after;
            if (!here) {
                ASSERT_EQ(rc, 0) << st.name << " failed without an allocation failure";
                continue;
            }
            met = true;
            dulm_alloc_fail_at(0);
            ++failures_in[i];
            if (st.report == Report::kRepeat) {
                ASSERT_EQ(rc, 0) << st.name;
                ASSERT_EQ(st.run(), 0) << st.name << " failed again";
                EXPECT_EQ(differs(picture(r), pictures[i + 1]), "")
                    << st.name << ": wrong picture when repeated";
            } else if (rc < 0) {
                ASSERT_TRUE(st.report == Report::kStatus ||
                            st.report == Report::kCreateWithDefaultText)
                    << st.name << " reported " << rc;
                ++reported;
                // Out of memory, or (a creation or an attach) no buffer made.
                EXPECT_TRUE(rc == DULM_ERR_OUT_OF_MEMORY || rc == DULM_ERR_INVALID_STATE)
                    << st.name << " reported " << rc;
                EXPECT_EQ(differs(picture(r), pictures[i]), "")
                    << st.name << ": the failure changed the picture";
                ASSERT_EQ(st.run(), 0) << st.name << " failed again";
            } else if (st.report == Report::kCreateWithDefaultText) {
                ++absorbed;  // the picture may lack the default text until the script sets one
            } else {
                if (st.report == Report::kStatus) ++absorbed;
                if (st.report == Report::kFrame) left_without_cells += mark_buffers_without_cells();
                EXPECT_EQ(differs(picture(r), pictures[i + 1]), "")
                    << st.name << ": wrong picture after the failure";
            }
        }
        ASSERT_TRUE(met) << "the failure was not reached";
        EXPECT_EQ(differs(picture(r), pictures.back()), "") << "the last picture";
    }

    std::vector<uint64_t> ends;
    std::vector<Picture> pictures;
    std::vector<int> failures_in;
    int reported = 0, absorbed = 0, left_without_cells = 0;
};

TEST_F(AllocSweepTest, EveryAllocationOfAScriptedRunMayFail) {
    {
        Run warm;  // fills what stays between runs (interned glyphs, the colour table)
        fresh(warm);
        for (const Step &st : warm.steps) ASSERT_EQ(st.run(), 0) << st.name;
        feed(warm);
    }
    reference();
    const uint64_t total = ends.back();
    ASSERT_GT(total, 100u);
    failures_in.assign(ends.size(), 0);
    {
        // The count is the same every time, or the n-th allocation would not be the same one.
        Run again;
        fresh(again);
        const uint64_t start = dulm_alloc_calls();
        for (const Step &st : again.steps) {
            ASSERT_EQ(st.run(), 0) << st.name;
        }
        ASSERT_EQ(dulm_alloc_calls() - start, total);
    }
    const char *mode = std::getenv("DULM_ALLOC_SWEEP");
    const bool all = mode && std::strcmp(mode, "all") == 0;
    const uint64_t only = mode && !all ? std::strtoull(mode, nullptr, 10) : 0;  // to look at one
    // The test command's run: every n while the script stays below 3000 allocations (a
    // stride past that), with one leak check after all runs; "all" takes every n and checks
    // for leaks after each run, which names the n of a leak.
    const uint64_t stride = all ? 1 : std::max<uint64_t>(1, total / 3000);
    int runs = 0;
    for (uint64_t n = only ? only : 1; n <= total; n += stride) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total);
        run_failing(n);
        ++runs;
#ifdef DULM_SWEEP_LEAK_CHECK
        if (all) {
            ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leak with allocation " << n;
        }
#endif
        if (HasFatalFailure() || only) return;
    }
#ifdef DULM_SWEEP_LEAK_CHECK
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a leak: DULM_ALLOC_SWEEP=all names its n";
#endif
    // Every step that allocates met a failure (in the sample: most of them).
    int allocating = 0, met = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i] == (i == 0 ? 0 : ends[i - 1])) continue;
        ++allocating;
        if (failures_in[i]) ++met;
        if (stride == 1 && !only && !failures_in[i])
            ADD_FAILURE() << "no failure in the allocations of step " << i;
    }
    EXPECT_GE(met * 2, allocating);
    EXPECT_GT(reported, 0);
    if (!only) {
        EXPECT_GT(left_without_cells, 0) << "no frame's failure left a buffer without cells";
    }
    std::printf("allocation sweep: %d runs over %llu allocations, %d reported, %d absorbed, "
                "%d buffers left without cells\n",
                runs, (unsigned long long)total, reported, absorbed, left_without_cells);
}

}  // namespace
