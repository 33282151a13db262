// A differential session run and checked: after every step the next frame's picture and
// terminal screen against those of a forced full repaint.
#include "support/differential_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/compose/compositor_internal.h"
#include "engine/core/parent_table.h"
#include "engine/door/changes.h"
#include "engine/scene/buffer_extra.h"
#include "engine/terminal/input_thread_internal.h"
#include "repaint_picture.h"
#include "support/kept_checking.h"

namespace dulm_test::differential {

namespace {

int env_count(const char *name, int fallback) {
    const char *v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

unsigned first_seed() { return unsigned(env_count("DULM_DIFFERENTIAL_FIRST_SEED", 1)); }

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

}  // namespace

// The sessions the environment asks for (else `seeds` of `steps` steps), up to the first
// that fails; every step of them must have been checked.
void Session::run_sessions(int seeds, int steps, bool with_lists) {
    seeds = env_count("DULM_DIFFERENTIAL_SEEDS", seeds);
    steps = env_count("DULM_DIFFERENTIAL_STEPS", steps);
    fixed_seeds_ =
        !std::getenv("DULM_DIFFERENTIAL_SEEDS") && !std::getenv("DULM_DIFFERENTIAL_FIRST_SEED");
    for (unsigned seed = first_seed(); seed < first_seed() + unsigned(seeds); ++seed)
        if (!session(seed, steps, with_lists)) return;
    EXPECT_EQ(checked_, seeds * steps);
}

// One session; false after the first step whose pictures differ (reported).
bool Session::session(unsigned seed, int steps, bool with_lists) {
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
void Session::resolving_repaint() {
    const bool incremental = dulm::incremental_frames_on();
    dulm::set_incremental_frames(false);
    dulm_registry.last_width = 0;  // the repaint takes the window's size as new
    force_full_repaint(nullptr);
    dulm::set_incremental_frames(incremental);
}

// Feeds the session's output `bytes` to its terminal; a terminal of a new size starts
// blank.
void Session::show(const std::string &bytes) {
    if (!live_ || shown_w_ != width_ || shown_h_ != height_) {
        live_ = std::make_unique<dulm_test::VtermScreen>(height_, width_);
        shown_w_ = width_, shown_h_ = height_;
    }
    live_->feed(bytes);
}

// A short digest of a buffer's cells (texts, colours), to see which ones a repaint changed.
uint64_t Session::cells_digest(const DulmBuffer *b) {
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
std::string Session::describe_buffers() {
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

bool Session::queued_input() {
    return dulm::input_queued_keys() + dulm::input_queued_mice() > 0;
}

// Whether every buffer's count of children placed by fractions, where it is kept, is what
// its list holds; the first that is not is described in `out`.
bool Session::placement_counts_hold(std::string &out) {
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

}  // namespace dulm_test::differential
