// The picture never depends on history: random sessions of widget setters, recorded
// streams, tree operations, z orders, layout rectangles, slots and grid placements, modals,
// resizes, keys and pointer events, where after every step the next frame's picture must
// equal the picture of a forced full repaint of the same state: the cells of the final
// buffer, and the screen of a terminal that counts widths by code point, which saw every
// frame of the session, against that of a fresh one that saw only the repaint. Texts hold
// glyphs such terminals draw narrower or wider than the engine counts them, and sessions
// run under render policies with and without wide glyphs, emoji, combining marks and REP.
//
// The test command runs a fixed set of seeds of a few hundred steps each. A longer run sets
// the number of seeds (run from 1 on) and of steps per seed by the environment:
//   DULM_DIFFERENTIAL_SEEDS=500 DULM_DIFFERENTIAL_STEPS=2000
//   build/native/tests/native/dulm_native_tests --gtest_filter='Differential*'
// DULM_DIFFERENTIAL_FIRST_SEED starts the seeds elsewhere, so that a long run can be split
// among processes (FIRST_SEED=251 SEEDS=250 runs seeds 251 to 500).
// DULM_DIFFERENTIAL_TRACE=1 adds the steps of a failing session to its report; the report
// always gives the rows that differ and every buffer before and after the repaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "builders/text_gap.h"
#include "engine/door/changes.h"
#include "engine/compose/compositor_internal.h"
#include "engine/core/parent_table.h"
#include "engine/scene/buffer_extra.h"
#include "engine/terminal/input_thread_internal.h"
#include "fresh_engine.h"
#include "random_records.h"
#include "repaint_picture.h"
#include "support/engine_fixture.h"
#include "support/kept_checking.h"
#include "support/vterm_screen.h"

namespace {

int env_count(const char *name, int fallback) {
    const char *v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

unsigned first_seed() { return unsigned(env_count("DULM_DIFFERENTIAL_FIRST_SEED", 1)); }

using Rng = std::mt19937;
using Setter = std::function<void(DulmObject *, Rng &)>;

int pick(Rng &rng, int n) { return int(rng() % unsigned(n)); }
uint8_t channel(Rng &rng) { return uint8_t(rng() % 4 * 85); }

const char *a_text(Rng &rng) {
    static const char *texts[] = {
        "", "hello", "w\xc3\xb6rld \xe8\xa1\xa8", "a much longer line of text", "two\nlines", "x",
        // Counted wide, drawn narrow: symbols, a lone regional indicator, a newer emoji, a
        // joined sequence; an Arabic number sign; accents.
        "a\xe2\x9d\xa4" "b\xe2\x9c\x93" "c", "\xf0\x9f\x87\xba" "x\xf0\x9f\xab\xa0",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xd8\x80" "1 e\xcc\x81",
        // Counted narrow, drawn wide: a watch, an ideograph of plane 2; box drawing.
        "\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xf0\xa0\x80\x80\xf0\xa0\x80\x80",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xe2\x8c\x9a"};
    return texts[pick(rng, 11)];
}

// Render policies a session runs under: the load-time one, everything shown, and with REP.
constexpr DulmRenderPolicy kPolicies[] = {
    {1, 0, 1, 0, 0, 0, 1}, {1, 0, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}};

// One row of a terminal as text: each cell's text (" " when empty, "(2)" after a wide one),
// then each cell's look.
std::string row_text(const dulm_test::VtermScreen &vt, int y, int cols) {
    std::string text, looks;
    for (int x = 0; x < cols; ++x) {
        const dulm_test::ScreenCell c = vt.cell(y, x);
        text += c.text.empty() ? " " : c.text;
        if (c.width == 2) text += "(2)";
        char look[48];
        std::snprintf(look, sizeof look, " %d%d%d%d%d%d:%02x%02x%02x/%02x%02x%02x", c.bold,
                      c.underline, c.italic, c.dim, c.fg_default, c.bg_default, c.fg.r, c.fg.g,
                      c.fg.b, c.bg.r, c.bg.g, c.bg.b);
        looks += look;
        x += c.width == 2;  // the right half has no look of its own
    }
    return "[" + text + "]\n    looks" + looks + "\n";
}

bool same_cell(const dulm_test::ScreenCell &a, const dulm_test::ScreenCell &b) {
    const auto rgb = [](DulmRgb c, bool unset) { return unset ? 0 : c.r << 16 | c.g << 8 | c.b; };
    return a.text == b.text && a.width == b.width && a.bold == b.bold &&
           a.underline == b.underline && a.italic == b.italic && a.dim == b.dim &&
           a.fg_default == b.fg_default && a.bg_default == b.bg_default &&
           rgb(a.fg, a.fg_default) == rgb(b.fg, b.fg_default) &&
           rgb(a.bg, a.bg_default) == rgb(b.bg, b.bg_default);
}

// The rows where two terminals' screens differ, for a failure message; empty when none do.
std::string screen_difference(const dulm_test::VtermScreen &frame,
                              const dulm_test::VtermScreen &repaint, int rows, int cols) {
    std::string out;
    for (int y = 0; y < rows; ++y) {
        bool same = true;
        for (int x = 0; x < cols && same; ++x) {
            const dulm_test::ScreenCell a = frame.cell(y, x), b = repaint.cell(y, x);
            same = same_cell(a, b);
            x += a.width == 2 && b.width == 2;
        }
        if (!same)
            out += "screen row " + std::to_string(y) + "\n  frame:   " + row_text(frame, y, cols) +
                   "  repaint: " + row_text(repaint, y, cols);
    }
    return out;
}

const char *kItems[] = {"one", "two", "three", "four", "five"};

// Direct setters by builder: each is called only on an object of that builder.
const std::map<std::string, std::vector<Setter>> &setters() {
    static const std::map<std::string, std::vector<Setter>> table = [] {
        std::map<std::string, std::vector<Setter>> t;
        const std::vector<Setter> text = {
            [](DulmObject *o, Rng &r) { dulm_text_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_text_set_fg(o, channel(r), channel(r), channel(r)); },
            [](DulmObject *o, Rng &r) { dulm_text_set_bg(o, channel(r), channel(r), channel(r)); },
            [](DulmObject *o, Rng &) { dulm_text_clear_bg(o); },
        };
        t["TextBuilder"] = t["ClickableTextBuilder"] = text;
        const std::vector<Setter> panel = {
            [](DulmObject *o, Rng &r) { dulm_badge_box_tag_set_text(o, a_text(r)); },
        };
        t["TagBuilder"] = panel;
        t["TagBuilder"].push_back([](DulmObject *o, Rng &r) {
            dulm_tag_set_colors(o, channel(r), 0, 0, 0, channel(r), 0);
        });
        t["BoxBuilder"] = t["BadgeBuilder"] = panel;
        t["BoxBuilder"].push_back([](DulmObject *o, Rng &r) {
            dulm_badge_box_set_colors(o, channel(r), 0, 0, 0, 0, channel(r));
        });
        t["ButtonBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_button_set_border(o, int(r() % 2), 200, 0, 0); },
        };
        t["TextAreaBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) {  // a log: its text again with a line added
                const std::string t = std::string(dulm_textarea_get_text(o)) + "\n" + a_text(r);
                dulm_textarea_set_text(o, t.c_str());
            },
            [](DulmObject *o, Rng &r) {  // a part of its own text
                const char *t = dulm_textarea_get_text(o);
                dulm_textarea_set_text(o, t + pick(r, int(std::strlen(t)) + 1));
            },
        };
        t["CheckboxBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_set_checked(o, int(r() % 2)); },
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_checkbox_set_disabled(o, int(r() % 2)); },
        };
        t["ChoiceBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_choice_set_options(o, kItems, 1 + pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_choice_set_selected(o, pick(r, 5)); },
        };
        t["MenuBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_menu_set_items(o, kItems, 1 + pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_menu_set_title(o, a_text(r)); },
        };
        t["InputBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_input_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_input_set_placeholder(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_input_set_border(o, int(r() % 2), 0, 200, 0); },
        };
        t["ListViewBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_listview_set_items(o, kItems, pick(r, 6)); },
            [](DulmObject *o, Rng &r) {  // a log of lines that grows or starts again
                static const std::vector<std::string> lines = [] {
                    std::vector<std::string> l;
                    for (int k = 0; k < 64; ++k) l.push_back("line " + std::to_string(k) + std::string(size_t(k % 9), '-'));
                    return l;
                }();
                std::vector<const char *> p;
                for (int k = 0, n = pick(r, 65); k < n; ++k) p.push_back(lines[size_t(k)].c_str());
                dulm_listview_set_items(o, p.data(), int(p.size()));
            },
            [](DulmObject *o, Rng &r) { dulm_listview_set_selected(o, pick(r, 5)); },
            [](DulmObject *o, Rng &r) { dulm_listview_set_title(o, a_text(r)); },
        };
        t["ProgressBarBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_progressbar_set_value(o, float(pick(r, 5)) / 4); },
            [](DulmObject *o, Rng &r) { dulm_progressbar_show_percentage(o, int(r() % 2)); },
        };
        t["StatusBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_status_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_status_set_level(o, pick(r, 4)); },
        };
        t["DividerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_divider_set_orientation(o, pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_divider_set_symbol(o, "-=#"[pick(r, 3)]); },
        };
        t["CanvasBuilder"] = {
            [](DulmObject *o, Rng &r) {
                dulm_canvas_draw_text(o, pick(r, 10), pick(r, 4), a_text(r), 200, 200, 0, 0, 0,
                                      channel(r));
            },
            [](DulmObject *o, Rng &r) {
                dulm_canvas_draw_rect(o, pick(r, 10), pick(r, 4), pick(r, 8), pick(r, 4), '#',
                                      int(r() % 2), 0, 200, 0, channel(r), 0, 0);
            },
        };
        t["RowBuilder"] = t["ColumnBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_stack_set_gap(o, pick(r, 3)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_padding(o, pick(r, 2), pick(r, 2), 0, 0); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_justify(o, pick(r, 4)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_align(o, pick(r, 4)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_bg(o, 0, channel(r), 0); },
        };
        t["GridBuilder"] = {
            [](DulmObject *o, Rng &r) {
                const DulmGridTrack tracks[] = {{1, 1}, {0, 5}, {1, 2}};
                dulm_grid_set_columns(o, tracks, 1 + pick(r, 3));
            },
            [](DulmObject *o, Rng &r) {
                const DulmGridTrack tracks[] = {{1, 1}, {1, 1}, {0, 3}};
                dulm_grid_set_rows(o, tracks, 1 + pick(r, 3));
            },
            [](DulmObject *o, Rng &r) { dulm_grid_set_gaps(o, pick(r, 3), pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_grid_set_bg(o, 0, 0, channel(r)); },
        };
        t["SplitPaneBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_orientation(o, pick(r, 2)); },
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_split_ratio(o, float(pick(r, 5)) / 4); },
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_divider_size(o, pick(r, 3)); },
            [](DulmObject *o, Rng &r) {
                dulm_splitpane_set_colors(o, 200, 0, 0, 0, 0, 200, 0, channel(r), 0);
            },
        };
        t["ScrollContainerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_title(o, a_text(r)); },
            [](DulmObject *o, Rng &r) {
                dulm_scroll_container_set_offset(o, pick(r, 4), pick(r, 4));
            },
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_frame(o, int(r() % 2)); },
            [](DulmObject *o, Rng &r) {
                dulm_scroll_container_set_content_size(o, pick(r, 80), pick(r, 40));
            },
        };
        t["DialogBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, a_text(r)); },
            [](DulmObject *o, Rng &r) { dulm_dialog_set_body_size(o, pick(r, 40), pick(r, 12)); },
            [](DulmObject *o, Rng &r) {
                dulm_dialog_set_colors(o, 0, 0, channel(r), 200, 200, 0, 0, channel(r), 0);
            },
        };
        return t;
    }();
    return table;
}

