// The standard builders repaint and note only the rows a change touched (a selection or hover
// move its two rows, an edit the rows of its lines); the frame then compares only those rows.
// Random sessions over objects of all 22 standard builders (their setters called directly and
// through command records, keys to the focused object, pointer moves, clicks and the wheel,
// scrolls, moves and resizes) run twice: once so, and once with every builder painting all
// its cells and the frame comparing every row. Both must leave the same trace frame by
// frame: console output, loop and renderer statistics but the timings and the quantisation
// counters (which count the work done), the final screen, and every buffer's size, place,
// cells and damage note.
//
// The test command runs a fixed set of seeds; a longer run sets
//   DULM_BUILDER_ROWS_SEEDS=200 DULM_BUILDER_ROWS_STEPS=1500
// DULM_BUILDER_ROWS_FIRST=n starts at seed n; DULM_BUILDER_ROWS_TRACE=1 prints the last frames
// of a failing session both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "builders/builder.h"
#include "builders/input_helpers.h"
#include "engine/compose/compositor_internal.h"
#include "engine/terminal/input_thread_internal.h"
#include "engine/core/registry_internal.h"
#include "engine/render/renderer_internal.h"
#include "random_records.h"
#include "random_session.h"
#include "support/engine_fixture.h"

namespace {

using Rng = std::mt19937;

// Checks partial repainting in two ways. The random test plays one seed twice through session(),
// which sets the global painting mode and lets the base class drive populate() and step(); each
// step makes its changes, runs one frame and appends a line of text to the trace, and the two
// traces are then compared. All choices come from the seeded generator, so both runs must draw
// from it in the same order, and nothing that depends on the mode may influence a draw. The table
// test at the end instead calls a builder's draw directly after one known change and checks the
// rows noted.
int env_count(const char *name, int fallback) {
    const char *v = std::getenv(name);
    const int n = v ? std::atoi(v) : 0;
    // An unset variable, text without a leading number, zero and negative values all give the
    // fallback.
    return n > 0 ? n : fallback;
}

// Gives 0 to n - 1; n must be positive, since a remainder by zero is undefined. A plain remainder
// is used because the standard distributions may give different numbers from one library to
// another.
int below(Rng &rng, int n) { return int(rng() % unsigned(n)); }

// ---- texts that change in one line, many, or all ----------------------------------------

const char *const kWords[] = {"alpha", "beta gamma", "", "w\xc3\xb6rld",
                              "\xe8\xa1\xa8\xe4\xb8\xad\xe6\x96\x87", "e\xcc\x81t\xc3\xa9",
                              "a much longer line that wraps at the width of a narrow widget",
                              "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa flags", "x", "tab\there"};

// Lines of a text one edit at a time: a line changed, put in, taken out, or all anew.
class Document {
public:
    // The numbers keep lines apart even where the same word is drawn twice.
    explicit Document(Rng &rng) {
        for (int i = 0; i < 30; ++i) lines_.push_back(word(rng) + " " + std::to_string(i));
    }
    // Makes one edit to the stored lines and returns the whole text. Of eight equally likely
    // draws, one inserts a line, one erases a line, one changes the length, and five change a
    // single line, the case in which few rows should need painting.
    std::string edit(Rng &rng) {
        // An empty document uses index 0 without a draw, because below() cannot take 0; inserting
        // there is still valid.
        const size_t at = lines_.empty() ? 0 : size_t(below(rng, int(lines_.size())));
        switch (below(rng, 8)) {
        case 0: lines_.insert(lines_.begin() + long(at), word(rng)); break;
        case 1:
            if (!lines_.empty()) lines_.erase(lines_.begin() + long(at));
            break;
        // The new length is 0 to 39: a shorter one cuts the end off, a longer one adds empty
        // lines.
        case 2: lines_.resize(size_t(below(rng, 40))); break;
        default:
            // Half of the time the word replaces the line, otherwise it goes in front of the old
            // text, so a line can grow over several edits and begin to wrap.
            if (!lines_.empty()) lines_[at] = word(rng) + (rng() % 2 ? "" : lines_[at]);
            break;
        }
        std::string t;
        // Newlines go between lines only, so the lines "a" and "b" give "a\nb" and an empty
        // document gives an empty text.
        for (size_t i = 0; i < lines_.size(); ++i) t += (i ? "\n" : "") + lines_[i];
        // One text in eight ends in a newline, so that a last line with nothing on it is covered
        // too.
        if (rng() % 8 == 0) t += "\n";
        return t;
    }

private:
    static std::string word(Rng &rng) { return kWords[below(rng, int(std::size(kWords)))]; }
    std::vector<std::string> lines_;
};

std::vector<std::string> items(Rng &rng) {
    // The length is 0 to 59, so empty lists occur as well as lists longer than a widget is high.
    std::vector<std::string> out(size_t(below(rng, 60)));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = std::string(kWords[below(rng, int(std::size(kWords)))]) + " " + std::to_string(i);
    return out;
}

// ---- the trace --------------------------------------------------------------------------

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ull; }

