// ScrollContainer: the frame and title, the offset clamped at each draw, scrolling by keys,
// wheels and drags (saturating near the limits), the builder test of its getters, and its
// children shifted and clipped on screen.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"

namespace {

using Offset = std::pair<int, int>;

// Pairs the two getters so that a test compares both axes at once and a scroll along one axis also
// proves the other unmoved.
Offset offset(DulmObject *obj) {
    return {dulm_scroll_container_get_offset_x(obj), dulm_scroll_container_get_offset_y(obj)};
}

// A container of 40 x 12 cells at the top-left of an 80 x 24 screen.
class ScrollContainerTest : public CaptureSceneTest {
protected:
    void SetUp() override {
        CaptureSceneTest::SetUp();
        // The height has to be set before the container is built: half of 80 columns and half of
        // 24 rows give the 40 x 12 cells that the numbers in these tests rest on.
        dulm_registry.term_height = 24;
        uid = make("ScrollContainerBuilder", 0.5f, 0.5f);
        obj = handle(uid);
        ASSERT_NE(obj, nullptr);
        build();
    }
    // Calls the builder's handler directly, without the engine's dispatch, so the test decides the
    // focus by argument. The result is 1 when the handler asks for a redraw.
    int input(DulmInputEvent *ev, uint8_t focused = 1) {
        return dulm_scroll_container_builder()->handle_input(obj, 1, focused, ev);
    }
    // Events sent through input() bypass the engine, so nobody acts on the handler's wish for a
    // redraw; the mark is set here before building. Setters that mark the buffer themselves need
    // build() alone.
    void redraw() {
        dulm_buffer_mark_redraw_by_uid(uid);
        build();
    }
    // Composites the whole scene, so children appear as clipped on screen, and keeps the 40
    // columns the container covers. The cut counts bytes, which equals columns while the texts are
    // ASCII.
    std::string screen_row(int y) {
        DulmFinalBuffer *f = dulm_composite_scene(dulm_get_scene("main"));
        return row_text(f->cells, f->width, y).substr(0, 40);
    }