const char *builder_of(const DulmObject *o) {
    const DulmBuilderEntry *e = o ? o->builder : nullptr;
    return e && e->desc ? e->desc->builder_name : "";
}

class Differential : public EngineTest {
protected:
    // The sessions the environment asks for (else `seeds` of `steps` steps), up to the first
    // that fails; every step of them must have been checked.
    void run_sessions(int seeds, int steps, bool with_lists = false) {
        seeds = env_count("DULM_DIFFERENTIAL_SEEDS", seeds);
        steps = env_count("DULM_DIFFERENTIAL_STEPS", steps);
        for (unsigned seed = first_seed(); seed < first_seed() + unsigned(seeds); ++seed)
            if (!session(seed, steps, with_lists)) return;
        EXPECT_EQ(checked_, seeds * steps);
    }
    // One session; false after the first step whose pictures differ (reported).
    bool session(unsigned seed, int steps, bool with_lists = false) {
        lists_.clear();
        fresh_engine(fake_console_, 80, 24);
        dulm_renderer_set_policy(&kPolicies[seed % 3]);
        width_ = 80, height_ = 24;
        live_.reset();  // a new terminal for the first frame
        dulm_init_scene("main");
        dulm_select_scene("main");
        rng_.seed(seed);
        uids_.clear();
        popup_ = 0;
        records_ = std::make_unique<RandomRecords>([this](Rng &r) { return uid(r); });
        testing::internal::CaptureStdout();  // what refused operations print
        // Every frame checks itself against the frame with every shortcut off.
        dulm_test::KeptChecking kept;
        kept.fresh();
        for (int i = 0; i < 30; ++i) create();
        families();
        crowd();
        if (edits_) long_text_area();
        grid();
        pressables();
        growing_log();
        split_grids();
        if (with_lists) lists();
        for (int i = 0; i < 10; ++i) tree_step();
        const bool trace = std::getenv("DULM_DIFFERENTIAL_TRACE") != nullptr;
        trace_.clear();
        std::string failure;
        for (int step = 0; step < steps && failure.empty(); ++step) {
            const std::string what = random_step();
            if (trace) trace_ += std::to_string(step) + " " + what + "\n";
            // Frames without a scene take no input, so events may wait: the frames that take
            // them all come before the repaint, which must see none.
            dulm_main_loop();
            for (int more = 0; more < 4096 && queued_input(); ++more) dulm_main_loop();
            const Picture next = final_picture();
            const std::string buffers = describe_buffers();
            show(fake_console_.take_output());
            resolving_repaint();
            const Picture repaint = final_picture();
            const std::string repaint_bytes = fake_console_.take_output();
            // Without a scene nothing is drawn: the terminal keeps what it showed.
            std::string screens;
            if (dulm_registry.current_scene_name && !repaint_bytes.empty()) {
                dulm_test::VtermScreen fresh(height_, width_);
                fresh.feed(repaint_bytes);
                screens = screen_difference(*live_, fresh, height_, width_);
                ++screens_;
            }
            live_->feed(repaint_bytes);  // the terminal sees the repaint too
            std::string counts;
            if (dulm::changes::checking_differences() > 0)
                counts += std::string("checking mode: ") +
                          dulm::changes::first_checking_difference() + "\n";
            if (next == repaint && screens.empty() && placement_counts_hold(counts) &&
                dulm::changes::checking_differences() == 0)
                ++checked_;
            else
                failure = "seed " + std::to_string(seed) + ", step " + std::to_string(step) +
                          ": " + what + "\n" + counts + picture_difference(next, repaint) + screens +
                          buffers + "after the repaint: " + describe_buffers();
        }
        testing::internal::GetCapturedStdout();
        if (!failure.empty()) ADD_FAILURE() << trace_ << failure;
        return failure.empty();
    }