// The fields of a cell from sym_len up to `end`, and its glyph.
uint64_t cell_hash(uint64_t h, const DulmCell &c, size_t end) {
    // The glyph is hashed by its bytes and not its address, because equal cells of the two runs
    // may hold their text in different places. A cell without a glyph contributes 0.
    h = mix(h, c.sym && c.sym_len > 0
                   ? std::hash<std::string>{}(std::string(c.sym, size_t(c.sym_len)))
                   : 0);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&c) + offsetof(DulmCell, sym_len);
    // The offset `end` counts from the start of the cell, so the length of the tail is what
    // remains after the offset of sym_len.
    for (size_t i = 0; i < end - offsetof(DulmCell, sym_len); ++i) h = mix(h, p[i]);
    return h;
}

// Every field but the padding; with `look_only`, not the renderer's quantised colours either
// (it quantises what it was asked to key, which counts work done, not what shows).
uint64_t cells_hash(const DulmCell *cells, int64_t n, bool look_only = false) {
    // The full range ends one byte past the start of q_cached, which leaves out whatever padding
    // follows it; the short range stops before the first quantised colour.
    const size_t end = look_only ? offsetof(DulmCell, q_fg) : offsetof(DulmCell, q_cached) + 1;
    // The count goes in first, so buffers of different sizes differ even when there are no cells
    // to read.
    uint64_t h = mix(14695981039346656037ull, uint64_t(n));
    for (int64_t i = 0; cells && i < n; ++i) h = cell_hash(h, cells[i], end);
    return h;
}

// Reads the statistics of the latest frame, so it has to run after the main loop and before
// another frame replaces them. The casts give the values of each list one common type, which the
// braced loops need.
std::string stats_line() {
    DulmLoopStats ls{};
    dulm_get_core_loop_stats(&ls);
    DulmRendererStats rs{};
    dulm_renderer_get_last_stats(&rs);
    std::string t = "|loop";
    for (uint64_t v : {uint64_t(ls.frame_counter), uint64_t(ls.composite_skipped),
                       uint64_t(ls.composite_forced), uint64_t(ls.traversal_cache_hit),
                       uint64_t(ls.traversal_cache_miss), uint64_t(ls.size_changed),
                       uint64_t(ls.has_input), uint64_t(ls.has_scene), uint64_t(ls.has_subcycles)})
        t += " " + std::to_string(v);
    t += "|render";
    for (uint64_t v : {uint64_t(rs.frame_width), uint64_t(rs.frame_height),
                       uint64_t(rs.full_redraw), uint64_t(rs.tty_mode), uint64_t(rs.invalidated),
                       uint64_t(rs.front_resized), uint64_t(rs.hashes_resized),
                       uint64_t(rs.front_width), uint64_t(rs.front_height),
                       uint64_t(rs.hash_rows), uint64_t(rs.rows_total), uint64_t(rs.rows_hashed),
                       uint64_t(rs.rows_changed), uint64_t(rs.rows_skipped),
                       rs.cells_total, rs.cells_changed, uint64_t(rs.runs),
                       uint64_t(rs.cursor_moves),
                       uint64_t(rs.sgr_changes), uint64_t(rs.rep_uses), rs.rep_cells,
                       rs.bytes_written})
        t += " " + std::to_string(v);
    return t;
}

// Describes the buffers in the order the scene holds them, so a difference in order shows up as a
// difference in the trace. Without the scene the line is empty.
std::string buffers_line() {
    std::string t;
    const DulmScene *s = dulm_get_scene("main");
    if (!s) return t;
    t += "|focus " + std::to_string(s->current_focus);
    char line[256];
    for (int i = 0; i < s->buffer_count; ++i) {
        const DulmBuffer *b = s->buffers[i];
        // A note that is not known, or known to hold no rectangle, says nothing of its
        // bounds (the next note replaces them).
        const DulmDamage &note = dulm::extra(b).damage;
        // A note that is not known is written with an empty rectangle, so stale bounds cannot make
        // two equal frames look different.
        const DulmDamageRect d = note.known ? dulm::damage_bounds(note) : DulmDamageRect{};
        // An object may have no builder or no descriptor; its name is then written as a dash.
        const DulmBuilderEntry *e = b->object->builder;
        // The object's cells are hashed with the quantised fields included, unlike the final
        // screen in frame().
        std::snprintf(line, sizeof line, "|%d %s:%dx%d+%d+%d r%d d%d %d %d %d %d c%llu",
                      b->object->uid, e && e->desc ? e->desc->builder_name : "-", b->width, b->height, b->margin_left, b->margin_top,
                      b->required_redraw, note.known, d.x0, d.y0, d.x1, d.y1,
                      (unsigned long long)cells_hash(b->pixels, b->pixels ? dulm::extra(b).pixel_count : 0));
        t += line;
    }
    return t;
}

