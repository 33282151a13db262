// The renderer's exception barriers: a row callback or a console that throws never lets the
// exception out; the frame counts as lost and the next render repaints everything.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"

namespace {

// A fake console whose writes throw while armed.
class ThrowingConsole : public dulm::FakeConsole {
public:
    // Off at first, so a test can draw a good frame before it arms the console.
    bool armed = false;
    int thrown = 0;
    bool write_output(const void *data, size_t len) override {
        if (armed) {
            // Counted before the throw, so a test sees how often a write was tried.
            ++thrown;
            throw std::runtime_error("console gone");
        }
        return FakeConsole::write_output(data, len);
    }
};

// The final buffer points into this object's own cells, so a copied Frame would still point at the
// source's cells, and resizing the vector would leave the pointer dangling.
struct Frame {
    std::vector<DulmCell> cells;
    DulmFinalBuffer fb{};
    Frame(int w, int h, char glyph) : cells(size_t(w) * h) {
        for (DulmCell &c : cells) dulm_cell_init_char(&c, glyph, {9, 9, 9}, {0, 0, 0}, 1, 1);
        fb.cells = cells.data();
        fb.width = w;
        fb.height = h;
    }
};

class RendererExceptionTest : public ::testing::Test {
protected:
    ThrowingConsole console;
    void SetUp() override {
        dulm::set_console(&console);
        console.set_tty(false, false);
        dulm::renderer_reset_state();
        const DulmRenderPolicy all = {1, 0, 1, 1, 1, 1, 1};
        dulm_renderer_set_policy(&all);
    }
    void TearDown() override {
        dulm::renderer_reset_state();
        // The console is a member of the fixture and dies with it, so the renderer must let go of
        // the pointer here.
        dulm::set_console(nullptr);
    }
    DulmRendererStats stats() {
        DulmRendererStats s{};
        dulm_renderer_get_last_stats(&s);
        return s;
    }
    // Renders the same frame again without a change: only an invalidation redraws it.
    void expect_full_repaint(Frame &f) {
        // Drops earlier output, so the text found below can only come from this repaint.
        console.take_output();
        EXPECT_EQ(dulm_render_streaming(&f.fb, nullptr, nullptr), &f.fb);
        EXPECT_EQ(stats().invalidated, 1);
        EXPECT_EQ(stats().full_redraw, 1);
        // Needs a frame of 'a' at least four columns wide; its cells share one style, so they come
        // out side by side.
        EXPECT_NE(console.take_output().find("aaaa"), std::string::npos);
        // One successful render uses up the invalidation, so this one finds no changed row.
        EXPECT_EQ(dulm_render_streaming(&f.fb, nullptr, nullptr), &f.fb);  // settled
        EXPECT_EQ(stats().invalidated, 0);
        EXPECT_EQ(stats().rows_changed, 0);
    }
};

void throw_at_row_one(DulmFinalBuffer *, int row, void *user) {
    // Counts before throwing: rows 0 and 1 make 2, and row 2 is not reached.
    ++*static_cast<int *>(user);
    if (row == 1) throw std::runtime_error("row callback");
}

TEST_F(RendererExceptionTest, AThrowingRowCallbackLosesTheFrame) {
    Frame f(4, 3, 'a');
    ASSERT_EQ(dulm_render_streaming(&f.fb, nullptr, nullptr), &f.fb);
    int calls = 0;
    EXPECT_EQ(dulm_render_streaming(&f.fb, throw_at_row_one, &calls), nullptr);
    EXPECT_EQ(calls, 2);
    expect_full_repaint(f);
}

TEST_F(RendererExceptionTest, AThrowingConsoleWriteLosesTheFrame) {
    Frame f(4, 3, 'a');
    ASSERT_EQ(dulm_render_streaming(&f.fb, nullptr, nullptr), &f.fb);
    // Makes the unchanged frame send all its cells, so a whole picture is lost and not just the
    // framing.
    f.fb.full_redraw = 1;
    console.armed = true;
    // Unlike a throwing callback, a failed write still returns the buffer; the loss shows in the
    // byte counts of zero.
    EXPECT_EQ(dulm_render_streaming(&f.fb, nullptr, nullptr), &f.fb);
    console.armed = false;
    EXPECT_EQ(console.thrown, 1);
    EXPECT_EQ(stats().bytes_written, 0u);
    EXPECT_EQ(dulm_renderer_get_last_frame_bytes(), 0u);
    expect_full_repaint(f);
}

}  // namespace