    // The forced repaint lays every buffer out anew, as the first frame of a new size does,
    // with every shortcut off: a place or size that a shortcut kept shows if it is wrong.
    static void resolving_repaint() {
        const bool incremental = dulm::incremental_frames_on();
        dulm::set_incremental_frames(false);
        dulm_registry.last_width = 0;  // the repaint takes the window's size as new
        force_full_repaint(nullptr);
        dulm::set_incremental_frames(incremental);
    }

    // Feeds the session's output `bytes` to its terminal; a terminal of a new size starts
    // blank.
    void show(const std::string &bytes) {
        if (!live_ || shown_w_ != width_ || shown_h_ != height_) {
            live_ = std::make_unique<dulm_test::VtermScreen>(height_, width_);
            shown_w_ = width_, shown_h_ = height_;
        }
        live_->feed(bytes);
    }

    // A short digest of a buffer's cells (texts, colours), to see which ones a repaint changed.
    static uint64_t cells_digest(const DulmBuffer *b) {
        uint64_t h = 1469598103934665603ull;
        auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        for (int64_t i = 0; i < dulm::extra(b).pixel_count; ++i) {
            const DulmCell &c = b->pixels[i];
            for (const char *p = dulm_cell_text(&c); *p; ++p) mix(uint8_t(*p));
            mix(uint64_t(c.fg.r) | uint64_t(c.fg.g) << 8 | uint64_t(c.fg.b) << 16 |
                uint64_t(c.bg.r) << 24 | uint64_t(c.bg.g) << 32 | uint64_t(c.bg.b) << 40 |
                uint64_t(c.custom_fg) << 48 | uint64_t(c.custom_bg) << 56);
        }
        return h % 100000;
    }

    // Each buffer of the current scene after the frame: uid, builder, parent, z order, size
    // and place, redraw mark and whether it has cells.
    static std::string describe_buffers() {
        const char *name = dulm_registry.current_scene_name;
        const DulmScene *s = name ? dulm_get_scene(name) : nullptr;
        std::string out = "scene " + std::string(name ? name : "-");
        if (s)
            out += " modal " + std::to_string(s->modal_uid) + " generation " +
                   std::to_string(s->generation) + " composited " +
                   std::to_string(s->composited_generation) + " transaction " +
                   std::to_string(s->transaction_depth);
        out += "\n";
        for (int i = 0; s && i < s->buffer_count; ++i) {
            const DulmBuffer *b = s->buffers[i];
            char line[160];
            const std::string cells =
                b->pixels ? "cells " + std::to_string(cells_digest(b)) : std::string("none");
            std::snprintf(line, sizeof line, "  %d %s parent %d z %d %dx%d+%d+%d r%d %s\n",
                          b->object->uid, builder_of(b->object), b->parent_uid, b->z_index,
                          b->width, b->height, b->margin_left, b->margin_top, b->required_redraw,
                          cells.c_str());
            out += line;
        }
        return out;
    }

    static bool queued_input() {
        return dulm::input_queued_keys() + dulm::input_queued_mice() > 0;
    }

    int uid(Rng &r) const { return uids_.empty() ? 0 : uids_[r() % uids_.size()]; }
    int uid() { return uid(rng_); }

    void create() {
        if (int made = records_->create(rng_, "main"); made > 0) uids_.push_back(made);
    }

    // A container of each kind that places its children, each with three Texts in it.
    void families() {
        for (const char *b : {"RowBuilder", "ColumnBuilder", "GridBuilder", "SplitPaneBuilder",
                              "DialogBuilder"}) {
            const int parent = dulm_create_object("dulm", b, "main", float(pick(rng_, 3) + 2) / 4,
                                                  0.5f, float(pick(rng_, 3)) / 4, 0.0f);
            if (parent <= 0) continue;
            uids_.push_back(parent);
            for (int i = 0; i < 3; ++i) {
                const int kid = dulm_create_object("dulm", "TextBuilder", "main", 0.3f, 0.3f, 0, 0);
                if (kid <= 0) continue;
                dulm_text_set_text(dulm_get_object_addr_by_uid(kid), kItems[i]);
                dulm_text_set_bg(dulm_get_object_addr_by_uid(kid), 0, 60 * i, 120);
                dulm_set_buffer_parent("main", kid, parent);
                uids_.push_back(kid);
            }
        }
    }