    int uid = -1;
    DulmObject *obj = nullptr;
    InputFixture in;
};

TEST_F(ScrollContainerTest, TheOffsetIsClampedAtEachDraw) {
    EXPECT_EQ(dulm_scroll_container_set_offset(obj, -5, 500), DULM_OK);
    EXPECT_EQ(offset(obj), (Offset{-5, 500}));  // stored as given
    redraw();
    // The largest offset is content minus viewport: 240 - 38 = 202 across and 120 - 10 = 110 down.
    // So -5 rises to 0 and 500 falls to 110, and this happens in the draw, not in the setter.
    EXPECT_EQ(offset(obj), (Offset{0, 110}));  // viewport 38 x 10
    // End moves the horizontal offset alone; its value is read after a draw, which settles it at
    // 202. Home returns both axes to 0 and needs no draw.
    input(in.press_key(dulm::kKeyEnd));
    redraw();
    EXPECT_EQ(offset(obj), (Offset{202, 110}));
    input(in.press_key(dulm::kKeyHome));
    EXPECT_EQ(offset(obj), (Offset{0, 0}));
    // A size below one cell is raised to 1, so the content keeps at least one row.
    ASSERT_EQ(dulm_scroll_container_set_content_size(obj, 10, -5), DULM_OK);  // 10 x 1
    EXPECT_EQ(dulm_scroll_container_get_content_height(obj), 1);
    dulm_scroll_container_set_offset(obj, 7, 7);
    redraw();
    EXPECT_EQ(offset(obj), (Offset{0, 0}));  // content smaller than the viewport
}

TEST_F(ScrollContainerTest, KeysScrollWhenFocused) {
    const struct {
        int code;
        Offset after;
    } keys[] = {
        {dulm::kKeyRight, {12, 10}}, {'l', {12, 10}}, {dulm::kKeyLeft, {8, 10}},
        {'h', {8, 10}},              {'%', {8, 10}},  {dulm::kKeyDown, {10, 11}},
        {'j', {10, 11}},             {dulm::kKeyUp, {10, 9}}, {'k', {10, 9}},
    };
    // The offset goes back to (10, 10) before each key, so a row shows one step: 2 cells across, 1
    // cell down or up.
    for (const auto &k : keys) {
        SCOPED_TRACE(k.code);
        dulm_scroll_container_set_offset(obj, 10, 10);
        DulmInputEvent *ev = in.press_key(k.code);
        EXPECT_EQ(input(ev), 1);
        EXPECT_EQ(ev->consumed_keyboard, 1);
        EXPECT_EQ(offset(obj), k.after);
    }
    dulm_scroll_container_set_offset(obj, 10, 10);
    DulmInputEvent *ev = in.press_key(dulm::kKeyDown);
    // Without the focus the key is left unconsumed for others, and so is an unbound key with the
    // focus. The offset check after both shows that neither scrolled.
    input(ev, 0);  // not focused
    EXPECT_EQ(ev->consumed_keyboard, 0);
    ev = in.press_key('x');
    input(ev);
    EXPECT_EQ(ev->consumed_keyboard, 0);
    EXPECT_EQ(offset(obj), (Offset{10, 10}));
}

TEST_F(ScrollContainerTest, WheelsAndDragsScrollWithoutTheFocus) {
    const struct {
        int kind;
        Offset after;
    } wheels[] = {{DULM_MOUSE_WHEEL_FORWARD, {10, 8}},
                  {DULM_MOUSE_WHEEL_BACK, {10, 12}},
                  {DULM_MOUSE_HWHEEL_LEFT, {7, 10}},
                  {DULM_MOUSE_HWHEEL_RIGHT, {13, 10}}};
    // The focus argument is 0 here, unlike for keys. One notch moves 2 rows or 3 columns.
    for (const auto &w : wheels) {
        dulm_scroll_container_set_offset(obj, 10, 10);
        DulmInputEvent *ev = in.mouse_event(w.kind, 5, 5);
        input(ev, 0);
        EXPECT_EQ(ev->consumed_mouse, 1);
        EXPECT_EQ(offset(obj), w.after);
    }
    dulm_scroll_container_set_offset(obj, 10, 10);
    // The press takes the mouse capture, so that the drag can go on outside the container until
    // the release gives it back.
    input(in.mouse_event(DULM_MOUSE_PRESS, 10, 5), 0);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), uid);
    // The pointer goes 4 columns right, so the offset falls from 10 to 6. Then it goes 2 rows up
    // and the vertical offset rises from 10 to 12.
    input(in.mouse_event(DULM_MOUSE_DRAG, 14, 5), 0);
    EXPECT_EQ(offset(obj), (Offset{6, 10}));  // the content follows the pointer
    input(in.mouse_event(DULM_MOUSE_DRAG, 14, 3), 0);
    EXPECT_EQ(offset(obj), (Offset{6, 12}));
    // The release is at a distant point, yet the offset stays at (6, 12): a release ends the drag
    // without scrolling to its own position.
    DulmInputEvent *ev = in.mouse_event(DULM_MOUSE_RELEASE, 30, 9);
    input(ev, 0);
    EXPECT_EQ(ev->consumed_mouse, 1);
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
    ev = in.mouse_event(DULM_MOUSE_DRAG, 1, 1);  // no drag in progress
    input(ev, 0);
    EXPECT_EQ(ev->consumed_mouse, 0);
    ev = in.mouse_event(DULM_MOUSE_DOUBLE_CLICK, 1, 1);
    input(ev, 0);
    EXPECT_EQ(ev->consumed_mouse, 0);
    EXPECT_EQ(offset(obj), (Offset{6, 12}));
}