// ---- the sessions -----------------------------------------------------------------------

const char *const kBuilders[] = {
    "CanvasBuilder",    "TextBuilder",      "ClickableTextBuilder", "BoxBuilder",
    "DividerBuilder",   "BadgeBuilder",     "ButtonBuilder",        "TagBuilder",
    "StatusBuilder",    "MenuBuilder",      "ScrollContainerBuilder", "ChoiceBuilder",
    "InputBuilder",     "ProgressBarBuilder", "RowBuilder",         "ColumnBuilder",
    "SplitPaneBuilder", "GridBuilder",      "CheckboxBuilder",      "ListViewBuilder",
    "TextAreaBuilder",  "DialogBuilder"};

using Setter = std::function<void(DulmObject *, Rng &)>;

// Keeps two views of the objects: uids_ lists them all for random picks, and by_builder_ groups
// the same uids by builder so that setters and content can be matched to them. add() fills both
// together.
class BuilderRows : public IncrementalSessionTest {
protected:
    // The mode is set before the run creates anything, so the first paint already uses it. The
    // uids of the previous run are dropped because the new run creates its own objects.
    std::vector<std::string> session(unsigned seed, bool partial, int steps) {
        dulm::set_incremental_frames(partial);
        by_builder_.clear();
        return run_session(seed, steps);
    }

    DulmObject *object(int uid) const { return dulm_get_object_addr_by_uid(uid); }

    int add(const char *name, Rng &rng) {
        const int uid = dulm_create_object("dulm", name, "main", 0.5f, 0.5f, 0, 0);
        // A failed creation is recorded nowhere, so random picks do not meet its status as if it
        // were a uid.
        if (uid <= 0) return uid;
        place(uid, rng);
        uids_.push_back(uid);
        by_builder_[name].push_back(uid);
        return uid;
    }

    void place(int uid, Rng &rng) {
        // Widths run from 3 to 52 and heights from 1 to 24, so objects overlap and may reach as
        // far as column 111, which also covers tiny and clipped widgets. The order in which the
        // arguments draw from the generator is unspecified, but both runs execute the same call.
        dulm_set_buffer_layout_rect_by_uid(uid, below(rng, 60), below(rng, 20), 3 + below(rng, 50),
                                           1 + below(rng, 24));
    }

    // Every builder at least once, large ones large, some inside containers, with content.
    void populate(Rng &rng) override {
        // A new document for each run makes both runs start from the same lines; keeping the old
        // one would carry the edits of the first run into the second.
        doc_ = std::make_unique<Document>(rng);
        for (const char *name : kBuilders) add(name, rng);
        for (const char *name : {"ListViewBuilder", "TextBuilder", "TextAreaBuilder",
                                 "CanvasBuilder", "MenuBuilder", "ChoiceBuilder"}) {
            // A second object of these builders gets at least 30 by 8 cells, so that there are
            // rows a small change leaves alone.
            const int uid = add(name, rng);
            dulm_set_buffer_layout_rect_by_uid(uid, below(rng, 10), below(rng, 4), 30 + below(rng, 50),
                                               8 + below(rng, 16));
        }
        for (const char *box : {"RowBuilder", "ColumnBuilder", "GridBuilder", "SplitPaneBuilder",
                                "ScrollContainerBuilder", "DialogBuilder"}) {
            // The first object of the container's kind comes from the loop over all builders
            // above, so this needs that loop to have run and the creation to have succeeded.
            const int parent = by_builder_[box].front();
            for (int k = 0; k < 2; ++k) {
                // The child may be of any builder, containers included, so nesting can go deeper
                // than one level.
                const int child = add(kBuilders[below(rng, int(std::size(kBuilders)))], rng);
                if (std::string(box) == "DialogBuilder")
                    dulm_dialog_attach_child("main", object(parent), child);
                else
                    dulm_container_attach_child("main", object(parent), child);
            }
        }
        // Some setters run before the content is filled in, so they also meet widgets that are
        // still empty.
        for (int k = 0; k < 6; ++k) set_random(rng);
        for (int uid : uids_) fill(uid, rng);
    }

    // Searches the groups for the uid. The reference is to a map key or to a static empty string,
    // so it stays valid after the call; the empty name matches no branch of fill() and no setter.
    const std::string &name_of(int uid) const {
        static const std::string none;
        for (const auto &[name, list] : by_builder_)
            if (std::find(list.begin(), list.end(), uid) != list.end()) return name;
        return none;
    }