    // `crowd_` one-row Texts, half of them roots on their own rows and half in a Column, when
    // the session asks for a crowd; and an Input above them, when keys are typed among them.
    void crowd() {
        crowd_input_ = 0;
        const int column =
            crowd_ > 0 ? dulm_create_object("dulm", "ColumnBuilder", "main", 0.5f, 1.0f, 0.5f, 0.0f)
                       : 0;
        if (column > 0) uids_.push_back(column);
        for (int i = 0; i < crowd_; ++i) {
            const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            if (t <= 0) continue;
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), kItems[i % 5]);
            if (i % 2) dulm_set_buffer_parent("main", t, column);
            else dulm_set_buffer_layout_rect_by_uid(t, i / 24 % 4 * 10, i % 24, 10, 1);
            uids_.push_back(t);
        }
        if (crowd_ <= 0 || !typed_) return;
        crowd_input_ = dulm_create_object("dulm", "InputBuilder", "main", 0, 0, 0, 0);
        if (crowd_input_ <= 0) return;
        dulm_set_buffer_layout_rect_by_uid(crowd_input_, 20, 5, 30, 3);
        uids_.push_back(crowd_input_);
    }

    // The Input above the crowd takes the focus (unless it was freed) and a key: typed
    // text, Backspace, Delete, an arrow, Home or End.
    std::string typed_step() {
        if (dulm_scene_set_focus("main", crowd_input_) != 0) return "no input";
        typed_into_ += dulm_input_get_text(dulm_get_object_addr_by_uid(crowd_input_))[0] != '\0';
        static const int keys[] = {8, 46, 37, 39, 36, 35};
        dulm::InputLockGuard g;
        if (rng_() % 3 == 0) dulm_input_push_key(keys[pick(rng_, 6)], nullptr);
        else dulm_input_push_char(rng_() % 5 ? 'a' + pick(rng_, 26) : 0x4E2D);
        return "typed into the input above the crowd";
    }

    // A TextArea of a few thousand lines, for sessions that edit: an edit stands in the
    // middle of a long text and the view shows a part of it.
    void long_text_area() {
        const int a = dulm_create_object("dulm", "TextAreaBuilder", "main", 0, 0, 0, 0);
        if (a <= 0) return;
        dulm_set_buffer_layout_rect_by_uid(a, 2, 2, 50, 12);
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += (i % 9 ? "line " : a_text(rng_)) + std::to_string(i) + "\n";
        dulm_textarea_set_text(dulm_get_object_addr_by_uid(a), text.c_str());
        uids_.push_back(a);
    }

    // `pressables_` Buttons, Checkboxes and ClickableTexts in rows of eight, some overlapping
    // and some below the screen, with an Input among them, when the session asks for them:
    // the pointer walks over them a cell at a time and keys are typed among them.
    void pressables() {
        static const char *const kBuilders[] = {"ButtonBuilder", "CheckboxBuilder",
                                                "ClickableTextBuilder", "ButtonBuilder"};
        for (int i = 0; i < pressables_; ++i) {
            const int uid = dulm_create_object("dulm", kBuilders[i % 4], "main", 0, 0, 0, 0);
            if (uid <= 0) continue;
            dulm_set_buffer_layout_rect_by_uid(uid, i % 8 * 10 + i / 64 % 3, i / 8 * 2 % 60,
                                               9 + i % 3, 1 + i % 3);
            uids_.push_back(uid);
        }
        if (pressables_ > 0) {
            const int input = dulm_create_object("dulm", "InputBuilder", "main", 0, 0, 0, 0);
            if (input > 0) dulm_set_buffer_layout_rect_by_uid(input, 20, 5, 30, 3);
            if (input > 0) uids_.push_back(input);
        }
    }

    // The pointer walks a few cells, one a frame, from where it lies; a press, a drag and a
    // release now and then.
    std::string walk_step() {
        static int x = 1, y = 1;
        const int steps = 1 + pick(rng_, 6);
        const int dx = pick(rng_, 3) - 1, dy = pick(rng_, 3) - 1;
        for (int i = 0; i < steps; ++i) {
            x = std::clamp(x + dx, 1, width_ + 1);
            y = std::clamp(y + dy, 1, height_ + 1);
            int kind = DULM_MOUSE_MOVE;
            if (pick(rng_, 10) == 0) kind = DULM_MOUSE_PRESS;
            else if (pick(rng_, 10) == 0) kind = DULM_MOUSE_RELEASE;
            else if (pick(rng_, 10) == 0) kind = DULM_MOUSE_DRAG;
            {
                dulm::InputLockGuard g;
                dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, x, y);
            }
            if (i + 1 < steps) dulm_main_loop();
        }
        return "pointer walks";
    }

    // `grid_` one-row Texts in a screen-sized Grid of weighted columns and one-row rows, when
    // the session asks for one: a resize by a column gives most of them the size they had.
    void grid() {
        if (grid_ <= 0) return;
        const int grid = dulm_create_object("dulm", "GridBuilder", "main", 1.0f, 1.0f, 0, 0);
        if (grid <= 0) return;
        uids_.push_back(grid);
        constexpr int kColumns = 12;
        const std::vector<DulmGridTrack> columns(kColumns, DulmGridTrack{1, 1});
        const std::vector<DulmGridTrack> rows(size_t(grid_ / kColumns + 1), DulmGridTrack{0, 1});
        DulmObject *g = dulm_get_object_addr_by_uid(grid);
        dulm_grid_set_columns(g, columns.data(), kColumns);
        dulm_grid_set_rows(g, rows.data(), int(rows.size()));
        for (int i = 0; i < grid_; ++i) {
            const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
            if (t <= 0) continue;
            dulm_set_buffer_parent("main", t, grid);
            dulm_set_buffer_grid_placement_by_uid(t, i / kColumns, i % kColumns, 1, 1);
            dulm_text_set_text(dulm_get_object_addr_by_uid(t), std::to_string(i).c_str());
            if (i % 3) dulm_text_set_bg(dulm_get_object_addr_by_uid(t), 0, 0, channel(rng_));
            uids_.push_back(t);
        }
    }

    // `split_` one-row Texts in two Grids of weighted columns, the panes of a screen-sized
    // SplitPane, when the session asks for them: a drag of its divider by a column or a few
    // gives many of them the size they had, in new places.
    void split_grids() {
        split_ = 0;
        if (split_texts_ <= 0) return;
        split_ = dulm_create_object("dulm", "SplitPaneBuilder", "main", 1.0f, 1.0f, 0, 0);
        if (split_ <= 0) return;
        uids_.push_back(split_);
        for (int pane = 0; pane < 2; ++pane) {
            const int grid = dulm_create_object("dulm", "GridBuilder", "main", 0, 0, 0, 0);
            if (grid <= 0) continue;
            dulm_set_buffer_parent("main", grid, split_);
            uids_.push_back(grid);
            const int columns = 5 + pane * 3;
            const std::vector<DulmGridTrack> cols(size_t(columns), DulmGridTrack{1, 1});
            const std::vector<DulmGridTrack> rows(size_t(split_texts_ / 2 / columns + 1), DulmGridTrack{0, 1});
            DulmObject *g = dulm_get_object_addr_by_uid(grid);
            dulm_grid_set_columns(g, cols.data(), columns);
            dulm_grid_set_rows(g, rows.data(), int(rows.size()));
            for (int i = 0; i < split_texts_ / 2; ++i) {
                const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
                if (t <= 0) continue;
                dulm_set_buffer_parent("main", t, grid);
                dulm_set_buffer_grid_placement_by_uid(t, i / columns, i % columns, 1, 1);
                dulm_text_set_text(dulm_get_object_addr_by_uid(t), std::to_string(i).c_str());
                if (i % 4) dulm_text_set_bg(dulm_get_object_addr_by_uid(t), 0, channel(rng_), 90);
                uids_.push_back(t);
            }
        }
    }

    // The SplitPane's divider pressed where it lies and dragged by a column or a few, one
    // report a frame, sometimes released.
    std::string drag_step() {
        const DulmBuffer *pane = dulm_find_buffer_by_uid(split_);
        if (!pane || pane->children_count < 1 || !dulm_registry.current_scene_name) return "no pane";
        const DulmBuffer *first = dulm_find_buffer_by_uid(pane->children[0]);
        if (!first) return "no pane";
        int col = pane->margin_left + first->width + 1;  // the divider, 1-based
        const int row = 1 + pick(rng_, std::max(height_ - 1, 1));
        auto push = [](int kind, int c, int r) {
            dulm::InputLockGuard g;
            dulm_input_push_mouse(kind, 0, kind == DULM_MOUSE_DRAG ? 1 : 0, c, r);
        };
        push(DULM_MOUSE_PRESS, col, row);
        const int reports = 1 + pick(rng_, 3);
        const int step = pick(rng_, 4) ? (rng_() % 2 ? 1 : -1) : pick(rng_, 9) - 4;
        for (int i = 0; i < reports; ++i) {
            dulm_main_loop();
            col = std::clamp(col + step, 1, width_);
            push(DULM_MOUSE_DRAG, col, row);
        }
        if (pick(rng_, 3) == 0) {
            dulm_main_loop();
            push(DULM_MOUSE_RELEASE, col, row);
        }
        return "divider dragged to " + std::to_string(col);
    }

    // `log_rows_` one-row Texts in content cells of a screen-sized ScrollContainer without a
    // frame, shown from the bottom, when the session asks for one; most set no colours.
    void growing_log() {
        log_ = 0;
        log_kids_.clear();
        if (log_rows_ <= 0) return;
        log_ = dulm_create_object("dulm", "ScrollContainerBuilder", "main", 1.0f, 1.0f, 0, 0);
        if (log_ <= 0) return;
        uids_.push_back(log_);
        DulmObject *o = dulm_get_object_addr_by_uid(log_);
        dulm_scroll_container_set_frame(o, 0);
        dulm_scroll_container_set_content_size(o, width_, log_rows_);
        for (int i = 0; i < log_rows_; ++i) log_row(i);
        dulm_scroll_container_set_offset(o, 0, log_rows_);
    }

    // A row of the log at content row y, as wide as the window.
    void log_row(int y) {
        const int t = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        if (t <= 0) return;
        dulm_set_buffer_parent("main", t, log_);
        dulm_set_buffer_layout_rect_by_uid(t, 0, y, width_, 1);
        DulmObject *o = dulm_get_object_addr_by_uid(t);
        dulm_text_set_text(o, y % 4 ? ("row " + std::to_string(y)).c_str() : a_text(rng_));
        if (y % 7 == 3) dulm_text_set_bg(o, 0, channel(rng_), 120);
        uids_.push_back(t);
        log_kids_.push_back(t);
    }

    // In the frame the log grows: one of its last rows (or any) moved to another content row
    // and width, or given a new text.
    std::string log_row_changed() {
        if (log_kids_.empty()) return "";
        const size_t n = log_kids_.size();
        const int kid = log_kids_[pick(rng_, 3) ? n - 1 - pick(rng_, int(std::min<size_t>(n, 40))) : pick(rng_, int(n))];
        DulmObject *o = dulm_get_object_addr_by_uid(kid);
        if (!o) return "";
        if (rng_() % 2) {
            dulm_text_set_text(o, a_text(rng_));
            return ", a row's text set";
        }
        const int ch = dulm_scroll_container_get_content_height(dulm_get_object_addr_by_uid(log_));
        // Mostly to a row near the bottom, which the viewport shows.
        const int y = pick(rng_, 4) ? std::max(ch - 1 - pick(rng_, 30), 0) : pick(rng_, std::max(ch, 1));
        dulm_set_buffer_layout_rect_by_uid(kid, pick(rng_, 4), y, width_ - pick(rng_, 30), 1 + pick(rng_, 2));
        return ", a row moved";
    }

    // The log grows by a row or a few at its bottom, its content grown to hold them, and most
    // often its offset follows them; or its content is grown or shrunk.
    std::string grow_step() {
        DulmObject *o = dulm_get_object_addr_by_uid(log_);
        if (!o) return "no log";
        const int ch = dulm_scroll_container_get_content_height(o);
        if (pick(rng_, 8) == 0) {
            dulm_scroll_container_set_content_size(o, width_, std::max(ch + pick(rng_, 41) - 20, 1));
            return "log content size";
        }
        const std::string changed = pick(rng_, 4) ? "" : log_row_changed();
        const std::string freed = pick(rng_, 3) ? "" : log_row_freed();
        const int rows = pick(rng_, 4) ? 1 : 1 + pick(rng_, 3);
        for (int k = 0; k < rows; ++k) log_row(ch + k);
        dulm_scroll_container_set_content_size(o, width_, ch + rows);
        if (pick(rng_, 5)) dulm_scroll_container_set_offset(o, 0, ch + rows);
        return "log grows by " + std::to_string(rows) + changed + freed;
    }

    // In the frame the log grows: a row freed, mostly one far above the shown ones, sometimes
    // one the viewport shows.
    std::string log_row_freed() {
        if (log_kids_.size() < 10) return "";
        const size_t n = log_kids_.size();
        const size_t k = pick(rng_, 4) ? size_t(pick(rng_, int(n / 2))) : n - 1 - size_t(pick(rng_, 20));
        dulm_free_buffer("main", log_kids_[k]);
        std::erase(uids_, log_kids_[k]);
        log_kids_.erase(log_kids_.begin() + long(k));
        return ", a row freed";
    }

    // Over a crowd: a Menu made (taking the focus) at the top of the order, or the last one
    // made freed, or moved.
    std::string popup_step() {
        if (popup_ > 0 && rng_() % 3 == 0) {
            dulm_set_buffer_layout_rect_by_uid(popup_, pick(rng_, width_), pick(rng_, height_), 24, 7);
            return "popup moved";
        }
        if (popup_ > 0) {
            dulm_free_buffer("main", popup_);
            std::erase(uids_, popup_);
            popup_ = 0;
            return "popup freed";
        }
        popup_ = dulm_create_object("dulm", "MenuBuilder", "main", 0, 0, 0, 0);
        if (popup_ <= 0) return "no popup";
        dulm_set_buffer_layout_rect_by_uid(popup_, pick(rng_, width_), pick(rng_, height_), 24, 7);
        const char *items[] = {"Open", "Save", "Quit"};
        dulm_menu_set_items(dulm_get_object_addr_by_uid(popup_), items, 3);
        uids_.push_back(popup_);
        return "popup made";
    }

    // Two scroll containers of hundreds of Texts, nested scroll containers among the first's
    // children, for sessions that scroll long lists.
    void lists() {
        lists_.clear();
        const int outer = list(-1, 0, 0, 0, 0, 60, 240, 360);
        for (int y : {40, 110, 180}) list(outer, pick(rng_, 30), y, 28, 9, 40, 60, 90);
        list(lists_.back(), 2, 30, 20, 6, 30, 24, 30);  // two levels down
        list(-1, 0, 0, 0, 0, 40, 150, 240);
    }

    // A scroll container with `kids` Texts, three to a row, at content cells of `parent` (a
    // root placed at random when -1); one in five sets no background.
    int list(int parent, int x, int y, int w, int h, int cw, int ch, int kids) {
        const int uid =
            parent < 0 ? dulm_create_object("dulm", "ScrollContainerBuilder", "main",
                                            float(pick(rng_, 3) + 2) / 4, 0.75f,
                                            float(pick(rng_, 2)) / 8, float(pick(rng_, 3)) / 8)
                       : dulm_scroll_container_add_object_at(
                             "main", dulm_get_object_addr_by_uid(parent), "dulm",
                             "ScrollContainerBuilder", x, y, w, h);
        if (uid <= 0) return uid;
        uids_.push_back(uid);
        lists_.push_back(uid);
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        dulm_scroll_container_set_content_size(o, cw, ch);
        for (int i = 0; i < kids; ++i) {
            // Some Buttons among the Texts, whose hover follows a resting pointer.
            const bool button = i % 9 == 4;
            const int kid = dulm_scroll_container_add_object_at(
                "main", o, "dulm", button ? "ButtonBuilder" : "TextBuilder", i % 3 * (cw / 3),
                i / 3 * (1 + i % 2), cw / 3 - 1, 1 + i % 2);
            if (kid <= 0) continue;
            uids_.push_back(kid);
            if (button) continue;
            dulm_text_set_text(dulm_get_object_addr_by_uid(kid), i % 7 ? kItems[i % 5] : a_text(rng_));
            // Some set no background and show the container's through their blanks.
            if (i % 5 != 2)
                dulm_text_set_bg(dulm_get_object_addr_by_uid(kid), 0, uint8_t(40 * (i % 4)), 120);
            // Some placed in the same content cells by layout rectangles.
            if (i % 4 == 0)
                dulm_set_buffer_layout_rect_by_uid(kid, i % 3 * (cw / 3), i / 3 * (1 + i % 2),
                                                   cw / 3 - 1, 1 + i % 2);
        }
        return uid;
    }

    // A random child of a list that is no list itself; 0 when there is none.
    int child_of(int list) {
        const DulmBuffer *b = dulm_find_buffer_by_uid(list);
        if (!b || b->children_count == 0) return 0;
        const int kid = b->children[pick(rng_, b->children_count)];
        return std::find(lists_.begin(), lists_.end(), kid) == lists_.end() ? kid : 0;
    }

    // A log's structure changes: a row added at its bottom (in cells, or at fractions of the
    // content) with the content grown to hold it, the content grown or shrunk, a child freed,
    // a child placed in cells or back at its fractions.
    std::string log_step() {
        const int list = lists_[rng_() % lists_.size()];
        DulmObject *o = dulm_get_object_addr_by_uid(list);
        if (!o) return "no log";
        const int cw = dulm_scroll_container_get_content_width(o);
        const int ch = dulm_scroll_container_get_content_height(o);
        const std::string of = " of log " + std::to_string(list);
        switch (pick(rng_, 4)) {
        case 0: {
            const bool cells = rng_() % 2;
            int kid = 0;
            if (cells) {
                kid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
                if (kid > 0) dulm_set_buffer_parent("main", kid, list);
                if (kid > 0) dulm_set_buffer_layout_rect_by_uid(kid, 0, ch, cw / 2, 1);
            } else {
                kid = dulm_scroll_container_add_object_at("main", o, "dulm", "TextBuilder", 0, ch,
                                                          cw / 2, 1);
            }
            if (kid > 0) {
                dulm_text_set_text(dulm_get_object_addr_by_uid(kid), a_text(rng_));
                uids_.push_back(kid);
            }
            dulm_scroll_container_set_content_size(o, cw, ch + 1);
            if (rng_() % 2) dulm_scroll_container_set_offset(o, 0, ch + 1);
            return std::string(cells ? "row in cells" : "row at fractions") + of;
        }
        case 1:
            dulm_scroll_container_set_content_size(o, cw + pick(rng_, 5) - 2, ch + pick(rng_, 21) - 10);
            return "content size" + of;
        case 2:
            if (const int kid = child_of(list); kid > 0 && uids_.size() > 10) {
                dulm_free_buffer("main", kid);
                std::erase(uids_, kid);
                return "child freed" + of;
            }
            return "no child" + of;
        default:
            if (const int kid = child_of(list); kid > 0) {
                if (rng_() % 2)
                    dulm_set_buffer_layout_rect_by_uid(kid, pick(rng_, cw), pick(rng_, ch),
                                                       1 + pick(rng_, 20), 1 + pick(rng_, 2));
                else
                    dulm_clear_buffer_layout_rect_by_uid(kid);
                return "child placed" + of;
            }
            return "no child" + of;
        }
    }

    // Whether every buffer's count of children placed by fractions, where it is kept, is what
    // its list holds; the first that is not is described in `out`.
    static bool placement_counts_hold(std::string &out) {
        const char *name = dulm_registry.current_scene_name;
        const DulmScene *s = name ? dulm_get_scene(name) : nullptr;
        for (int i = 0; s && i < s->buffer_count; ++i) {
            const DulmBuffer *b = s->buffers[i];
            const dulm::ParentRecord *r = dulm::parent_table::find(b);
            if (!r && b->children_count > 0) {
                out = "buffer " + std::to_string(b->object->uid) + " has children and no record\n";
                return false;
            }
            const int kept = r ? r->children_in_fractions : 0;
            int counted = 0;
            for (int k = 0; k < b->children_count; ++k) {
                const DulmBuffer *c = b->children[k] > 0 ? dulm_scene_buffer(s, b->children[k]) : nullptr;
                counted += c && !c->layout_rect.active;
            }
            if (kept >= 0 && kept != counted) {
                out = "buffer " + std::to_string(b->object->uid) + " counts " + std::to_string(kept) +
                      " children placed by fractions, its list holds " + std::to_string(counted) + "\n";
                return false;
            }
        }
        return true;
    }

    // One of the lists scrolled: a step, a page or anywhere in its content (or past it).
    std::string list_step() {
        const int uid = lists_[rng_() % lists_.size()];
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        if (!o) return "no list";
        const int h = dulm_scroll_container_get_content_height(o);
        const int now = dulm_scroll_container_get_offset_y(o);
        const int y = pick(rng_, 3) == 0 ? pick(rng_, h + 20) - 10 : now + pick(rng_, 21) - 10;
        dulm_scroll_container_set_offset(o, pick(rng_, 4) ? 0 : pick(rng_, 6), y);
        return "list " + std::to_string(uid) + " to " + std::to_string(y);
    }

    std::string tree_step() {
        const int a = uid();
        switch (pick(rng_, 4)) {
        case 0:
            dulm_set_buffer_parent("main", a, rng_() % 3 ? uid() : -1);
            return "parent";
        case 1:
            if (uids_.size() > 10) {
                dulm_free_buffer("main", a);
                std::erase(uids_, a);
                return "free";
            }
            [[fallthrough]];
        case 2:
            create();
            return "create";
        default:
            dulm_set_buffer_z_index("main", a, pick(rng_, 7) - 3);
            return "z order of " + std::to_string(a);
        }
    }

    std::string layout_step() {
        const int a = uid();
        switch (pick(rng_, 4)) {
        case 0:
            dulm_set_buffer_layout_rect_by_uid(a, pick(rng_, 40), pick(rng_, 12), pick(rng_, 40),
                                               pick(rng_, 10));
            return "rect of " + std::to_string(a);
        case 1:
            dulm_clear_buffer_layout_rect_by_uid(a);
            return "clear rect of " + std::to_string(a);
        case 2: {
            DulmLayoutSlot s{};
            dulm_get_buffer_layout_slot_by_uid(a, &s);
            s.grow = float(pick(rng_, 3));
            s.shrink = float(pick(rng_, 2));
            s.basis = pick(rng_, 20) - 1;
            s.min_w = pick(rng_, 6);
            s.max_h = pick(rng_, 12) - 1;
            s.align_self = pick(rng_, 5) - 1;
            dulm_set_buffer_layout_slot_by_uid(a, &s);
            return "slot of " + std::to_string(a);
        }
        default:
            dulm_set_buffer_grid_placement_by_uid(a, pick(rng_, 3), pick(rng_, 3),
                                                  1 + pick(rng_, 2), 1 + pick(rng_, 2));
            return "placement of " + std::to_string(a);
        }
    }

    std::string modal_step() {
        const int a = uid();
        DulmObject *o = dulm_get_object_addr_by_uid(a);
        const bool dialog = std::string(builder_of(o)) == "DialogBuilder";
        switch (pick(rng_, 3)) {
        case 0:
            if (dialog) dulm_dialog_activate("main", o);
            else dulm_scene_activate_modal("main", a);
            return "modal on " + std::to_string(a);
        case 1:
            dulm_scene_deactivate_modal("main", -1);
            return "modal off";
        default:
            dulm_scene_set_focus("main", a);
            return "focus";
        }
    }

    std::string setter_step() {
        const int a = uid();
        DulmObject *o = dulm_get_object_addr_by_uid(a);
        const auto it = setters().find(builder_of(o));
        if (it == setters().end()) return "no setter";
        const size_t k = rng_() % it->second.size();
        it->second[k](o, rng_);
        return "setter " + std::to_string(k) + " of " + builder_of(o) + " " + std::to_string(a);
    }

    // A key: Tab, Enter, Space, an arrow, Esc, Backspace or a letter.
    std::string key_step() {
        static const int keys[] = {9, 13, 32, 37, 38, 39, 40, 27, 8};
        dulm::InputLockGuard g;
        if (rng_() % 2) dulm_input_push_key(keys[pick(rng_, 9)], nullptr);
        else dulm_input_push_char('a' + pick(rng_, 26));
        return "key";
    }

    // A TextArea takes the focus and one editing or moving key: typed text, Enter,
    // Backspace, Delete, an arrow, Home, End or a page key.
    std::string edit_step() {
        std::vector<int> areas;
        for (int a : uids_)
            if (std::string(builder_of(dulm_get_object_addr_by_uid(a))) == "TextAreaBuilder")
                areas.push_back(a);
        if (areas.empty()) return "no text area";
        const int a = areas[pick(rng_, int(areas.size()))];
        dulm_scene_set_focus("main", a);
        static const int keys[] = {13, 8, 46, 37, 38, 39, 40, 36, 35, 33, 34};
        dulm::InputLockGuard g;
        if (rng_() % 2) dulm_input_push_key(keys[pick(rng_, 11)], nullptr);
        else dulm_input_push_char(rng_() % 4 ? 'a' + pick(rng_, 26) : 0x4E2D);
        return "edit in " + std::to_string(a);
    }

    std::string pointer_step() {
        static const int kinds[] = {DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE, DULM_MOUSE_MOVE,
                                    DULM_MOUSE_DRAG, DULM_MOUSE_WHEEL_FORWARD,
                                    DULM_MOUSE_WHEEL_BACK};
        dulm::InputLockGuard g;
        dulm_input_push_mouse(kinds[pick(rng_, 6)], 0, pick(rng_, 2), 1 + pick(rng_, 100),
                              1 + pick(rng_, 40));
        return "pointer";
    }

    // The pointer moves onto a cell and rests there while the steps after it change things.
    std::string rest_step() {
        dulm::InputLockGuard g;
        dulm_input_push_mouse(DULM_MOUSE_MOVE, 0, 0, 1 + pick(rng_, width_), 1 + pick(rng_, height_));
        return "pointer rests";
    }

    // A setter of the output policy (the engine probes again where it is initialised).
    std::string terminal_step() {
        switch (pick(rng_, 3)) {
        case 0: dulm_terminal_config_set_encoding(uint32_t(pick(rng_, 3))); return "encoding";
        case 1: dulm_terminal_config_set_probe_mode(uint32_t(pick(rng_, 3))); return "probe mode";
        default: dulm_terminal_config_set_ascii_fallback(pick(rng_, 2)); return "ASCII fallback";
        }
    }

    // A buffer with children has one of them marked (a redraw mark or a setter), then is
    // moved, reparented or freed before the frame.
    std::string ancestor_step() {
        const DulmScene *s = dulm_get_scene("main");
        int parent = 0;
        for (int tries = 0; s && tries < 16 && parent == 0; ++tries) {
            const DulmBuffer *b = dulm_find_buffer_by_uid(uid());
            if (b && b->children_count > 0 && b->object) parent = b->object->uid;
        }
        if (parent == 0) return "no ancestor";
        const DulmBuffer *b = dulm_find_buffer_by_uid(parent);
        const int kid = b->children[pick(rng_, b->children_count)];
        if (rng_() % 2) dulm_buffer_mark_redraw_by_uid(kid);
        else setter_of(kid);
        switch (pick(rng_, 3)) {
        case 0:
            dulm_set_buffer_layout_rect_by_uid(parent, pick(rng_, 40), pick(rng_, 12),
                                               10 + pick(rng_, 40), 3 + pick(rng_, 10));
            return "ancestor " + std::to_string(parent) + " moved";
        case 1:
            dulm_set_buffer_parent("main", parent, rng_() % 2 ? uid() : -1);
            return "ancestor " + std::to_string(parent) + " reparented";
        default:
            if (uids_.size() <= 10 || std::find(lists_.begin(), lists_.end(), parent) != lists_.end())
                return "ancestor kept";
            dulm_free_buffer("main", parent);
            std::erase(uids_, parent);
            return "ancestor " + std::to_string(parent) + " freed";
        }
    }

    void setter_of(int a) {
        DulmObject *o = dulm_get_object_addr_by_uid(a);
        const auto it = setters().find(builder_of(o));
        if (it != setters().end()) it->second[rng_() % it->second.size()](o, rng_);
    }

    std::string random_step() {
        if (edits_ && dulm_registry.current_scene_name && pick(rng_, 3) == 0) return edit_step();
        if (log_ > 0 && pick(rng_, 3)) return grow_step();
        if (split_ > 0 && pick(rng_, 2)) return drag_step();
        if (pressables_ > 0 && dulm_registry.current_scene_name && pick(rng_, 3)) {
            if (pick(rng_, 3)) return walk_step();
            return key_step();
        }
        if (crowd_input_ > 0 && dulm_registry.current_scene_name && pick(rng_, 4) == 0)
            return typed_step();
        if (crowd_ > 0 && pick(rng_, 4) == 0) return popup_step();
        if (!lists_.empty() && pick(rng_, 3) == 0) return rng_() % 2 ? list_step() : log_step();
        if (grid_ > 0 && pick(rng_, 5) == 0) {  // back and forth by a column, or by a row
            if (rng_() % 3) width_ += width_ % 2 ? -1 : 1;
            else height_ += height_ % 2 ? -1 : 1;
            fake_console_.set_window(width_, height_);
            return "resize by one";
        }
        switch (pick(rng_, 24)) {
        case 13: case 14:
            if (!dulm_registry.current_scene_name) return "no scene for input";
            return rest_step();
        case 15:
            return terminal_step();
        case 16: case 17:
            return ancestor_step();
        default:
            break;
        }
        switch (pick(rng_, 13)) {
        case 0: case 1: case 2: case 3:
            return setter_step();
        case 4: case 5: {
            const std::vector<uint8_t> s = records_->stream(rng_, 1 + pick(rng_, 3));
            dulm_execute_command_buffer(s.data(), s.size());
            return "stream";
        }
        case 6: case 7:
            return tree_step();
        case 8: case 9:
            return layout_step();
        case 10:
            return modal_step();
        case 11:
            width_ = 40 + pick(rng_, 60), height_ = 10 + pick(rng_, 30);
            fake_console_.set_window(width_, height_);
            return "resize";
        default:  // only while a scene takes it, so that few events wait
            if (!dulm_registry.current_scene_name) return "no scene for input";
            return rng_() % 2 ? key_step() : pointer_step();
        }
    }

    Rng rng_;
    std::vector<int> uids_;
    std::vector<int> lists_;  // the long lists' scroll containers
    std::unique_ptr<RandomRecords> records_;
    int crowd_ = 0;  // Texts made besides the others
    int popup_ = 0;  // a Menu made over them, while it lives
    bool typed_ = false;   // a quarter of the steps are keys typed into an Input above them
    int crowd_input_ = 0;  // that Input
    int typed_into_ = 0;   // typed steps that found it holding text
    int grid_ = 0;   // Texts made in a Grid besides the others
    int pressables_ = 0;  // Buttons and the like made besides the others
    int log_rows_ = 0;  // rows of a growing log besides the others
    bool edits_ = false;  // a third of the steps are keys typed into a TextArea
    int split_texts_ = 0;  // Texts in the panes of a SplitPane besides the others
    int split_ = 0;        // its SplitPane
    int log_ = 0;       // its ScrollContainer
    std::vector<int> log_kids_;  // and its rows, as they were added
    int checked_ = 0;
    int screens_ = 0;  // steps whose screens were compared
    std::string trace_;
    int width_ = 80, height_ = 24;    // the window
    int shown_w_ = 0, shown_h_ = 0;  // the size of the terminal `live_`
    std::unique_ptr<dulm_test::VtermScreen> live_;
};