// At an end of the range the draw shows, a wheel or key further out moves nothing and asks
// for no redraw (the draw would clamp it back and note a change of its own state); the same
// step away from the end, or from an offset stored outside the range, is taken. The event
// is still the container's. Viewport 38 x 10 of 240 x 120: the offsets reach 202 and 110.
TEST_F(ScrollContainerTest, AStepPastAnEndMovesNothingAndAsksNoRedraw) {
    const struct {
        const char *what;
        Offset from;
        bool wheel;
        int code;  // a mouse kind, or a key
        Offset after;
        int redraw;
    } steps[] = {
        {"the wheel at the bottom", {0, 110}, true, DULM_MOUSE_WHEEL_BACK, {0, 110}, 0},
        {"the wheel at the top", {30, 0}, true, DULM_MOUSE_WHEEL_FORWARD, {30, 0}, 0},
        {"left at the left end", {0, 50}, true, DULM_MOUSE_HWHEEL_LEFT, {0, 50}, 0},
        {"right at the right end", {202, 50}, true, DULM_MOUSE_HWHEEL_RIGHT, {202, 50}, 0},
        {"down by key at the bottom", {10, 110}, false, dulm::kKeyDown, {10, 110}, 0},
        {"up by key at the top", {10, 0}, false, dulm::kKeyUp, {10, 0}, 0},
        {"the wheel up from the bottom", {0, 110}, true, DULM_MOUSE_WHEEL_FORWARD, {0, 108}, 1},
        {"down by key near the bottom", {0, 109}, false, dulm::kKeyDown, {0, 110}, 1},
        {"the wheel beyond a stored offset", {0, 500}, true, DULM_MOUSE_WHEEL_BACK, {0, 502}, 1},
    };
    // From 109 the key reaches 110 and asks for a redraw; from 110 the same key changes nothing
    // and asks for none. The stored 500 goes to 502, since no draw has brought it into range.
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        dulm_scroll_container_set_offset(obj, st.from.first, st.from.second);
        // The row that starts at 500 must not be drawn first, because the draw would clamp it to
        // 110 and turn it into the plain case at the bottom.
        if (st.from.second <= 110) redraw();  // the draw has shown it
        // Setting the offset leaves a redraw pending that the next event reports. A mouse move
        // collects it, so the result checked below comes from the step alone.
        input(in.mouse_event(DULM_MOUSE_MOVE, 5, 5));  // takes the setter's mark
        DulmInputEvent *ev = st.wheel ? in.mouse_event(st.code, 5, 5) : in.press_key(st.code);
        EXPECT_EQ(input(ev), st.redraw);
        EXPECT_EQ(st.wheel ? ev->consumed_mouse : ev->consumed_keyboard, 1);
        EXPECT_EQ(offset(obj), st.after);
    }
}

TEST_F(ScrollContainerTest, ScrollingSaturatesAtTheIntegerLimits) {
    // Each start is one cell from a limit. A step right of 2 would overflow a plain int sum, which
    // is undefined in C++; the first step up lands on INT_MIN and the second has to stay there.
    dulm_scroll_container_set_offset(obj, INT_MAX - 1, INT_MIN + 1);
    input(in.press_key(dulm::kKeyRight));
    input(in.press_key(dulm::kKeyUp));
    input(in.press_key(dulm::kKeyUp));
    EXPECT_EQ(offset(obj), (Offset{INT_MAX, INT_MIN}));
    input(in.mouse_event(DULM_MOUSE_HWHEEL_RIGHT, 1, 1));
    input(in.mouse_event(DULM_MOUSE_WHEEL_FORWARD, 1, 1));
    EXPECT_EQ(offset(obj), (Offset{INT_MAX, INT_MIN}));
    // The drag spans the whole int range on both axes, so the pointer's distance itself does not
    // fit an int. Its direction pushes both offsets further out, where they must stay.
    input(in.mouse_event(DULM_MOUSE_PRESS, INT_MAX, INT_MIN));
    input(in.mouse_event(DULM_MOUSE_DRAG, INT_MIN, INT_MAX));
    EXPECT_EQ(offset(obj), (Offset{INT_MAX, INT_MIN}));
    // The draw then clamps the extremes like other offsets: INT_MAX to 202 and INT_MIN to 0.
    redraw();
    EXPECT_EQ(offset(obj), (Offset{202, 0}));
}

