// Pixel texts, patch records and native buffer handles.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "engine/pixels/pixels.h"

namespace {

// Checks how text and colours reach cells, directly or through 20-byte patch records, and how long
// a native buffer handle counts as live. record() lays out one record: the cell index in bytes 0
// to 3 in the machine's byte order, the text from byte 4, the foreground from 12, the background
// from 15 and the flags in 18. Text is cut to seven bytes, so byte 11 stays zero and ends the
// field. text() reads a cell back for comparison.
std::vector<unsigned char> record(uint32_t index, const char *sym, DulmRgb fg, DulmRgb bg,
                                  uint8_t flags) {
    std::vector<unsigned char> r(DULM_PATCH_RECORD_SIZE, 0);
    std::memcpy(r.data(), &index, 4);
    std::memcpy(r.data() + 4, sym, std::min<size_t>(std::strlen(sym), 7));
    r[12] = fg.r, r[13] = fg.g, r[14] = fg.b;
    r[15] = bg.r, r[16] = bg.g, r[17] = bg.b;
    r[18] = flags;
    return r;
}

std::string text(const DulmCell &c) {
    return std::string(dulm_cell_text(&c), size_t(dulm_cell_text_len(&c)));
}

TEST(PixelText, KeepsSevenBytesAndNoControlAfterTheFirstCodePoint) {
    struct Case {
        std::string in;
        std::string kept;
    };
    // Nine letters are cut to seven. In the fourth case the first code point takes two bytes and
    // the control after it ends the text, so two bytes stay. Empty input becomes a space.
    const Case cases[] = {
        {"A", "A"},
        {"abcdefghi", "abcdefg"},
        {"x\x1b[31m", "x"},
        {"\xc3\xa9\x07z", "\xc3\xa9"},
        {"a\x7f", "a"},
        {"", " "},
    };
    for (const Case &c : cases) {
        DulmCell cell{};
        dulm_cell_set_pixel_text(&cell, c.in.data(), int(c.in.size()));
        EXPECT_EQ(text(cell), c.kept) << c.in;
    }
    // A control as the first code point is the glyph's own: the renderer sends it as "?".
    EXPECT_EQ(dulm_pixel_text_len("\x1b[2J", 4), 4);
}

TEST(PatchApply, RecordsChangeExactlyTheirCells) {
    std::vector<DulmCell> cells(6);
    for (DulmCell &c : cells) dulm_cell_set_char(&c, '.');
    // A record has no field for bold, so this must survive the patch to the same cell.
    cells[1].bold = 1;
    std::vector<unsigned char> data;
    auto add = [&data](const std::vector<unsigned char> &r) {
        data.insert(data.end(), r.begin(), r.end());
    };
    // Flag 2 turns on the custom background alone, yet both colours are stored in the cell.
    add(record(1, "Q", {1, 2, 3}, {4, 5, 6}, 2));
    add(record(6, "X", {}, {}, 3));   // index width x height: skipped
    add(record(4, "", {}, {}, 0));    // a field that starts with NUL gives "?"
    add(record(5, "A", {}, {}, 1));
    add(record(5, "B", {7, 7, 7}, {}, 1));  // the last record for a cell wins
    // Five records go in and four count: index 6 lies past the 3 x 2 cells, while both records for
    // cell 5 are counted.
    EXPECT_EQ(dulm_patch_apply(cells.data(), 3, 2, data.data(), data.size() / 20), 4);
    EXPECT_EQ(text(cells[0]), ".");
    EXPECT_EQ(text(cells[1]), "Q");
    EXPECT_EQ(cells[1].custom_bg, 1);
    EXPECT_EQ(cells[1].custom_fg, 0);
    EXPECT_EQ(cells[1].bold, 1);
    EXPECT_EQ(cells[1].fg.g, 2);
    EXPECT_EQ(cells[1].bg.b, 6);
    EXPECT_EQ(text(cells[4]), "?");
    EXPECT_EQ(text(cells[5]), "B");
    EXPECT_EQ(cells[5].fg.r, 7);
    for (int i : {0, 2, 3}) EXPECT_EQ(text(cells[size_t(i)]), ".");
}

// Random patch bytes on a small array: every write stays inside it (sanitizer build) and
// every text is one the renderer can send without control bytes after its first glyph.
TEST(PatchApply, RandomRecordsStayInsideTheCells) {
    // The fixed seed repeats the same bytes on each run.
    std::mt19937 rng(7);
    std::vector<DulmCell> cells(12);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> data(20 * 8);
        for (unsigned char &b : data) b = static_cast<unsigned char>(rng());
        for (size_t k = 0; k < 8; ++k) data[k * 20] = static_cast<unsigned char>(rng() % 16);
        dulm_patch_apply(cells.data(), 4, 3, data.data(), 8);
        for (const DulmCell &c : cells) {
            const std::string t = text(c);
            uint32_t cp;
            int first = dulm_utf8_decode(t.data(), int(t.size()), &cp);
            // The first code point may itself be a control, so the check starts after it, or after
            // one byte if it does not decode.
            for (size_t i = size_t(first > 0 ? first : 1); i < t.size(); ++i)
                EXPECT_FALSE(static_cast<unsigned char>(t[i]) < 0x20 || t[i] == 0x7f);
        }
    }
}

class NativeBufferHandles : public EngineTest {};

TEST_F(NativeBufferHandles, LiveFromCreationToFree) {
    auto *cells = static_cast<DulmCell *>(dulm_calloc(4, sizeof(DulmCell)));
    // The handle takes over the cells, so the test later frees fb alone.
    DulmFinalBuffer *fb = dulm_native_buffer_new(cells, 2, 2, 1);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->cells, cells);
    EXPECT_EQ(fb->full_redraw, 1);
    EXPECT_TRUE(dulm_native_buffer_is_live(fb));
    // It has the right type but did not come from dulm_native_buffer_new, so it is not live and
    // freeing it is refused.
    DulmFinalBuffer wild{};
    EXPECT_FALSE(dulm_native_buffer_is_live(&wild));
    EXPECT_EQ(dulm_native_buffer_free(&wild), -1);
    EXPECT_EQ(dulm_native_buffer_free(nullptr), -1);
    EXPECT_EQ(dulm_native_buffer_free(fb), 0);
    EXPECT_FALSE(dulm_native_buffer_is_live(fb));
    EXPECT_EQ(dulm_native_buffer_free(fb), -1);  // freed once only
}

TEST_F(NativeBufferHandles, AFailedRecordLeavesTheCellsToTheCaller) {
    auto *cells = static_cast<DulmCell *>(dulm_calloc(1, sizeof(DulmCell)));
    // Armed after the cells are allocated, so the allocation that fails is the one for the
    // handle's record.
    dulm_alloc_fail_at(1);
    EXPECT_EQ(dulm_native_buffer_new(cells, 1, 1, 0), nullptr);
    dulm_alloc_fail_at(0);
    // No handle was made, so the cells still belong to the test.
    dulm_free(cells);
}

}  // namespace
