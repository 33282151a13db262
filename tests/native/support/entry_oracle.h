// What the Input and TextArea oracles share: their rules walk the text from byte 0 (or from
// the start of the line) for every measure, and their draws are held against the widget's
// cell by cell.
#ifndef DULM_TEST_ENTRY_ORACLE_H
#define DULM_TEST_ENTRY_ORACLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/text_edit.h"

// The grapheme boundary before `p`: a line feed stands alone; otherwise the graphemes of
// the line are walked from its start up to `p`.
inline int32_t oracle_prev_boundary(const std::string &text, int32_t p) {
    const char *t = text.c_str();
    const int32_t len = int32_t(text.size());
    if (p <= 0) return 0;
    const int32_t end = p < len ? p : len;
    if (t[end - 1] == '\n') return end - 1;
    int32_t at = end - 1;
    while (at > 0 && t[at - 1] != '\n') --at;
    int32_t last = at;
    while (at < end) {
        last = at;
        dulm::Glyph g = dulm::glyph_at(t, len, at);
        at += g.bytes > 0 ? g.bytes : 1;
    }
    return last;
}

// Where an insert leaves the cursor: the end of the grapheme that holds the inserted text's
// last byte, at `last`, walking from byte 0.
inline int32_t oracle_end_of_grapheme(const std::string &text, int32_t last) {
    const int32_t len = int32_t(text.size());
    int32_t at = 0;
    while (at <= last) {
        dulm::Glyph g = dulm::glyph_at(text.c_str(), len, at);
        at += g.bytes > 0 ? g.bytes : 1;
    }
    return at;
}

// The widget's cells against the oracle's: glyph text, continuation and colours.
inline void expect_oracle_cells(const DulmCell *got, const std::vector<DulmCell> &want, int width,
                                int height) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const DulmCell &a = got[y * width + x], &b = want[size_t(y) * width + x];
            ASSERT_EQ(std::string(dulm_cell_text(&a)), dulm_cell_text(&b)) << x << "," << y;
            ASSERT_EQ(dulm_cell_is_continuation(&a), dulm_cell_is_continuation(&b))
                << x << "," << y;
            ASSERT_TRUE(same_rgb(a.fg, b.fg) && same_rgb(a.bg, b.bg)) << x << "," << y;
        }
}

// The fixture of an oracle test: the widget under test at column 10, row 4 of the scene,
// its state's leading fields `Head`, and the count of draws held against the oracle's.
template <class Head>
class EntryOracleTest : public BuilderSceneTest {
protected:
    void place(int w, int h) {
        width = w;
        height = h;
        ASSERT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, 10, 4, w, h), DULM_OK);
        build();
    }
    Head &head() { return *static_cast<Head *>(obj->state); }
    // A change to the state behind the widget's back: its cells and its buffer are stale.
    void poked() {
        dulm::mark_changed(head().cs);
        dulm_buffer_mark_redraw_by_uid(uid);
    }

    int uid = 0;
    DulmObject *obj = nullptr;
    int width = 0, height = 0;
    int draws = 0;
};

#endif