TEST_F(ScrollContainerTest, FrameTitleAndColours) {
    redraw();
    const DulmCell *c = buffer(uid)->pixels;
    EXPECT_EQ(row_text(c, 40, 0), "+-ScrollContainer----------------------+");
    EXPECT_EQ(row_text(c, 40, 5), "|" + std::string(38, ' ') + "|");
    EXPECT_EQ(row_text(c, 40, 11), "+" + std::string(38, '-') + "+");
    // Cells are stored row by row, so column x of row y is at x + 40 * y.
    EXPECT_TRUE(same_rgb(c[39 + 40 * 5].fg, {210, 220, 245}));   // the right edge
    EXPECT_TRUE(same_rgb(c[40 * 11 + 3].fg, {150, 160, 180}));   // the bottom row
    EXPECT_TRUE(same_rgb(c[40 * 5 + 3].bg, {18, 22, 32}));
    // The four triples are, in order, the colour of the frame's side, of its bottom row, the
    // background at the frame and the background inside it.
    ASSERT_EQ(dulm_scroll_container_set_colors(obj, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
              DULM_OK);
    build();  // the colour setter marks the redraw itself
    // The pointer is fetched again after each build, since a draw may leave the buffer with
    // another cell array.
    c = buffer(uid)->pixels;
    EXPECT_TRUE(same_rgb(c[40 * 11 + 3].fg, {4, 5, 6}));
    // The corner at column 39 lies on both the right edge and the bottom row, and takes the bottom
    // row's colour.
    EXPECT_TRUE(same_rgb(c[40 * 11 + 39].fg, {4, 5, 6}));
    EXPECT_TRUE(same_rgb(c[39 + 40 * 5].fg, {1, 2, 3}));
    EXPECT_TRUE(same_rgb(c[40 * 5 + 3].bg, {10, 11, 12}));
    EXPECT_TRUE(same_rgb(c[0].bg, {7, 8, 9}));
    ASSERT_EQ(dulm_scroll_container_set_title(obj, "Logs"), DULM_OK);
    redraw();
    EXPECT_EQ(row_text(buffer(uid)->pixels, 40, 0).substr(0, 8), "+-Logs--");

    ASSERT_EQ(dulm_scroll_container_set_frame(obj, 0), DULM_OK);
    // The nines would survive if the call left an inset unwritten, so a sum of 0 proves that all
    // four were set. Without the frame the viewport is the full 40 x 12.
    int insets[4] = {9, 9, 9, 9};
    ASSERT_EQ(dulm_scroll_container_get_viewport_insets(obj, &insets[0], &insets[1], &insets[2],
                                                        &insets[3]),
              0);
    EXPECT_EQ(insets[0] + insets[1] + insets[2] + insets[3], 0);
    build();
    EXPECT_EQ(row_text(buffer(uid)->pixels, 40, 0), std::string(40, ' '));
}

TEST_F(ScrollContainerTest, GettersTestTheBuilder) {
    DulmObject *text = handle(make("TextBuilder", 0.1f, 0.1f));
    // The sevens show whether a refused call touched its outputs. One variable can serve for two
    // insets because nothing is written.
    int x = 7, y = 7;
    EXPECT_EQ(dulm_scroll_container_is_viewport(obj), 1);
    EXPECT_EQ(dulm_scroll_container_is_viewport(text), 0);
    EXPECT_EQ(dulm_scroll_container_is_viewport(nullptr), 0);
    EXPECT_EQ(dulm_scroll_container_get_viewport_offset(text, &x, &y), -1);
    EXPECT_EQ(dulm_scroll_container_get_viewport_insets(text, &x, &y, &x, &y), -1);
    EXPECT_EQ(dulm_scroll_container_get_content_size(text, &x, &y), -1);
    EXPECT_EQ(x, 7);
    for (auto getter : {dulm_scroll_container_get_offset_x, dulm_scroll_container_get_offset_y,
                        dulm_scroll_container_get_content_width,
                        dulm_scroll_container_get_content_height}) {
        EXPECT_EQ(getter(text), -1);
        EXPECT_EQ(getter(nullptr), -1);
    }
    // An output that is not wanted may be null, and the other is still filled.
    EXPECT_EQ(dulm_scroll_container_get_viewport_offset(obj, nullptr, &y), 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(dulm_scroll_container_set_offset(nullptr, 1, 1), DULM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dulm_scroll_container_set_title(nullptr, "x"), DULM_ERR_INVALID_ARGUMENT);
}

TEST_F(ScrollContainerTest, ChildrenAreShiftedAndClippedToTheViewport) {
    // A 60-cell text at content cell (2, 1): inside the frame it starts at column 3 and is
    // cut at column 38, the last inside the frame.
    const int child =
        dulm_scroll_container_add_object_at("main", obj, "dulm", "TextBuilder", 2, 1, 60, 1);
    ASSERT_GT(child, 0);
    std::string text;
    // The letters run through the alphabet, so a text shifted by even one cell does not match what
    // is expected.
    for (int i = 0; i < 60; ++i) text += char('a' + i % 26);
    ASSERT_EQ(dulm_text_set_text(handle(child), text.c_str()), DULM_OK);
    build();
    // Of the 38 columns inside the frame, 2 lie before the child, which leaves room for 36 of its
    // 60 letters.
    EXPECT_EQ(screen_row(2), "|  " + text.substr(0, 36) + "|");
    dulm_scroll_container_set_offset(obj, 4, 1);
    build();
    // Scrolled by (4, 1), the child starts 2 cells left of the viewport and one row higher, so the
    // view opens at its third letter and fills all 38 columns.
    EXPECT_EQ(screen_row(1), "|" + text.substr(2, 38) + "|");
    EXPECT_EQ(screen_row(2), "|" + std::string(38, ' ') + "|");
}

TEST_F(ScrollContainerTest, ContentCellsBecomeExactFractions) {
    // The expected fractions are cells over the content size of 240 x 120: 48 / 240 = 0.2 wide and
    // 12 / 120 = 0.1 from the top. A width or height of 0 counts as one cell, as the second case
    // shows.
    struct Case {
        int x, y, w, h;
        float wm, hm, tm, lm;
    } cases[] = {{24, 12, 48, 24, 0.2f, 0.2f, 0.1f, 0.1f},
                 {10, 5, 0, 0, 1.0f / 240, 1.0f / 120, 5.0f / 120, 10.0f / 240}};
    for (const Case &c : cases) {
        const int child = dulm_scroll_container_add_object_at("main", obj, "dulm", "TextBuilder",
                                                              c.x, c.y, c.w, c.h);
        DulmObject o{};
        ASSERT_EQ(dulm_get_object_snapshot_by_uid(child, &o), 0);
        EXPECT_EQ(o.width_mod, c.wm);
        EXPECT_EQ(o.height_mod, c.hm);
        EXPECT_EQ(o.margin_top_mod, c.tm);
        EXPECT_EQ(o.margin_left_mod, c.lm);
    }
    // Every content cell lands exactly, where the plain quotient would fall one short.
    for (int x : {63, 1, 7, 29, 57, 100, 239, -63}) {
        SCOPED_TRACE(x);
        // The row is half the column, so both axes are tried. For -63 the division gives -31, and
        // margins of -62 and -30 are expected: cells left of and above the content's origin must
        // land exactly too.
        const int child = dulm_scroll_container_add_object_at("main", obj, "dulm", "TextBuilder",
                                                              x, x / 2, 1, 1);
        build();
        EXPECT_EQ(buffer(child)->margin_left, 1 + x);  // the frame's inset, then the cell
        EXPECT_EQ(buffer(child)->margin_top, 1 + x / 2);
    }
    // Another container counts as 1 x 1 cells.
    DulmObject *box = handle(make("BoxBuilder", 0.1f, 0.1f));
    // Dividing by 1 leaves the cell numbers as the fractions themselves: 5 wide and 3 from the
    // left.
    const int child = dulm_scroll_container_add_object_at("main", box, "dulm", "TextBuilder", 3,
                                                          2, 5, 4);
    DulmObject o{};
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(child, &o), 0);
    EXPECT_EQ(o.width_mod, 5.0f);
    EXPECT_EQ(o.margin_left_mod, 3.0f);
    EXPECT_EQ(dulm_scroll_container_add_object_at("main", nullptr, "dulm", "TextBuilder", 0, 0, 1,
                                                  1),
              DULM_ERR_INVALID_ARGUMENT);
}

TEST(ScrollContainerBuilderTest, WithoutStateItDrawsABlankArray) {
    // The zeroed object carries no state, which draw has to accept, returning a 3 x 2 array of
    // blanks with a white foreground.
    DulmObject stateless{};
    DulmBuffer buf{};
    buf.object = &stateless;
    buf.width = 3;
    buf.height = 2;
    DulmCell *cells = dulm_scroll_container_builder()->draw(&stateless, &buf);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(row_text(cells, 3, 1), "   ");
    EXPECT_TRUE(same_rgb(cells[0].fg, {255, 255, 255}));
    // The array from draw belongs to the caller, here the test, and goes back through the engine's
    // own allocator.
    dulm_free(cells);
}

}  // namespace