    // Content that makes each builder worth a partial paint.
    void fill(int uid, Rng &rng) {
        DulmObject *o = object(uid);
        const std::string &name = name_of(uid);
        if (!o) return;
        if (name == "ListViewBuilder") set_list(o, rng, dulm_listview_set_items);
        if (name == "MenuBuilder") set_list(o, rng, dulm_menu_set_items);
        if (name == "ChoiceBuilder") set_list(o, rng, dulm_choice_set_options);
        if (name == "TextBuilder" || name == "ClickableTextBuilder")
            dulm_text_set_text(o, doc_->edit(rng).c_str());
        if (name == "TextAreaBuilder") dulm_textarea_set_text(o, doc_->edit(rng).c_str());
        // The literal 10 here and in the setters is the number of entries in kWords and has to
        // follow it if a word is removed.
        if (name == "InputBuilder") dulm_input_set_text(o, kWords[below(rng, 10)]);
        if (name == "CanvasBuilder") canvas_op(o, rng);
    }

    // The pointers are taken once the list is complete and will not move its strings again. They
    // are valid only until this function returns.
    static void set_list(DulmObject *o, Rng &rng, int (*set)(DulmObject *, const char **, int)) {
        const std::vector<std::string> list = items(rng);
        std::vector<const char *> ptrs;
        for (const std::string &s : list) ptrs.push_back(s.c_str());
        set(o, ptrs.data(), int(ptrs.size()));
    }

    static void canvas_op(DulmObject *o, Rng &rng) {
        // Only the four values 0, 80, 160 and 240 occur, so an operation sometimes repaints a
        // colour that is already there.
        const uint8_t c = uint8_t(rng() % 4 * 80);
        // Columns run from -5 to 64 and rows from -3 to 26, so some drawing starts outside the
        // canvas and has to be clipped.
        const int x = below(rng, 70) - 5, y = below(rng, 30) - 3;
        const char sym = char('a' + below(rng, 26));
        switch (below(rng, 5)) {
        case 0: dulm_canvas_set_pixel(o, x, y, sym, c, 200, 90, 10, c, 30); break;
        case 1: dulm_canvas_draw_line(o, x, y, below(rng, 70), below(rng, 30), sym, 200, c, 0, 0, 0, c); break;
        case 2: dulm_canvas_draw_rect(o, x, y, below(rng, 20), below(rng, 8), sym, int(rng() % 2), c, 9, 9, 40, 40, c); break;
        case 3: dulm_canvas_draw_circle(o, x, y, below(rng, 8), sym, int(rng() % 2), 9, c, 9, c, 40, 40); break;
        default: dulm_canvas_draw_text(o, x, y, kWords[below(rng, 10)], 200, 200, c, 0, c, 0); break;
        }
    }

    // One direct setter of the builder of `uid`.
    void set_one(int uid, Rng &rng) {
        DulmObject *o = object(uid);
        if (!o) return;
        const std::string &name = name_of(uid);
        const auto found = setters().find(name);
        // An object that is not in by_builder_ has an empty name and thus no setters; it is left
        // unchanged.
        if (found == setters().end() || found->second.empty()) return;
        const std::vector<Setter> &list = found->second;
        list[size_t(below(rng, int(list.size())))](o, rng);
    }

    void set_random(Rng &rng) { set_one(pick(rng), rng); }

    // An object that keys move or edit row by row.
    int pick_editor(Rng &rng) {
        // The kind is drawn first and the object second, so a kind with many objects is not picked
        // more often than one with few. The result is 0 when no object of that kind was recorded.
        static const char *const names[] = {"ListViewBuilder", "TextAreaBuilder", "InputBuilder",
                                            "MenuBuilder", "ChoiceBuilder", "CheckboxBuilder"};
        const std::vector<int> &list = by_builder_[names[below(rng, int(std::size(names)))]];
        return list.empty() ? 0 : list[size_t(below(rng, int(list.size())))];
    }

    const std::map<std::string, std::vector<Setter>> &setters() {
        static const std::map<std::string, std::vector<Setter>> table = make_setters();
        return table;
    }