TEST_F(Differential, NextFrameEqualsAForcedRepaint) {
    run_sessions(12, 300);
    EXPECT_GT(screens_, checked_ / 4);  // most steps draw a scene
}

// Scenes of more than a thousand widgets, where one change is built and composited alone.
TEST_F(Differential, CrowdedNextFrameEqualsAForcedRepaint) {
    crowd_ = 1200;
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    run_sessions(3, 120);
    // Buffers made, freed and moved among them were claimed and painted where they moved.
    EXPECT_GT(dulm::change_path_counts().moved_builds, before.moved_builds);
    EXPECT_GT(dulm::change_path_counts().moved_composites, before.moved_composites);
}

// The same with keys typed into an Input above the crowd, popups made, moved and freed over
// it among them.
TEST_F(Differential, KeysTypedAboveACrowdNextFrameEqualsAForcedRepaint) {
    crowd_ = 1200;
    typed_ = true;
    run_sessions(3, 120);
    EXPECT_GT(typed_into_, 10);  // keys reached the Input's text
}

// TextAreas edited among the other steps, one of them a few thousand lines long: typed text,
// line feeds, removals and moves, each drawn while the text's gap stands at the edited line.
TEST_F(Differential, TextAreaEditsNextFrameEqualsAForcedRepaint) {
    edits_ = true;
    const uint64_t moved = dulm::gap_bytes_moved();
    run_sessions(6, 200);
    EXPECT_GT(dulm::gap_bytes_moved(), moved);  // edits reached a TextArea's text
}

