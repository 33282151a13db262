// A builder outside the standard set that scrolls its content from its per-frame call and
// reports nothing: the frames after it must show its children where the new offset puts
// them, even when all that is redrawn is another object somewhere else.
#include <gtest/gtest.h>

#include "repaint_picture.h"
#include "support/engine_fixture.h"

namespace {

// Plays a builder that moves its content without reporting it, and checks the partly redrawn
// picture against a full repaint. The test sets g_drift, the input callback spends it on one more
// row of offset in this state, and drifter_offset answers with the new value. Each step compares
// the picture of that frame with the one after a forced repaint, so the rows expected are not
// written down.
struct DrifterState {
    int offset = 0;
};

bool g_drift = false;  // the next per-frame call scrolls by one row

void *drifter_create(void *, DulmObject *) { return new DrifterState; }
void drifter_destroy(void *state) { delete static_cast<DrifterState *>(state); }

int drifter_handle_input(DulmObject *obj, uint8_t, uint8_t, DulmInputEvent *) {
    auto *s = static_cast<DrifterState *>(obj->state);
    if (s && g_drift) ++s->offset;
    // Cleared even when there is no state, so one set flag moves the content by one row at most,
    // however often the callback runs.
    g_drift = false;
    return 0;  // moved its content without a word
}

void drifter_offset(DulmObject *obj, int *x, int *y) {
    const auto *s = static_cast<const DrifterState *>(obj->state);
    if (x) *x = 0;
    if (y) *y = s ? s->offset : 0;
}

void drifter_insets(DulmObject *, int *l, int *t, int *r, int *b) {
    for (int *side : {l, t, r, b})
        if (side) *side = 0;
}

// The fill is the same at each offset, so only the children, green on these dots, can show a
// scroll that was missed.
DulmCell *drifter_draw(DulmObject *, DulmBuffer *buf) {
    if (!buf || buf->width <= 0 || buf->height <= 0) return nullptr;
    auto *cells = static_cast<DulmCell *>(
        dulm_calloc(size_t(buf->width) * size_t(buf->height), sizeof(DulmCell)));
    if (!cells) return nullptr;
    for (int i = 0; i < buf->width * buf->height; ++i)
        dulm_cell_init_char(&cells[i], '.', DulmRgb{90, 90, 90}, DulmRgb{0, 0, 60}, 1, 1);
    return cells;
}

class SilentScroll : public MainSceneTest {
protected:
    void SetUp() override {
        MainSceneTest::SetUp();
        // Static because registration gets its address: the descriptor outlives each test and is
        // built once, though SetUp registers it every time.
        static DulmBuilderDesc drifter = [] {
            DulmBuilderDesc d = make_test_descriptor("test", "Drifter");
            d.create = drifter_create;
            d.destroy = drifter_destroy;
            d.handle_input = drifter_handle_input;
            d.draw = drifter_draw;
            d.get_scroll_offset = drifter_offset;
            d.get_viewport_insets = drifter_insets;
            d.cells_ownership = 1;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&drifter), 0);
        g_drift = false;
    }

    int text(int x, int y, int w, const char *t, int parent) {
        const int uid = dulm_create_object("dulm", "TextBuilder", "main", 0, 0, 0, 0);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent("main", uid, parent), 0);
        }
        dulm_set_buffer_layout_rect_by_uid(uid, x, y, w, 1);
        dulm_text_set_text(dulm_get_object_addr_by_uid(uid), t);
        dulm_text_set_bg(dulm_get_object_addr_by_uid(uid), 0, 120, 0);
        return uid;
    }
};

TEST_F(SilentScroll, ChildrenFollowAnOffsetTheBuilderDidNotReport) {
    const int drifter = dulm_create_object("test", "Drifter", "main", 0, 0, 0, 0);
    ASSERT_GT(drifter, 0);
    dulm_set_buffer_layout_rect_by_uid(drifter, 0, 0, 40, 12);
    for (int k = 0; k < 10; ++k) text(2, 2 + k, 20, ("child " + std::to_string(k)).c_str(), drifter);
    // Starts at column 50, clear of the drifter's 40 columns, and has no parent, so changing its
    // text touches nothing the drifter covers.
    const int other = text(50, 0, 12, "other", -1);
    dulm_main_loop();
    dulm_main_loop();
    for (int step = 0; step < 4; ++step) {
        g_drift = true;
        dulm_text_set_text(dulm_get_object_addr_by_uid(other), ("other " + std::to_string(step)).c_str());
        dulm_main_loop();
        // Taken before the forced repaint, which would draw the children afresh and hide a stale
        // row.
        const Picture next = final_picture();
        force_full_repaint(nullptr);
        EXPECT_EQ(next, final_picture()) << "step " << step << "\n"
                                         << picture_difference(next, final_picture());
    }
}

}  // namespace
