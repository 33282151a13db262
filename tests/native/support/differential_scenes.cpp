// The scenes a differential session starts from: random records, families of containers,
// and the crowds, grids, logs and lists that some sessions ask for.
#include <string>
#include <vector>

#include "support/differential_session.h"

namespace dulm_test::differential {

void Session::create() {
    if (int made = records_->create(rng_, "main"); made > 0) uids_.push_back(made);
}

// A container of each kind that places its children, each with three Texts in it.
void Session::families() {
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
void Session::crowd() {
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

// A TextArea of a few thousand lines, for sessions that edit: an edit stands in the
// middle of a long text and the view shows a part of it.
void Session::long_text_area() {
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
void Session::pressables() {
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

// `grid_` one-row Texts in a screen-sized Grid of weighted columns and one-row rows, when
// the session asks for one: a resize by a column gives most of them the size they had.
void Session::grid() {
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
void Session::split_grids() {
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

// `log_rows_` one-row Texts in content cells of a screen-sized ScrollContainer without a
// frame, shown from the bottom, when the session asks for one; most set no colours.
void Session::growing_log() {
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
void Session::log_row(int y) {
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

// Two scroll containers of hundreds of Texts, nested scroll containers among the first's
// children, for sessions that scroll long lists.
void Session::lists() {
    lists_.clear();
    const int outer = list(-1, 0, 0, 0, 0, 60, 240, 360);
    for (int y : {40, 110, 180}) list(outer, pick(rng_, 30), y, 28, 9, 40, 60, 90);
    list(lists_.back(), 2, 30, 20, 6, 30, 24, 30);  // two levels down
    list(-1, 0, 0, 0, 0, 40, 150, 240);
}

// A scroll container with `kids` Texts, three to a row, at content cells of `parent` (a
// root placed at random when -1); one in five sets no background.
int Session::list(int parent, int x, int y, int w, int h, int cw, int ch, int kids) {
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

}  // namespace dulm_test::differential
