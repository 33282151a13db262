// A Text or a TextArea given its old text changed by an edit (the whole text set again, as a
// program holding a log does) shows exactly what a fresh one given the new text shows: every
// cell, in its text, width, flags, colours and style, and the TextArea's content size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "builder_harness.h"

namespace {

// Writes a cell's text, width, flags, colours and style out as one string, so that a mismatch
// prints readable values; a field left out of the format is never compared.
std::string cell_look(const DulmCell &c) {
    char look[96];
    // snprintf cuts the look to 95 characters and a NUL, so a field added here must still fit or
    // its differences go unseen.
    std::snprintf(look, sizeof look, "[%s w%d f%d %d,%d,%d/%d,%d,%d %d%d %d%d%d%d]", dulm_cell_text(&c),
                  c.width, c.flags, c.fg.r, c.fg.g, c.fg.b, c.bg.r, c.bg.g, c.bg.b, c.custom_fg,
                  c.custom_bg, c.bold, c.underline, c.italic, c.dim);
    return look;
}

// Null cells give an empty string and are never read. Each row ends in a line feed, so a failed
// comparison shows which row differs.
std::string picture(const DulmCell *cells, int w, int h) {
    std::string out;
    for (int y = 0; y < h && cells; ++y) {
        for (int x = 0; x < w; ++x) out += cell_look(cells[y * w + x]);
        out += "\n";
    }
    return out;
}

// Every descriptor but the Text one is taken for a TextArea, so another builder in the test's loop
// needs its own branch here.
int set_text(const DulmBuilderDesc *d, DulmObject *obj, const char *text) {
    return d == dulm_text_builder() ? dulm_text_set_text(obj, text) : dulm_textarea_set_text(obj, text);
}

std::string lines(int from, int to, const char *word = "line") {
    std::string t;
    for (int k = from; k < to; ++k) t += std::string(k > from ? "\n" : "") + word + " " + std::to_string(k);
    return t;
}

struct Edit {
    const char *what;
    std::string before, after;
};

// Some edits change cells before the first differing byte: text ending in a joiner (E2 80 8D)
// gains an emoji, which joins the glyph already there.
const Edit kEdits[] = {
    {"a line appended", lines(0, 30), lines(0, 31)},
    {"a line appended to a short text", "one", "one\ntwo"},
    {"a middle line changed", lines(0, 30), lines(0, 12) + "\nchanged\n" + lines(13, 30)},
    {"a shown line changed", lines(0, 4), "line 0\nline one\nline 2\nline 3"},
    {"lines removed from the end", lines(0, 30), lines(0, 20)},
    {"emptied", lines(0, 30), ""},
    {"the same text", lines(0, 30), lines(0, 30)},
    {"line ends in CRLF", "a\r\nb\r\nc", "a\r\nb\r\nc\r\nd"},
    {"wide glyphs appended", "\xE4\xB8\xAD\xE6\x96\x87\nx", "\xE4\xB8\xAD\xE6\x96\x87\nx\xE4\xB8\xAD"},
    {"a joiner completed across the edit", "ab\xF0\x9F\x91\xA9\xE2\x80\x8D",
     "ab\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
    {"a combining mark after the last glyph", "cafe", "cafe\xCC\x81"},
    {"a long line grown across a wrapped row", std::string(30, 'x'), std::string(30, 'x') + "yyyyyyyyyy"},
    {"a long line shrunk below a wrapped row", std::string(40, 'x') + "\nz", std::string(10, 'x') + "\nz"},
};

// Drawn at sizes that show all, part or the start of each text.
const int kSizes[][2] = {{16, 6}, {9, 3}, {40, 12}, {3, 2}};

TEST(TextFedEdits, AnEditedTextShowsWhatAFreshOneShows) {
    for (const DulmBuilderDesc *d : {dulm_text_builder(), dulm_textarea_builder()}) {
        for (const Edit &e : kEdits) {
            for (const auto &size : kSizes) {
                const int w = size[0], h = size[1];
                const std::string where = std::string(d->builder_name) + ", " + e.what + ", " +
                                          std::to_string(w) + "x" + std::to_string(h);
                LoneWidget fed(d, w, h);
                ASSERT_EQ(set_text(d, &fed.obj, e.before.c_str()), DULM_OK) << where;
                // This draw lays out and paints the old text, so the next set has earlier work to
                // start from; without it the edit would be tested on an undrawn widget.
                ASSERT_NE(fed.draw(), nullptr) << where;
                ASSERT_EQ(set_text(d, &fed.obj, e.after.c_str()), DULM_OK) << where;
                LoneWidget fresh(d, w, h);
                ASSERT_EQ(set_text(d, &fresh.obj, e.after.c_str()), DULM_OK) << where;
                EXPECT_EQ(picture(fed.draw(), w, h), picture(fresh.draw(), w, h)) << where;
                if (d->get_content_size) {
                    // The two pairs start unequal, so a call that writes nothing fails the
                    // comparison.
                    int fw = -1, fh = -1, nw = -2, nh = -2;
                    d->get_content_size(&fed.obj, &fw, &fh);
                    d->get_content_size(&fresh.obj, &nw, &nh);
                    EXPECT_EQ(fw, nw) << where;
                    EXPECT_EQ(fh, nh) << where;
                    EXPECT_STREQ(dulm_textarea_get_text(&fed.obj), e.after.c_str()) << where;
                }
            }
        }
    }
}

}  // namespace