    std::map<std::string, std::vector<Setter>> make_setters() {
        std::map<std::string, std::vector<Setter>> t;
        auto text_edit = [this](DulmObject *o, Rng &r) { dulm_text_set_text(o, doc_->edit(r).c_str()); };
        auto colour = [](Rng &r) { return int(r() % 4 * 85); };
        // Listing the text edit three times makes it three of seven equally likely choices; the
        // others change colours or style and leave the text as it is.
        t["TextBuilder"] = t["ClickableTextBuilder"] = {
            text_edit, text_edit, text_edit,
            [colour](DulmObject *o, Rng &r) { dulm_text_set_fg(o, colour(r), 100, 100); },
            [colour](DulmObject *o, Rng &r) { dulm_text_set_bg(o, 10, colour(r), 10); },
            [](DulmObject *o, Rng &) { dulm_text_clear_bg(o); },
            [](DulmObject *o, Rng &r) { dulm_text_set_style(o, int(r() % 2), 0, int(r() % 2), 0); }};
        // Selections run from -5 to 64 while a list has at most 59 items, so both ends are
        // overrun. The second setter moves the selection by -1, 0 or 1, the case that should touch
        // no more than two rows.
        t["ListViewBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_listview_set_selected(o, below(r, 70) - 5); },
            [](DulmObject *o, Rng &r) { dulm_listview_set_selected(o, dulm_listview_get_selected(o) + below(r, 3) - 1); },
            [](DulmObject *o, Rng &r) { set_list(o, r, dulm_listview_set_items); },
            [](DulmObject *o, Rng &r) { dulm_listview_set_title(o, kWords[below(r, 10)]); }};
        t["MenuBuilder"] = {
            [](DulmObject *o, Rng &r) { set_list(o, r, dulm_menu_set_items); },
            [](DulmObject *o, Rng &r) { dulm_menu_set_title(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &) { dulm_menu_reset(o); }};
        t["ChoiceBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_choice_set_selected(o, below(r, 70) - 5); },
            [](DulmObject *o, Rng &r) { set_list(o, r, dulm_choice_set_options); },
            [](DulmObject *o, Rng &r) { dulm_choice_set_colors(o, 1, 2, 3, uint8_t(r()), 5, 6, 7, 8, 9, 10, 11, 12); },
            [](DulmObject *o, Rng &) { dulm_choice_reset(o); }};
        t["InputBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_input_set_text(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_input_set_placeholder(o, r() % 2 ? nullptr : kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_input_set_border(o, int(r() % 2), 200, 10, 10); },
            [](DulmObject *o, Rng &) { dulm_input_reset(o); },
            [](DulmObject *o, Rng &) { dulm_input_clear_submitted(o); }};
        t["TextAreaBuilder"] = {
            [this](DulmObject *o, Rng &r) { dulm_textarea_set_text(o, doc_->edit(r).c_str()); },
            [](DulmObject *o, Rng &r) { dulm_textarea_set_placeholder(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_textarea_set_readonly(o, int(r() % 2)); },
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, kWords[below(r, 10)]); }};
        t["CanvasBuilder"] = {canvas_op, canvas_op, canvas_op};
        t["ButtonBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_button_textarea_set_text(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_button_set_border(o, int(r() % 2), 1, 2, 3); },
            [](DulmObject *o, Rng &) { dulm_button_reset(o); }};
        t["CheckboxBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &) { dulm_checkbox_toggle(o); },
            [](DulmObject *o, Rng &r) { dulm_checkbox_set_disabled(o, int(r() % 2)); }};
        t["BoxBuilder"] = t["BadgeBuilder"] = t["TagBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_badge_box_tag_set_text(o, kWords[below(r, 10)]); }};
        t["StatusBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_status_set_text(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_status_set_level(o, below(r, 4)); }};
        // Values run from 0 to 1.19, so some lie above a full bar.
        t["ProgressBarBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_progressbar_set_value(o, float(below(r, 120)) / 100); }};
        t["DividerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_divider_set_orientation(o, below(r, 2)); }};
        t["RowBuilder"] = t["ColumnBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_stack_set_gap(o, below(r, 3)); },
            [](DulmObject *o, Rng &r) { dulm_stack_set_bg(o, 9, below(r, 200), 9); }};
        t["GridBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_grid_set_gaps(o, below(r, 3), below(r, 3)); }};
        t["SplitPaneBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_split_ratio(o, float(below(r, 100)) / 100); },
            [](DulmObject *o, Rng &r) { dulm_splitpane_set_orientation(o, below(r, 2)); }};
        t["ScrollContainerBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_offset(o, below(r, 6), below(r, 10)); },
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_content_size(o, 20 + below(r, 60), 10 + below(r, 40)); },
            [](DulmObject *o, Rng &r) { dulm_scroll_container_set_title(o, kWords[below(r, 10)]); }};
        // Besides text and size, a dialog is switched on and off, which shows and hides whatever
        // its place covers without any change to the other objects.
        t["DialogBuilder"] = {
            [](DulmObject *o, Rng &r) { dulm_checkbox_dialog_set_text(o, kWords[below(r, 10)]); },
            [](DulmObject *o, Rng &r) { dulm_dialog_set_body_size(o, 10 + below(r, 40), 3 + below(r, 12)); },
            [](DulmObject *o, Rng &r) {
                if (r() % 2) dulm_dialog_activate("main", o);
                else dulm_dialog_deactivate("main", o);
            }};
        return t;
    }

    void push_key(Rng &rng) {
        static const int codes[] = {dulm::kKeyUp,       dulm::kKeyDown,   dulm::kKeyLeft,
                                    dulm::kKeyRight,    dulm::kKeyHome,   dulm::kKeyEnd,
                                    dulm::kKeyPageUp,   dulm::kKeyPageDown, dulm::kKeyEnter,
                                    dulm::kKeyBackspace, dulm::kKeyDelete, dulm::kKeySpace};
        // Among these are a combining mark and a single regional indicator, which can join with
        // the character before them, so that an insertion may change a neighbouring cell too.
        static const char *typed[] = {"a", "Z", "\xe5\xad\x97", "\xcc\x81", " ", "\xf0\x9f\x87\xa9"};
        // The input lock is held while the event is queued and released before the frame runs.
        dulm::InputLockGuard g;
        if (rng() % 3 == 0) {
            const char *t = typed[below(rng, int(std::size(typed)))];
            // The key code is the first byte of the text, taken as unsigned so that a byte such as
            // 0xe5 gives 229 and not a negative code.
            dulm_input_push_key(int(static_cast<unsigned char>(t[0])), t);
        } else {
            dulm_input_push_key(codes[below(rng, int(std::size(codes)))], "");
        }
    }

    void push_mouse(Rng &rng) {
        // Three of the nine entries are moves, so a third of the events only change the hover.
        static const int kinds[] = {DULM_MOUSE_MOVE, DULM_MOUSE_MOVE,  DULM_MOUSE_MOVE,
                                    DULM_MOUSE_PRESS, DULM_MOUSE_RELEASE, DULM_MOUSE_DRAG,
                                    DULM_MOUSE_DOUBLE_CLICK, DULM_MOUSE_WHEEL_FORWARD,
                                    DULM_MOUSE_WHEEL_BACK};
        dulm::InputLockGuard g;
        // Columns 1 to 80 and rows 1 to 24 count from 1. The range stays the same after the window
        // is resized, so a pointer may then lie outside the screen.
        dulm_input_push_mouse(kinds[below(rng, int(std::size(kinds)))], 0, 0,
                              1 + below(rng, 80), 1 + below(rng, 24));
    }

    // Draws one of 20 cases, makes its change and ends with exactly one frame. Five cases are
    // setters, three keys and three mouse events; five do nothing. Since a further setter follows
    // in one step out of four, about 19 in 100 frames see no change from here.
    void step(Rng &rng) override {
        switch (below(rng, 20)) {
        case 0: case 1: case 2: case 3: case 4: set_random(rng); break;
        case 5: case 6: case 7: push_key(rng); break;
        case 8: case 9: case 10: push_mouse(rng); break;
        // Half of the focus changes go to a widget that keys can move or edit; otherwise many of
        // the queued keys would have no effect.
        case 11: dulm_scene_set_focus("main", rng() % 2 ? pick(rng) : pick_editor(rng)); break;
        case 12: {
            const std::vector<uint8_t> s = records_->stream(rng, 1 + below(rng, 2));
            dulm_execute_command_buffer(s.data(), s.size());
            break;
        }
        case 13:
            // A quarter of these steps resize the window to between 40 x 10 and 99 x 29; the rest
            // give one object a new place and size.
            if (rng() % 4 == 0) fake_console_.set_window(40 + below(rng, 60), 10 + below(rng, 20));
            else place(pick(rng), rng);
            break;
        case 14: fill(pick(rng), rng); break;
        default: break;  // an idle frame, or one with several changes
        }
        if (rng() % 4 == 0) set_random(rng);
        frame();
    }

    void frame() {
        dulm_main_loop();
        // The output is taken out after each frame, so an entry holds the bytes of its own frame
        // alone.
        std::string t = fake_console_.take_output();
        t += stats_line();
        const DulmFinalBuffer *f = &dulm::compositor().final;
        // The screen is hashed without the quantised colours, because the frame that compares
        // fewer rows also quantises fewer cells while showing the same picture.
        t += "|screen " + std::to_string(cells_hash(f->cells, int64_t(f->width) * f->height, true));
        t += buffers_line();
        trace_.push_back(std::move(t));
    }

    std::unique_ptr<Document> doc_;
    // A uid stays in its list even when its object has gone, which is why the users of object()
    // check for null.
    std::map<std::string, std::vector<int>> by_builder_;
};

TEST_F(BuilderRows, RandomSessionsMatchFramesThatPaintAndCompareEveryRow) {
    const int seeds = env_count("DULM_BUILDER_ROWS_SEEDS", 16);
    const int steps = env_count("DULM_BUILDER_ROWS_STEPS", 300);
    // The counters run on across sessions and tests, so their starting values are kept and only
    // the differences are judged.
    const uint64_t painted = dulm::partial_paint_count();
    const uint64_t installs = dulm::change_path_counts().in_place_installs;
    const unsigned first = unsigned(env_count("DULM_BUILDER_ROWS_FIRST", 1));
    for (unsigned seed = first; seed < first + unsigned(seeds); ++seed) {
        const std::vector<std::string> partial = session(seed, true, steps);
        // Taken between the two runs: whatever the count gains after this point would come from
        // the reference run.
        const uint64_t partial_paints = dulm::partial_paint_count();
        const std::vector<std::string> whole = session(seed, false, steps);
        // The reference paints every row: it repaints no span alone.
        ASSERT_EQ(dulm::partial_paint_count(), partial_paints);
        // The lengths must agree before the loop indexes both traces.
        ASSERT_EQ(partial.size(), whole.size());
        for (size_t i = 0; i < partial.size(); ++i) {
            const std::string &a = partial[i], &b = whole[i];
            // Gives the first byte that differs. The four-iterator form stops at the end of the
            // shorter text, so a text that is a prefix of the other is handled as well.
            const size_t at = size_t(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
            // Prints the failing frame and up to three before it; raising the index to at least 3
            // before subtracting keeps the unsigned value from wrapping in the first frames.
            if (a != b && std::getenv("DULM_BUILDER_ROWS_TRACE"))
                for (size_t k = std::max<size_t>(i, 3) - 3; k <= i; ++k)
                    std::printf("%zu\n%s\n%s\n", k, partial[k].c_str(), whole[k].c_str());
            // The message shows 200 bytes starting 60 before the difference: from byte 40 when it
            // is at 100, from the start when it is at 30.
            ASSERT_EQ(a, b) << "seed " << seed << ", frame " << i << ", from byte " << at << ":\n"
                            << a.substr(at > 60 ? at - 60 : 0, 200) << "\n"
                            << b.substr(at > 60 ? at - 60 : 0, 200);
        }
    }
    // The builders repainted spans alone, and the frames compared only those rows.
    EXPECT_GT(dulm::partial_paint_count() - painted, uint64_t(seeds) * 20);
    // Equal traces alone would also result if the partial path were never taken, so a minimum of
    // work is required: with 16 seeds, more than 320 partial paints and 800 installs in place. The
    // limits grow with the seeds but not with the steps.
    EXPECT_GT(dulm::change_path_counts().in_place_installs - installs, uint64_t(seeds) * 50);
}

}  // namespace

namespace {

// One change of a painted object and the rows its next draw must repaint alone and note.
struct RowsCase {
    const char *builder;
    int w, h;
    // The setup runs before the first frame and is painted in full; the change runs after it and
    // is the one whose rows are checked.
    std::function<void(DulmObject *)> setup, change;
    // The first row is included and the last is not: 4 and 6 mean rows 4 and 5.
    int y0, y1;  // the rows noted
};

// Hands the key straight to the builder's input handler as if the object were active and focused,
// without the input queue or a frame, so the repaint can be observed on its own. The mouse record
// carries no event.
void press_key(DulmObject *o, int32_t code, const char *text) {
    DulmKeyEvent key{};
    key.code = code;
    key.has_event = 1;
    std::snprintf(key.text, sizeof key.text, "%s", text);
    DulmMouseEvent mouse{};
    DulmInputEvent ev{};
    ev.keyboard = &key;
    ev.mouse = &mouse;
    o->builder->desc->handle_input(o, 1, 1, &ev);
}

class BuilderNotes : public MainSceneTest {};

TEST_F(BuilderNotes, AChangeRepaintsAndNotesOnlyTheRowsItTouched) {
    const char *eight = "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7";
    static const char *options[] = {"a", "b", "c", "d", "e"};
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("item " + std::to_string(i));
    // The pointers are collected only after all names are in place, since a growing vector could
    // move the strings.
    std::vector<const char *> items;
    for (const std::string &n : names) items.push_back(n.c_str());
    // Rows count from the top of the widget. Moving the list selection from 3 to 4 touches rows 4
    // and 5, as item 0 is drawn on row 1. Inserting a text line at 3 shifts all lines below, hence
    // 3 to 9 for nine lines. At width 4, "abcdefgh" wraps onto rows 0 and 1, and a change of its
    // last letter touches row 1 alone. Changing the choice from the first option to the third
    // gives one span from 0 to 3, which includes the untouched row between.
    const RowsCase cases[] = {
        {"ListViewBuilder", 30, 12,
         [&](DulmObject *o) {
             dulm_listview_set_items(o, items.data(), int(items.size()));
             dulm_listview_set_selected(o, 3);
         },
         [](DulmObject *o) { dulm_listview_set_selected(o, 4); }, 4, 6},
        {"TextBuilder", 20, 10, [&](DulmObject *o) { dulm_text_set_text(o, eight); },
         [](DulmObject *o) { dulm_text_set_text(o, "l0\nl1\nl2\nl3\nl4\nfive\nl6\nl7"); }, 5, 6},
        {"TextBuilder", 20, 10, [&](DulmObject *o) { dulm_text_set_text(o, eight); },
         [](DulmObject *o) { dulm_text_set_text(o, "l0\nl1\nl2\nnew\nl3\nl4\nl5\nl6\nl7"); }, 3, 9},
        {"TextBuilder", 4, 10, [&](DulmObject *o) { dulm_text_set_text(o, "abcdefgh\nij"); },
         [](DulmObject *o) { dulm_text_set_text(o, "abcdefgX\nij"); }, 1, 2},
        // A line with a combining mark: all its rows.
        {"TextBuilder", 4, 10, [&](DulmObject *o) { dulm_text_set_text(o, "ab\xcc\x81" "cdefgh"); },
         [](DulmObject *o) { dulm_text_set_text(o, "ab\xcc\x81" "cdefgX"); }, 0, 2},
        {"CanvasBuilder", 20, 10, [](DulmObject *) {},
         [](DulmObject *o) { dulm_canvas_set_pixel(o, 3, 7, 'x', 1, 2, 3, 4, 5, 6); }, 7, 8},
        {"ChoiceBuilder", 20, 8, [](DulmObject *o) { dulm_choice_set_options(o, options, 5); },
         [](DulmObject *o) { dulm_choice_set_selected(o, 2); }, 0, 3},
        {"MenuBuilder", 20, 9, [](DulmObject *o) { dulm_menu_set_items(o, options, 5); },
         [](DulmObject *o) { press_key(o, dulm::kKeyDown, ""); }, 2, 4},
        {"CheckboxBuilder", 20, 3, [](DulmObject *) {},
         [](DulmObject *o) { dulm_checkbox_toggle(o); }, 1, 2},
        {"InputBuilder", 30, 3, [](DulmObject *o) { dulm_input_set_text(o, "abc"); },
         [](DulmObject *o) { press_key(o, 'x', "x"); }, 1, 2},
        {"TextAreaBuilder", 30, 10, [](DulmObject *o) { dulm_textarea_set_text(o, "one\ntwo\nthree"); },
         [](DulmObject *o) { press_key(o, 'x', "x"); }, 3, 4},
        {"TextAreaBuilder", 30, 10, [](DulmObject *o) { dulm_textarea_set_text(o, "one\ntwo\nthree"); },
         [](DulmObject *o) { press_key(o, dulm::kKeyEnter, ""); }, 3, 9},
        {"TextAreaBuilder", 30, 10, [](DulmObject *o) { dulm_textarea_set_text(o, "one\ntwo\nthree"); },
         [](DulmObject *o) { press_key(o, dulm::kKeyUp, ""); }, 2, 4},
        {"BoxBuilder", 20, 5, [](DulmObject *) {},
         [](DulmObject *o) { dulm_badge_box_tag_set_text(o, "title"); }, 0, 1},
    };
    for (const RowsCase &c : cases) {
        SCOPED_TRACE(c.builder);
        const int uid = dulm_create_object("dulm", c.builder, "main", 0.5f, 0.5f, 0, 0);
        ASSERT_GT(uid, 0);
        // Fixes the size in cells, replacing the fractions given at creation, because the expected
        // rows depend on the exact width and height.
        dulm_set_buffer_layout_rect_by_uid(uid, 0, 0, c.w, c.h);
        DulmObject *o = dulm_get_object_addr_by_uid(uid);
        c.setup(o);
        // The first frame paints the whole object; without it the draw below would have no earlier
        // picture to keep and could not be partial.
        dulm_main_loop();
        DulmBuffer *b = dulm_scene_buffer(dulm_get_scene("main"), uid);
        ASSERT_NE(b, nullptr);
        c.change(o);
        const uint64_t painted = dulm::partial_paint_count();
        {
            // The draw is called outside the main loop, so the test takes the registry guard
            // itself for as long as it touches the buffer.
            dulm::RegistryGuard guard;
            // Clears the note left by earlier work, so that the bounds read below come from this
            // draw alone.
            dulm::extra(b).damage = DulmDamage{};
            ASSERT_NE(o->builder->desc->draw(o, b), nullptr);
        }
        // Exactly one partial paint: a full repaint would leave the count unchanged even if the
        // picture were right.
        EXPECT_EQ(dulm::partial_paint_count(), painted + 1);
        EXPECT_EQ(dulm::extra(b).damage.known, 1);
        EXPECT_EQ(dulm::damage_bounds(dulm::extra(b).damage).y0, c.y0);
        EXPECT_EQ(dulm::damage_bounds(dulm::extra(b).damage).y1, c.y1);
        // The object is removed and one more frame is run, so the next case starts without it in
        // the scene.
        dulm_free_object_ptr(o);
        dulm_main_loop();
    }
}

}  // namespace