// Hundreds of Buttons, Checkboxes and ClickableTexts, some overlapping: the pointer walks
// over them a cell at a time, presses and drags, and keys are typed among them.
TEST_F(Differential, PointerAndKeysAmongCrowdsNextFrameEqualsAForcedRepaint) {
    pressables_ = 600;
    run_sessions(3, 160);
}

// A Grid of hundreds of Texts, the window resized back and forth by one column or row.
TEST_F(Differential, GridResizedNextFrameEqualsAForcedRepaint) {
    grid_ = 400;
    run_sessions(3, 120);
}

// A SplitPane whose panes are two Grids of hundreds of Texts, its divider dragged among the
// other steps: most Texts keep their sizes and only move, some are resized.
TEST_F(Differential, DraggedDividerNextFrameEqualsAForcedRepaint) {
    split_texts_ = 600;
    run_sessions(3, 150);
}

// A log of thousands of rows in content cells, growing at its bottom with its offset most
// often following it, its content grown and shrunk, among the other steps: its growth is
// composited and claimed as a step of its viewport.
TEST_F(Differential, GrowingLogNextFrameEqualsAForcedRepaint) {
    log_rows_ = 2000;
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    run_sessions(3, 200);
    EXPECT_GT(dulm::change_path_counts().scroll_steps, before.scroll_steps);
    EXPECT_GT(dulm::change_path_counts().scroll_hit_steps, before.scroll_hit_steps);
}

// The same with long lists: scroll containers of hundreds of children, scrolled often, some
// of them inside another's content.
TEST_F(Differential, ScrolledListsNextFrameEqualsAForcedRepaint) {
    run_sessions(6, 300, true);
}

}  // namespace
