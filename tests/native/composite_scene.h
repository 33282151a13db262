// A small scene builder for the compositor and hit map tests: buffers with hand-made cells,
// placed directly (no content pass), and a scrollable builder whose offsets and insets the
// test sets per object.
#ifndef DULM_TEST_COMPOSITE_SCENE_H
#define DULM_TEST_COMPOSITE_SCENE_H

#include <map>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "support/engine_fixture.h"

struct ScrollSetup {
    int x = 0, y = 0;              // scroll offset
    int left = 1, top = 1, right = 1, bottom = 1;
    bool write_insets = true;      // false: the builder leaves the insets unwritten
};

inline std::map<int, ScrollSetup> &scroll_setups() {
    static std::map<int, ScrollSetup> setups;
    return setups;
}

inline void test_scroll_offset(DulmObject *obj, int *x, int *y) {
    const ScrollSetup &s = scroll_setups()[obj->uid];
    *x = s.x;
    *y = s.y;
}

inline void test_viewport_insets(DulmObject *obj, int *l, int *t, int *r, int *b) {
    const ScrollSetup &s = scroll_setups()[obj->uid];
    if (!s.write_insets) return;
    if (l) *l = s.left;
    if (t) *t = s.top;
    if (r) *r = s.right;
    if (b) *b = s.bottom;
}

constexpr DulmRgb kRed = {200, 0, 0};
constexpr DulmRgb kGreen = {0, 180, 0};
constexpr DulmRgb kBlue = {0, 0, 210};
constexpr DulmRgb kWhiteRgb = {255, 255, 255};
constexpr DulmRgb kBlackRgb = {0, 0, 0};

// A cell with a one-byte or UTF-8 glyph ("" for the empty text) and the given colours.
inline DulmCell make_cell(const char *text, DulmRgb fg, DulmRgb bg, int fg_set, int bg_set) {
    DulmCell c{};
    if (text[0]) dulm_cell_set_utf8(&c, text, (int)strlen(text));
    c.fg = fg;
    c.bg = bg;
    c.custom_fg = (uint8_t)(fg_set != 0);
    c.custom_bg = (uint8_t)(bg_set != 0);
    return c;
}

// The compositor's blank cell, with the quantised colours it carries.
inline const DulmCell kBlank = [] {
    DulmCell c = make_cell(" ", kWhiteRgb, kBlackRgb, 1, 1);
    c.q_fg = kWhiteRgb;
    c.q_bg = kBlackRgb;
    c.q_cached = 1;
    return c;
}();

inline DulmCell continuation_of(const DulmCell &lead) {
    DulmCell c = lead;
    dulm_cell_init_continuation(&c);
    return c;
}

inline bool same_cell(const DulmCell &a, const DulmCell &b) {
    auto rgb = [](DulmRgb x, DulmRgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; };
    return a.sym == b.sym && a.sym_len == b.sym_len && a.width == b.width &&
           a.flags == b.flags && rgb(a.fg, b.fg) && rgb(a.bg, b.bg) &&
           a.custom_bg == b.custom_bg && a.custom_fg == b.custom_fg && a.bold == b.bold &&
           a.underline == b.underline && a.italic == b.italic && a.dim == b.dim &&
           rgb(a.q_fg, b.q_fg) && rgb(a.q_bg, b.q_bg) && a.q_cached == b.q_cached;
}

inline std::string cell_text(const DulmCell &c) {
    return std::string(dulm_cell_text(&c), (size_t)dulm_cell_text_len(&c));
}

class CompositeSceneTest : public EngineTest {
protected:
    DulmScene *scene = nullptr;

    void SetUp() override {
        EngineTest::SetUp();
        scroll_setups().clear();
        // The registry keeps the descriptor's address.
        static DulmBuilderDesc plain = make_test_descriptor("t", "plain");
        static DulmBuilderDesc scroll = [] {
            DulmBuilderDesc d = make_test_descriptor("t", "scroll");
            d.get_scroll_offset = test_scroll_offset;
            d.get_viewport_insets = test_viewport_insets;
            return d;
        }();
        ASSERT_EQ(dulm_register_builder(&plain), 0);
        ASSERT_EQ(dulm_register_builder(&scroll), 0);
        ASSERT_EQ(dulm_init_scene("s"), 0);
        scene = dulm_get_scene("s");
        ASSERT_NE(scene, nullptr);
        set_terminal(20, 11);
    }

    static void set_terminal(int w, int h) {
        dulm_registry.term_width = w;
        dulm_registry.term_height = h;
    }

    // A buffer at (x, y) of w x h cells, all `fill`; returns its uid.
    int add(int x, int y, int w, int h, const DulmCell &fill, int parent = -1, int z = 0,
            bool scrollable = false, const char *scene_name = "s") {
        int uid = dulm_object_create_ex("t", scrollable ? "scroll" : "plain", scene_name, 0, 0,
                                        0, 0, 0);
        EXPECT_GT(uid, 0);
        if (parent > 0) {
            EXPECT_EQ(dulm_set_buffer_parent(scene_name, uid, parent), 0);
        }
        if (z != 0) {
            EXPECT_EQ(dulm_set_buffer_z_index(scene_name, uid, z), 0);
        }
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        b->margin_left = x;
        b->margin_top = y;
        set_cells(uid, w, h, std::vector<DulmCell>((size_t)(w * h), fill));
        return uid;
    }

    // Replaces a buffer's cells (and size) with a copy of `cells`.
    static void set_cells(int uid, int w, int h, const std::vector<DulmCell> &cells) {
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        dulm_buffer_drop_cells(b);
        b->width = w;
        b->height = h;
        if (cells.empty()) return;
        b->pixels = dulm_cell_array_alloc(int64_t(cells.size()));
        memcpy(b->pixels, cells.data(), cells.size() * sizeof(DulmCell));
        b->pixels_owned = 1;
        dulm::extra(b).pixel_count = (int64_t)cells.size();
    }

    static DulmCell &cell_of(int uid, int x, int y) {
        DulmBuffer *b = dulm_find_buffer_by_uid(uid);
        return b->pixels[y * b->width + x];
    }

    static const DulmCell &screen(const DulmFinalBuffer *f, int x, int y) {
        return f->cells[y * f->width + x];
    }

    // The screen as text, one string per row (continuations add nothing).
    static std::vector<std::string> rows(const DulmFinalBuffer *f) {
        std::vector<std::string> out;
        for (int y = 0; y < f->height; ++y) {
            std::string row;
            for (int x = 0; x < f->width; ++x) row += cell_text(screen(f, x, y));
            out.push_back(row);
        }
        return out;
    }
};

#endif
