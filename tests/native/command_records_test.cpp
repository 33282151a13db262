// The records of the command stream, each applied through the engine and read back through
// its getters (or, for widgets, through what the builder draws), so that a wrong field order
// or offset shows; and the generic record readers with their bounds.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/stream/command_records.h"
#include "engine/core/string_table.h"
#include "stream_writer.h"
#include "support/engine_fixture.h"

namespace {

// Runs with the standard builders, one test builder reachable as "t:A", and the scene "main". The
// registry therefore starts each test with one scene, a number that the scene counts below build
// on.
class CommandRecordsTest : public EngineTest {
protected:
    // A string table outlives the stream that installed it. It is removed before and after each
    // test, because a leftover table would let ids resolve that the test expects to be out of
    // range.
    void SetUp() override {
        EngineTest::SetUp();
        remove_string_table();
        desc = make_test_descriptor("t", "A");
        ASSERT_EQ(dulm_register_builder(&desc), 0);
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
    }
    void TearDown() override {
        remove_string_table();
        EngineTest::TearDown();
    }

    // One record, run against a table of `strings` installed by the stream before.
    static int run(std::initializer_list<std::string> strings, uint8_t op, const Payload &p) {
        // The table goes in with a stream of its own, so the returned count covers the single
        // record under test. A skipped record is counted too: a result of 1 says that it was read,
        // not that it took effect, which is why the tests also check the state.
        Stream().strings(strings).execute();
        return Stream().record(op, p).execute();
    }
    // Creates a full-size object in "main" and returns its uid, which is positive on success.
    // Creation also moves the focus to the new object, and several tests depend on that.
    static int make(const char *ns, const char *name) {
        return dulm_create_object(ns, name, "main", 1.0f, 1.0f, 0.0f, 0.0f);
    }
    static DulmScene *main_scene() { return dulm_get_scene("main"); }
    // The registry lock covers the lookup alone. The returned pointer is used without it, so it
    // may be used only until the test frees the buffer or its scene.
    static DulmBuffer *buffer(int uid) {
        dulm::RegistryGuard guard;
        return dulm_find_buffer_by_uid(uid);
    }

    // Registration takes the address of this descriptor. As a member it lives through the test
    // body and TearDown, whatever the registry keeps of it.
    DulmBuilderDesc desc;
};

TEST_F(CommandRecordsTest, SceneRecords) {
    EXPECT_EQ(run({"other"}, DULM_CMD_SCENE_INIT, Payload().u32(0)), 1);
    DulmScene *other = dulm_get_scene("other");
    ASSERT_NE(other, nullptr);

    // The scene under test sits at id 1 and not 0, so a record that read its id wrongly as zero
    // would select "main" and fail. Selecting a scene also makes the previously active one
    // inactive.
    EXPECT_EQ(run({"main", "other"}, DULM_CMD_SCENE_SELECT, Payload().u32(1)), 1);
    EXPECT_EQ(other->active, 1);
    EXPECT_EQ(main_scene()->active, 0);

    // Transactions nest by counting: two begins give depth 2, and one commit takes it back to 1
    // without ending the outer transaction.
    EXPECT_EQ(run({"other"}, DULM_CMD_SCENE_TRANSACTION_BEGIN, Payload().u32(0)), 1);
    EXPECT_EQ(run({"other"}, DULM_CMD_SCENE_TRANSACTION_BEGIN, Payload().u32(0)), 1);
    EXPECT_EQ(other->transaction_depth, 2);
    EXPECT_EQ(run({"other"}, DULM_CMD_SCENE_TRANSACTION_COMMIT, Payload().u32(0)), 1);
    EXPECT_EQ(other->transaction_depth, 1);

    ASSERT_GT(make("t", "A"), 0);
    ASSERT_EQ(main_scene()->buffer_count, 1);
    EXPECT_EQ(run({"main"}, DULM_CMD_SCENE_CLEAR, Payload().u32(0)), 1);
    EXPECT_EQ(main_scene()->buffer_count, 0);

    EXPECT_EQ(run({"main", "other"}, DULM_CMD_SCENE_FREE, Payload().u32(1)), 1);
    EXPECT_EQ(dulm_get_scene("other"), nullptr);
    EXPECT_NE(dulm_get_scene("main"), nullptr);
}

TEST_F(CommandRecordsTest, FocusAndModalRecords) {
    // Each creation takes the focus, so after these three it rests on c, the last one made.
    const int a = make("t", "A"), b = make("t", "A"), c = make("t", "A");
    ASSERT_GT(a, 0);
    DulmScene *s = main_scene();
    ASSERT_EQ(s->current_focus, c);

    EXPECT_EQ(run({"main"}, DULM_CMD_SCENE_FOCUS_SET, Payload().u32(0).i32(a)), 1);
    EXPECT_EQ(s->current_focus, a);
    EXPECT_EQ(run({"main"}, DULM_CMD_SCENE_FOCUS_PREVIOUS, Payload().u32(0)), 1);
    EXPECT_EQ(s->current_focus, c);  // before the first comes the last

    // Activating the modal stores the current focus, c, and moves the focus to b. Deactivating
    // puts c back, so the two records must be tested as a pair and in this order.
    EXPECT_EQ(run({"main"}, DULM_CMD_SCENE_MODAL_ACTIVATE, Payload().u32(0).i32(b)), 1);
    EXPECT_EQ(s->modal_uid, b);
    EXPECT_EQ(s->current_focus, b);
    EXPECT_EQ(s->saved_focus, c);
    EXPECT_EQ(run({"main"}, DULM_CMD_SCENE_MODAL_DEACTIVATE, Payload().u32(0).i32(b)), 1);
    EXPECT_EQ(s->modal_uid, -1);
    EXPECT_EQ(s->current_focus, c);
}

TEST_F(CommandRecordsTest, ObjectCreateRecords) {
    // Four different powers of two: each is exact as a float, so the values can be compared with
    // plain equality, and any two fields that were swapped would show.
    const Payload fractions = Payload().f32(0.5f).f32(0.25f).f32(0.125f).f32(0.0625f);
    // The record does not hand back the uid of the object it creates. It is read from the
    // registry's counter beforehand, which works as long as nothing else creates an object in
    // between.
    const int first = dulm_registry.next_uid;
    EXPECT_EQ(run({"t:A", "main"}, DULM_CMD_OBJECT_CREATE, Payload().u32(0).u32(1).append(fractions)),
              1);
    DulmObject o{};
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(first, &o), 0);
    EXPECT_EQ(o.width_mod, 0.5f);
    EXPECT_EQ(o.height_mod, 0.25f);
    EXPECT_EQ(o.margin_top_mod, 0.125f);
    EXPECT_EQ(o.margin_left_mod, 0.0625f);
    EXPECT_EQ(main_scene()->current_focus, first);

    // The _EX record moves the focus only when asked.
    for (int set_focus : {0, 1}) {
        const int uid = dulm_registry.next_uid;
        const int before = main_scene()->current_focus;
        // The strings stand in the opposite order to the first record, so the ids are 1 and 0
        // here. Both records take the builder first and the scene second, and a reader with these
        // two swapped would fail one of them.
        EXPECT_EQ(run({"main", "t:A"}, DULM_CMD_OBJECT_CREATE_EX,
                      Payload().u32(1).u32(0).append(fractions).i32(set_focus)),
                  1);
        ASSERT_EQ(dulm_get_object_snapshot_by_uid(uid, &o), 0);
        EXPECT_EQ(o.margin_left_mod, 0.0625f);
        EXPECT_EQ(main_scene()->current_focus, set_focus ? uid : before);
    }

    // A builder string without a namespace names a standard builder.
    const int text = dulm_registry.next_uid;
    EXPECT_EQ(run({"TextBuilder", "main"}, DULM_CMD_OBJECT_CREATE,
                  Payload().u32(0).u32(1).append(fractions)),
              1);
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(text, &o), 0);
    EXPECT_STREQ(o.builder->namespace_name, "dulm");
    EXPECT_STREQ(o.builder->builder_name, "TextBuilder");

    // A leading or trailing colon keeps the whole string as the name: nothing is found.
    const int count = main_scene()->buffer_count;
    for (const char *key_text : {":A", "t:"})
        EXPECT_EQ(run({key_text, "main"}, DULM_CMD_OBJECT_CREATE, Payload().u32(0).u32(1).append(fractions)), 1);
    // The records were counted but made nothing, so the number of buffers is what proves the skip.
    EXPECT_EQ(main_scene()->buffer_count, count);

    // The split's copy failing skips the record (the table is installed beforehand).
    Stream().strings({"t:A", "main"}).execute();
    // The stream is built before the failure is armed, so that nothing but its execution runs
    // while the next allocation is set to fail.
    const Stream create = Stream().record(DULM_CMD_OBJECT_CREATE, Payload().u32(0).u32(1).append(fractions));
    dulm_alloc_fail_at(1);
    EXPECT_EQ(create.execute(), 1);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(main_scene()->buffer_count, count);
    // The very same stream succeeds once the failure is disarmed. This shows that the allocation,
    // and not the payload, was the reason for the skip.
    EXPECT_EQ(create.execute(), 1);
    EXPECT_EQ(main_scene()->buffer_count, count + 1);
}

TEST_F(CommandRecordsTest, BufferTreeRecords) {
    const int parent = make("t", "A"), child = make("t", "A");
    ASSERT_GT(child, 0);
    DulmBuffer *pb = buffer(parent), *cb = buffer(child);

    EXPECT_EQ(run({"main"}, DULM_CMD_BUFFER_SET_PARENT, Payload().u32(0).i32(child).i32(parent)), 1);
    EXPECT_EQ(dulm_get_buffer_parent("main", child), parent);
    EXPECT_EQ(run({"main"}, DULM_CMD_BUFFER_SET_Z_INDEX, Payload().u32(0).i32(child).i32(7)), 1);
    EXPECT_EQ(dulm_get_buffer_z_index("main", child), 7);

    // The flag is cleared by hand, since a flag still set from creation would hide a record that
    // does nothing. The generation must also move on by exactly one.
    pb->required_redraw = 0;
    const int generation = pb->redraw_generation;
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_MARK_REDRAW, Payload().i32(parent)), 1);
    EXPECT_EQ(pb->required_redraw, 1);
    EXPECT_EQ(pb->redraw_generation, generation + 1);

    // Any non-zero width serves here; zero is what the engine leaves behind to mark geometry as
    // stale. The first record zeroes the child and leaves the parent at 5, and the next one zeroes
    // the parent itself.
    pb->width = cb->width = 5;
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_MARK_CHILDREN_GEOMETRY_DIRTY, Payload().i32(parent)), 1);
    EXPECT_EQ(cb->width, 0);
    EXPECT_EQ(pb->width, 5);
    EXPECT_EQ(run({"main"}, DULM_CMD_BUFFER_CLEAR, Payload().u32(0).i32(parent)), 1);
    EXPECT_EQ(pb->width, 0);

    // This frees what cb points to, so from here on the child is reached by its uid only.
    EXPECT_EQ(run({"main"}, DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(child)), 1);
    DulmBufferSnapshot snap;
    EXPECT_EQ(dulm_get_buffer_snapshot("main", child, &snap), DULM_ERR_NOT_FOUND);
}

TEST_F(CommandRecordsTest, LayoutRecords) {
    const int uid = make("t", "A");
    ASSERT_GT(uid, 0);
    Payload slot_fields;
    slot_fields.i32(uid).f32(1.5f).f32(0.25f);
    // The ten integer fields get the values 3 to 12 in record order. Field i must then read back
    // as i + 3, and a swapped or shifted pair shows at once.
    for (int v = 3; v <= 12; ++v) slot_fields.i32(v);
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_SET_LAYOUT_SLOT, slot_fields), 1);
    DulmLayoutSlot slot;
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(uid, &slot), 0);
    EXPECT_EQ(slot.grow, 1.5f);
    EXPECT_EQ(slot.shrink, 0.25f);
    const int32_t got[] = {slot.basis,    slot.min_w,    slot.min_h,    slot.max_w,
                           slot.max_h,    slot.align_self, slot.grid_row, slot.grid_col,
                           slot.row_span, slot.col_span};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], i + 3) << "slot field " << i;

    // Writes the four grid fields of the slot and no others. The basis of 3 from the record above
    // must still be there afterwards.
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_SET_GRID_PLACEMENT, Payload().i32(uid).i32(2).i32(3).i32(4).i32(5)), 1);
    ASSERT_EQ(dulm_get_buffer_layout_slot_by_uid(uid, &slot), 0);
    EXPECT_EQ(slot.grid_row, 2);
    EXPECT_EQ(slot.grid_col, 3);
    EXPECT_EQ(slot.row_span, 4);
    EXPECT_EQ(slot.col_span, 5);
    EXPECT_EQ(slot.basis, 3);  // the rest stays

    // The left offset is negative to show that the field is read as signed.
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_SET_LAYOUT_RECT, Payload().i32(uid).i32(-2).i32(3).i32(4).i32(5)), 1);
    // A reference into the live buffer, so the clear record further down is seen through it
    // without a second lookup.
    const DulmLayoutRect &r = buffer(uid)->layout_rect;
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.offset_left, -2);
    EXPECT_EQ(r.offset_top, 3);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 5);
    EXPECT_EQ(run({}, DULM_CMD_BUFFER_CLEAR_LAYOUT_RECT, Payload().i32(uid)), 1);
    EXPECT_EQ(r.active, 0);
}

// A payload one byte short of the minimum is skipped; a longer one is applied.
TEST_F(CommandRecordsTest, PayloadLengths) {
    const int uid = make("t", "A");
    ASSERT_GT(uid, 0);
    Payload slot;
    slot.i32(uid).f32(2.0f).f32(1.0f);
    for (int i = 0; i < 10; ++i) slot.i32(1);
    // One record with a way to see its effect and a way to undo it. The undo runs first, so the
    // check after the short payload cannot pass or fail on state left by an earlier step.
    struct Case {
        const char *what;
        uint8_t op;
        Payload full;
        std::function<bool()> applied;
        std::function<void()> reset;
    } cases[] = {
        {"scene init", DULM_CMD_SCENE_INIT, Payload().u32(0),
         [] { return dulm_get_scene("s") != nullptr; },
         [] {
             if (dulm_get_scene("s")) dulm_free_scene("s");
         }},
        {"focus", DULM_CMD_SCENE_FOCUS_SET, Payload().u32(1).i32(uid),
         [&] { return main_scene()->current_focus == uid; },
         [&] { main_scene()->current_focus = -1; }},
        {"layout slot", DULM_CMD_BUFFER_SET_LAYOUT_SLOT, slot,
         [&] { return buffer(uid)->layout_slot.grow == 2.0f; },
         [&] { buffer(uid)->layout_slot.grow = 0.0f; }},
        {"grid placement", DULM_CMD_BUFFER_SET_GRID_PLACEMENT,
         Payload().i32(uid).i32(1).i32(1).i32(1).i32(6),
         [&] { return buffer(uid)->layout_slot.col_span == 6; },
         [&] { buffer(uid)->layout_slot.col_span = 1; }},
    };
    for (Case &c : cases) {
        Payload shorter = c.full;
        // One byte less than the full payload. The executor still counts the record, but none of
        // its fields may be applied, not even those that are complete.
        shorter.data.pop_back();
        c.reset();
        EXPECT_EQ(run({"s", "main"}, c.op, shorter), 1) << c.what;
        EXPECT_FALSE(c.applied()) << c.what;
        Payload longer = c.full;
        // Four bytes that the record does not know. They must be ignored, and the fields in front
        // of them applied as usual.
        longer.u32(0xDEADBEEF);
        EXPECT_EQ(run({"s", "main"}, c.op, longer), 1) << c.what;
        EXPECT_TRUE(c.applied()) << c.what;
    }
}

TEST_F(CommandRecordsTest, StringIdsResolveAgainstTheTableInForce) {
    // "a", NUL, "b" holds one string: id 1 skips its record.
    EXPECT_EQ(Stream().record(DULM_CMD_STRING_TABLE, Payload().bytes("a").u8(0).bytes("b"))
                  .record(DULM_CMD_SCENE_INIT, Payload().u32(1))
                  .record(DULM_CMD_SCENE_INIT, Payload().u32(0))
                  .execute(),
              3);
    EXPECT_NE(dulm_get_scene("a"), nullptr);
    // "main" from the set-up and "a": the record with id 1 created nothing.
    EXPECT_EQ(dulm_registry.scene_count, 2);

    // A stream without its own table uses the one installed before.
    Stream().strings({"persist"}).execute();
    EXPECT_EQ(Stream().record(DULM_CMD_SCENE_INIT, Payload().u32(0)).execute(), 1);
    EXPECT_NE(dulm_get_scene("persist"), nullptr);

    // With no table every id is out of range.
    remove_string_table();
    // The record is counted though its id cannot be resolved, and the scene it might have named is
    // still there.
    EXPECT_EQ(Stream().record(DULM_CMD_SCENE_FREE, Payload().u32(0)).execute(), 1);
    EXPECT_NE(dulm_get_scene("persist"), nullptr);
}

TEST_F(CommandRecordsTest, UnknownObjectHandlesAreSkippedAndCounted) {
    const int uid = make("dulm", "TextBuilder");
    DulmObject *live = dulm_get_object_addr_by_uid(uid);
    ASSERT_NE(live, nullptr);
    dulm_free_buffer("main", uid);  // the handle now points at freed memory
    // A zeroed object that was never registered. Its memory is readable, so this handle can be
    // refused only by looking it up among the live objects.
    DulmObject on_stack{};
    const void *handles[] = {live, &on_stack, nullptr};
    for (const void *handle : handles) {
        // The scene from the previous handle is removed, so each round has to create it again and
        // prove that the stream went on.
        if (dulm_get_scene("x")) dulm_free_scene("x");
        // Four records are counted: the table, the two skipped widget records and the scene record
        // after them.
        EXPECT_EQ(Stream()
                      .strings({"x"})
                      .record(DULM_CMD_TEXT_SET_TEXT, Payload().obj(handle).u32(0))
                      .record(DULM_CMD_TEXT_CLEAR_BACKGROUND, Payload().obj(handle))
                      .record(DULM_CMD_SCENE_INIT, Payload().u32(0))
                      .execute(),
                  4);
        EXPECT_NE(dulm_get_scene("x"), nullptr);  // the records after them still apply
    }
}

// ----- widget records, read back through what the builders draw -----

class WidgetRecordsTest : public CommandRecordsTest {
protected:
    // A failed creation is only noted here, because a function that returns a value cannot use the
    // fatal assertions. Callers check the pointer before they use it.
    DulmObject *widget(const char *builder) {
        const int uid = make("dulm", builder);
        EXPECT_GT(uid, 0) << builder;
        return dulm_get_object_addr_by_uid(uid);
    }
    // Draws the object into a w x h buffer.
    static const DulmCell *draw(DulmObject *obj, int w, int h) {
        // Stands in for the layout step: the size goes into the buffer and is passed to resize as
        // well, and then the builder draws at that size.
        DulmBuffer *b = buffer(obj->uid);
        b->width = w;
        b->height = h;
        obj->builder->desc->resize(obj, b, w, h);
        return obj->builder->desc->draw(obj, b);
    }
    // Cells lie row by row, so cell (x, y) is at y * w + x. Blank cells come back as spaces, which
    // is why the expected rows below are padded to the full width.
    static std::string row_text(const DulmCell *cells, int w, int y) {
        std::string s;
        for (int x = 0; x < w; ++x) s += dulm_cell_text(&cells[y * w + x]);
        return s;
    }
    // Runs records (counted without the table) against a table of `strings`.
    static int apply(std::initializer_list<std::string> strings,
                     std::initializer_list<std::pair<uint8_t, Payload>> records) {
        // The table is installed by a stream of its own. The count of the second stream then
        // equals the number of records passed in, with no table record to subtract.
        Stream().strings(strings).execute();
        Stream s;
        for (const auto &[op, p] : records) s.record(op, p);
        return s.execute();
    }
};

void expect_rgb(const DulmRgb &c, int r, int g, int b, const char *what) {
    EXPECT_EQ(c.r, r) << what;
    EXPECT_EQ(c.g, g) << what;
    EXPECT_EQ(c.b, b) << what;
}

TEST_F(WidgetRecordsTest, TextAndClickableTextRecords) {
    struct Case {
        const char *builder;
        uint8_t set_text, set_fg, set_bg, clear_bg;
    } cases[] = {
        {"TextBuilder", DULM_CMD_TEXT_SET_TEXT, DULM_CMD_TEXT_SET_FOREGROUND,
         DULM_CMD_TEXT_SET_BACKGROUND, DULM_CMD_TEXT_CLEAR_BACKGROUND},
        {"ClickableTextBuilder", DULM_CMD_CLICKABLE_TEXT_SET_TEXT,
         DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND, DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND,
         DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND},
        {"ClickableTextBuilder", DULM_CMD_CLICKABLE_TEXT_SET_LABEL,
         DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND, DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND,
         DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND},
    };
    for (const Case &c : cases) {
        DulmObject *obj = widget(c.builder);
        ASSERT_NE(obj, nullptr);
        // The wanted string is at id 1, behind a filler, so an id misread as zero would draw
        // "pad".
        EXPECT_EQ(apply({"pad", "hey"}, {{c.set_text, Payload().obj(obj).u32(1)},
                                         {c.set_fg, Payload().obj(obj).rgb(1, 2, 3)},
                                         {c.set_bg, Payload().obj(obj).rgb(4, 5, 6)}}),
                  3);
        const DulmCell *cells = draw(obj, 5, 1);
        ASSERT_NE(cells, nullptr);
        EXPECT_EQ(row_text(cells, 5, 0), "hey  ") << c.builder;
        expect_rgb(cells[0].fg, 1, 2, 3, c.builder);
        expect_rgb(cells[0].bg, 4, 5, 6, c.builder);
        EXPECT_EQ(cells[0].custom_bg, 1) << c.builder;
        // This record carries the handle alone. Only the background goes back to unset, which the
        // custom_bg flag of the next draw shows.
        EXPECT_EQ(apply({}, {{c.clear_bg, Payload().obj(obj)}}), 1);
        cells = draw(obj, 5, 1);
        EXPECT_EQ(cells[0].custom_bg, 0) << c.builder;
    }
}

TEST_F(WidgetRecordsTest, ClickableTextResetClearsThePress) {
    DulmObject *obj = widget("ClickableTextBuilder");
    ASSERT_NE(obj, nullptr);
    // Builds an Enter key event with an empty mouse event and hands it straight to the widget, as
    // active and focused.
    auto press_enter = [&] {
        DulmKeyEvent key{};
        key.btn = key.code = 13;
        key.has_event = 1;
        DulmMouseEvent mouse{};
        DulmInputEvent ev{};
        ev.keyboard = &key;
        ev.mouse = &mouse;
        obj->builder->desc->handle_input(obj, 1, 1, &ev);
    };
    // The first press is read back to prove that the helper really triggers the widget. The second
    // is left unread, so the reset record has something to clear.
    press_enter();
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 1);
    press_enter();
    EXPECT_EQ(apply({}, {{DULM_CMD_CLICKABLE_TEXT_RESET, Payload().obj(obj)}}), 1);
    EXPECT_EQ(dulm_clickable_text_take_pressed(obj), 0);
}

TEST_F(WidgetRecordsTest, BoxBadgeAndTagRecords) {
    DulmObject *box = widget("BoxBuilder");
    DulmObject *badge = widget("BadgeBuilder");
    DulmObject *tag = widget("TagBuilder");
    ASSERT_TRUE(box && badge && tag);
    const Payload colors = Payload().rgb(10, 20, 30).rgb(40, 50, 60);
    EXPECT_EQ(apply({"T", "B", "g"},
                    {{DULM_CMD_BOX_SET_TITLE, Payload().obj(box).u32(0)},
                     {DULM_CMD_BOX_SET_COLORS, Payload().obj(box).append(colors)},
                     {DULM_CMD_BADGE_SET_TEXT, Payload().obj(badge).u32(1)},
                     {DULM_CMD_BADGE_SET_COLORS, Payload().obj(badge).append(colors)},
                     {DULM_CMD_TAG_SET_TEXT, Payload().obj(tag).u32(2)},
                     {DULM_CMD_TAG_SET_BRACKETS, Payload().obj(tag).u8('(').u8(')')},
                     {DULM_CMD_TAG_SET_COLORS, Payload().obj(tag).append(colors)}}),
              7);
    struct Shown {
        const char *what;
        DulmObject *obj;
        std::string row;
        int y;
    } shown[] = {
        {"box", box, "+-T---+", 0},
        {"badge", badge, "  [B]  ", 0},
        {"tag", tag, " (g)   ", 0},
    };
    for (const Shown &s : shown) {
        // The box needs three rows for its frame, while the badge and the tag are drawn in one.
        // The comparison adds the two extra rows for the box alone.
        const DulmCell *cells = draw(s.obj, 7, 1 + 2 * (s.obj == box));
        ASSERT_NE(cells, nullptr) << s.what;
        EXPECT_EQ(row_text(cells, 7, s.y), s.row) << s.what;
        // Cell 1 is a border dash in the box, padding in the badge and the opening bracket in the
        // tag. The colours must reach all three kinds of cell.
        expect_rgb(cells[1].fg, 10, 20, 30, s.what);
        expect_rgb(cells[1].bg, 40, 50, 60, s.what);
    }
}

// The button and indicator records: each field reaches the widget, read back through what
// it draws or its readers; the state's values are distinctive so a swapped field shows.
TEST_F(WidgetRecordsTest, ProgressBarRecords) {
    DulmObject *bar = widget("ProgressBarBuilder");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(apply({}, {{DULM_CMD_PROGRESSBAR_SET_VALUE, Payload().obj(bar).f32(0.25f)},
                         {DULM_CMD_PROGRESSBAR_SET_STYLE,
                          Payload().obj(bar).u8('=').u8('.').rgb(1, 2, 3).rgb(4, 5, 6)}}),
              2);
    EXPECT_EQ(dulm_progressbar_get_value(bar), 0.25f);
    const DulmCell *cells = draw(bar, 11, 1);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(row_text(cells, 11, 0), "[=...] 25% ");  // c = 4, one filled
    expect_rgb(cells[1].fg, 1, 2, 3, "fill");
    expect_rgb(cells[2].fg, 4, 5, 6, "empty");
    // Without the percentage the bar gets all cells between the brackets, 11 - 2 = 9. The value
    // 7.0 is above the range and is held at 1.0, so all nine are filled.
    EXPECT_EQ(apply({}, {{DULM_CMD_PROGRESSBAR_SHOW_PERCENTAGE, Payload().obj(bar).i32(0)},
                         {DULM_CMD_PROGRESSBAR_SET_VALUE, Payload().obj(bar).f32(7.0f)}}),
              2);
    EXPECT_EQ(row_text(draw(bar, 11, 1), 11, 0), "[=========]");
    EXPECT_EQ(dulm_progressbar_get_value(bar), 1.0f);
}

TEST_F(WidgetRecordsTest, ButtonRecords) {
    DulmObject *button = widget("ButtonBuilder");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(apply({"pad", "Go"}, {{DULM_CMD_BUTTON_SET_LABEL, Payload().obj(button).u32(1)}}),
              1);
    // The label takes 2 of the 6 cells and is centred, which leaves two blanks on either side.
    EXPECT_EQ(row_text(draw(button, 6, 1), 6, 0), "  Go  ");
    DulmKeyEvent key{};
    key.btn = key.code = 13;
    key.has_event = 1;
    DulmInputEvent ev{};
    ev.keyboard = &key;
    button->builder->desc->handle_input(button, 1, 1, &ev);
    // The press from the handler above is left unread, so the reset comes before anyone has taken
    // it.
    EXPECT_EQ(apply({}, {{DULM_CMD_BUTTON_RESET, Payload().obj(button)}}), 1);
    EXPECT_EQ(dulm_button_take_pressed(button), 0);
}

TEST_F(WidgetRecordsTest, StatusRecords) {
    DulmObject *status = widget("StatusBuilder");
    ASSERT_NE(status, nullptr);
    Payload palette = Payload().obj(status);
    // Twelve colour bytes, 10 to 120 in steps of ten, make four triples. The red byte of a triple,
    // 10, 40, 70 or 100, is enough to tell which of them is shown.
    for (int v = 1; v <= 12; ++v) palette.u8(uint8_t(v * 10));
    EXPECT_EQ(apply({"pad", "up"}, {{DULM_CMD_STATUS_SET_TEXT, Payload().obj(status).u32(1)},
                                    {DULM_CMD_STATUS_SET_PALETTE, palette},
                                    {DULM_CMD_STATUS_SET_LEVEL, Payload().obj(status).i32(2)},
                                    {DULM_CMD_STATUS_SET_LEVEL, Payload().obj(status).i32(9)}}),
              4);
    // The stream ended with level 9 after level 2, and the widget still shows WARN with the second
    // triple: a level out of range does not displace a valid one.
    const DulmCell *cells = draw(status, 9, 1);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(row_text(cells, 9, 0), "[WARN] up");
    expect_rgb(cells[0].fg, 40, 50, 60, "warn");
    // Together with level 2 above, this covers the mapping from level to triple: level 1 takes the
    // first, 2 the second, 3 the third, and level 0 the last.
    const int levels[] = {1, 3, 0};
    const int first[] = {10, 70, 100};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(apply({}, {{DULM_CMD_STATUS_SET_LEVEL, Payload().obj(status).i32(levels[k])}}), 1);
        EXPECT_EQ(draw(status, 9, 1)[0].fg.r, first[k]) << levels[k];
    }
}

TEST_F(WidgetRecordsTest, DividerRecords) {
    DulmObject *divider = widget("DividerBuilder");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(apply({}, {{DULM_CMD_DIVIDER_SET_ORIENTATION, Payload().obj(divider).i32(1)},
                         {DULM_CMD_DIVIDER_SET_SYMBOL, Payload().obj(divider).u8('|')},
                         {DULM_CMD_DIVIDER_SET_COLOR, Payload().obj(divider).rgb(7, 8, 9)}}),
              3);
    // A vertical line in three columns runs down the middle one. Cell 4 is row 1, column 1, since
    // 1 * 3 + 1 = 4.
    const DulmCell *cells = draw(divider, 3, 2);
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(row_text(cells, 3, 1), " | ");
    expect_rgb(cells[4].fg, 7, 8, 9, "line");
    // Eight bytes are one short for the symbol; nine apply it, the byte 0 as the dash.
    Payload shorter = Payload().obj(divider);
    EXPECT_EQ(apply({}, {{DULM_CMD_DIVIDER_SET_SYMBOL, shorter}}), 1);
    EXPECT_EQ(row_text(draw(divider, 3, 2), 3, 0), " | ");
    EXPECT_EQ(apply({}, {{DULM_CMD_DIVIDER_SET_SYMBOL, Payload().obj(divider).u8(0)}}), 1);
    EXPECT_EQ(row_text(draw(divider, 3, 2), 3, 0), " - ");
}

TEST_F(WidgetRecordsTest, CheckboxRecords) {
    DulmObject *box = widget("CheckboxBuilder");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(apply({"pad", "Opt"}, {{DULM_CMD_CHECKBOX_SET_LABEL, Payload().obj(box).u32(1)},
                                     {DULM_CMD_CHECKBOX_SET_CHECKED, Payload().obj(box).i32(1)}}),
              2);
    EXPECT_EQ(row_text(draw(box, 8, 1), 8, 0), " [x] Opt");
    // Setting the state by record does not count as a change, whereas the toggle below does.
    EXPECT_EQ(dulm_checkbox_take_changed(box), 0);
    EXPECT_EQ(apply({}, {{DULM_CMD_CHECKBOX_TOGGLE, Payload().obj(box)}}), 1);
    EXPECT_EQ(dulm_checkbox_get_checked(box), 0);
    EXPECT_EQ(dulm_checkbox_take_changed(box), 1);
    // Both records travel in one stream and are applied in order, so the toggle already meets a
    // disabled box and is ignored.
    EXPECT_EQ(apply({}, {{DULM_CMD_CHECKBOX_SET_DISABLED, Payload().obj(box).i32(1)},
                         {DULM_CMD_CHECKBOX_TOGGLE, Payload().obj(box)}}),
              2);
    EXPECT_EQ(dulm_checkbox_get_checked(box), 0);
    expect_rgb(draw(box, 8, 1)[1].fg, 120, 126, 138, "disabled");
    // The same pair with the box enabled again: the toggle works, which shows that the refusal
    // above came from the disabled flag.
    EXPECT_EQ(apply({}, {{DULM_CMD_CHECKBOX_SET_DISABLED, Payload().obj(box).i32(0)},
                         {DULM_CMD_CHECKBOX_TOGGLE, Payload().obj(box)}}),
              2);
    EXPECT_EQ(dulm_checkbox_get_checked(box), 1);
}

// The canvas records, each read back through what the canvas draws at 6 x 3; the unaligned
// `filled` of 74 and 75 and the addresses of 72 and 77 included.
TEST_F(WidgetRecordsTest, CanvasRecords) {
    DulmObject *c = widget("CanvasBuilder");
    ASSERT_NE(c, nullptr);
    // Gives the canvas its 6 x 3 grid. The drawing records below paint into that grid, so it has
    // to exist before they run.
    draw(c, 6, 3);
    // Draws without another resize, so that between two calls nothing but the records changes the
    // picture.
    auto rows = [&] {
        const DulmCell *cells = c->builder->desc->draw(c, buffer(c->uid));
        std::vector<std::string> out;
        for (int y = 0; y < 3; ++y) out.push_back(row_text(cells, 6, y));
        return out;
    };
    const Payload fg_bg = Payload().rgb(9, 8, 7).rgb(1, 2, 3);
    EXPECT_EQ(apply({"pad", "hi"},
                    {{DULM_CMD_CANVAS_SET_PIXEL, Payload().obj(c).i32(5).i32(2).u8('p').append(fg_bg)},
                     {DULM_CMD_CANVAS_DRAW_LINE,
                      Payload().obj(c).i32(0).i32(0).i32(2).i32(2).u8('l').append(fg_bg)},
                     {DULM_CMD_CANVAS_DRAW_RECT, Payload().obj(c).i32(3).i32(0).i32(3).i32(2)
                                                     .u8('r').i32(0x100).append(fg_bg)},
                     {DULM_CMD_CANVAS_DRAW_TEXT, Payload().obj(c).i32(3).i32(2).u32(1).append(fg_bg)}}),
              4);
    // The line runs from (0,0) to (2,2), one "l" in each row. The rectangle starts at column 3 and
    // covers three columns and two rows. The text begins at (3,2), and the single "p" follows it
    // at (5,2).
    EXPECT_EQ(rows(), (std::vector<std::string>{"l  rrr", " l rrr", "  lhip"}));
    const DulmCell *cells = c->builder->desc->draw(c, buffer(c->uid));
    expect_rgb(cells[0].fg, 9, 8, 7, "fg");
    expect_rgb(cells[0].bg, 1, 2, 3, "bg");

    // The circle's flag follows its symbol byte: 0 draws the outline.
    EXPECT_EQ(apply({}, {{DULM_CMD_CANVAS_DRAW_CIRCLE,
                          Payload().obj(c).i32(2).i32(1).i32(1).u8('o').i32(0).append(fg_bg)}}),
              1);
    // Around the centre (2,1), radius 1 reaches two columns to the side, to columns 0 and 4, and
    // in the rows above and below it covers columns 1 to 3. The cells between, "l", blank and "r",
    // stay, so nothing was filled.
    EXPECT_EQ(rows(), (std::vector<std::string>{"looorr", "ol ror", " oooip"}));

    // 77 copies the caller's cells at an address; 72 replaces the grid from one.
    std::vector<DulmCell> block(2);
    // The record holds only the address of these cells, so the vector must live and keep its
    // storage until the stream has run.
    for (DulmCell &b : block) dulm_cell_init_char(&b, 's', DulmRgb{1, 1, 1}, DulmRgb{0, 0, 0}, 1, 1);
    EXPECT_EQ(apply({}, {{DULM_CMD_CANVAS_DRAW_SPRITE,
                          Payload().obj(c).i32(4).i32(0).i32(2).i32(1).obj(block.data())}}),
              1);
    EXPECT_EQ(rows()[0], "loooss");
    // Copies the 18 cells of the 6 x 3 canvas through the pointer from the earlier draw, which
    // therefore has to be still valid here. Only the first cell is then changed, so the result
    // shows both the new cell and the ones taken over.
    std::vector<DulmCell> grid(cells, cells + 18);
    dulm_cell_init_char(&grid[0], 'G', DulmRgb{1, 1, 1}, DulmRgb{0, 0, 0}, 1, 1);
    // The last field is a length in bytes: 18 cells of 40 bytes each, 720 in all.
    EXPECT_EQ(apply({}, {{DULM_CMD_CANVAS_INSERT_BUFFER,
                          Payload().obj(c).obj(grid.data()).i32(18 * 40)}}),
              1);
    EXPECT_EQ(rows()[0], "Goooss");

    // The cached sprite records: drawn, then freed (drawing it again changes nothing).
    DulmCell star;
    dulm_cell_init_char(&star, '*', DulmRgb{1, 1, 1}, DulmRgb{0, 0, 0}, 1, 1);
    const int id = dulm_canvas_cache_sprite(c, 1, 1, &star);
    ASSERT_EQ(id, 0);
    // The same sprite is drawn at column 1, freed, and drawn again at column 2. A single star in
    // the row shows that the id stopped working between the two draws.
    EXPECT_EQ(apply({}, {{DULM_CMD_CANVAS_DRAW_CACHED_SPRITE, Payload().obj(c).i32(id).i32(1).i32(0)},
                         {DULM_CMD_CANVAS_FREE_CACHED_SPRITE, Payload().obj(c).i32(id)},
                         {DULM_CMD_CANVAS_DRAW_CACHED_SPRITE, Payload().obj(c).i32(id).i32(2).i32(0)}}),
              3);
    EXPECT_EQ(rows()[0], "G*ooss");

    // A null address draws no sprite and leaves the canvas without a grid until its draw.
    EXPECT_EQ(apply({}, {{DULM_CMD_CANVAS_DRAW_SPRITE,
                          Payload().obj(c).i32(0).i32(0).i32(1).i32(1).u64(0)},
                         {DULM_CMD_CANVAS_INSERT_BUFFER, Payload().obj(c).u64(0).i32(40)}}),
              2);
    EXPECT_EQ(rows()[0], "      ");
}

TEST_F(WidgetRecordsTest, InputMenuChoiceListViewAndTextAreaRecords) {
    DulmObject *input = widget("InputBuilder");
    DulmObject *menu = widget("MenuBuilder");
    DulmObject *choice = widget("ChoiceBuilder");
    DulmObject *list = widget("ListViewBuilder");
    DulmObject *area = widget("TextAreaBuilder");
    ASSERT_TRUE(input && menu && choice && list && area);
    // The count comes first and the ids follow: three strings, at ids 1 to 3 of the table below.
    // The menu, the choice and the list all read this same form.
    const Payload items = Payload().u32(3).u32(1).u32(2).u32(3);
    EXPECT_EQ(apply({"pad", "one", "two", "six", "Hint", "Head"},
                    {{DULM_CMD_INPUT_SET_PLACEHOLDER, Payload().obj(input).u32(4)},
                     {DULM_CMD_MENU_SET_TITLE, Payload().obj(menu).u32(5)},
                     {DULM_CMD_MENU_SET_ITEMS, Payload().obj(menu).append(items)},
                     {DULM_CMD_CHOICE_SET_OPTIONS, Payload().obj(choice).append(items)},
                     {DULM_CMD_LIST_VIEW_SET_TITLE, Payload().obj(list).u32(5)},
                     {DULM_CMD_LIST_VIEW_SET_ITEMS, Payload().obj(list).append(items)},
                     {DULM_CMD_LIST_VIEW_SET_SELECTED, Payload().obj(list).i32(2)},
                     {DULM_CMD_TEXT_AREA_SET_TITLE, Payload().obj(area).u32(5)},
                     {DULM_CMD_TEXT_AREA_SET_PLACEHOLDER, Payload().obj(area).u32(4)}}),
              9);
    // From here on each widget is drawn at a size just large enough to show its strings. The menu
    // centres its title in the frame, while the list and the text area start theirs after one
    // dash.
    EXPECT_EQ(row_text(draw(input, 6, 1), 6, 0), "[Hint]");
    const DulmCell *cells = draw(menu, 12, 6);
    EXPECT_EQ(row_text(cells, 12, 0), "+---Head---+");
    EXPECT_EQ(row_text(cells, 12, 4), "|  six     |");
    EXPECT_EQ(row_text(draw(choice, 6, 3), 6, 1), "   two");
    cells = draw(list, 12, 5);
    EXPECT_EQ(row_text(cells, 12, 0), "+-Head-----+");
    // The selected index 2 is the third item, so the marker has to stand in front of "six".
    EXPECT_EQ(row_text(cells, 12, 3), "|> six     |");
    cells = draw(area, 12, 3);
    EXPECT_EQ(row_text(cells, 12, 0), "+-Head-----+");
    EXPECT_EQ(row_text(cells, 12, 1), "|Hint      |");

    // An empty list means something different to each widget: the choice refuses it and keeps its
    // options, the list drops its items and with them the selection, and the menu becomes empty.
    EXPECT_EQ(apply({"a\nb", ""}, {{DULM_CMD_TEXT_AREA_SET_TEXT, Payload().obj(area).u32(0)},
                                   {DULM_CMD_TEXT_AREA_SET_READ_ONLY, Payload().obj(area).i32(1)},
                                   {DULM_CMD_CHOICE_SET_OPTIONS, Payload().obj(choice).u32(0)},
                                   {DULM_CMD_LIST_VIEW_SET_ITEMS, Payload().obj(list).u32(0)},
                                   {DULM_CMD_MENU_SET_ITEMS, Payload().obj(menu).u32(0)}}),
              5);
    // The line break inside a table string arrives unchanged, because the strings are separated by
    // NUL.
    EXPECT_STREQ(dulm_textarea_get_text(area), "a\nb");
    EXPECT_EQ(row_text(draw(choice, 6, 3), 6, 2), "   six");  // count 0: refused, kept
    EXPECT_EQ(dulm_listview_get_selected(list), -1);
    EXPECT_EQ(row_text(draw(menu, 12, 6), 12, 2), "|          |");

    // Resets: the choice's confirmation and the input's text.
    DulmKeyEvent key{};
    key.btn = key.code = 13;
    key.has_event = 1;
    DulmMouseEvent mouse{};
    DulmInputEvent ev{};
    ev.keyboard = &key;
    ev.mouse = &mouse;
    // Confirms the choice with Enter, and the next lines give the input some text. Without this
    // the reset records would have nothing to clear and the checks would pass even if they did
    // nothing.
    choice->builder->desc->handle_input(choice, 1, 1, &ev);
    ASSERT_EQ(dulm_choice_is_confirmed(choice), 1);
    ASSERT_EQ(dulm_input_set_text(input, "typed"), DULM_OK);
    EXPECT_EQ(apply({}, {{DULM_CMD_CHOICE_RESET, Payload().obj(choice)},
                         {DULM_CMD_INPUT_RESET, Payload().obj(input)},
                         {DULM_CMD_MENU_RESET, Payload().obj(menu)}}),
              3);
    EXPECT_EQ(dulm_choice_is_confirmed(choice), 0);
    EXPECT_STREQ(dulm_input_get_text(input), "");
}

// The container tree records: scene first, then the container. Attaching and activating
// read only the container's uid; detaching a split pane's or a dialog's child does not look
// at the handle at all, while the scroll container's detach needs one.
TEST_F(WidgetRecordsTest, ContainerTreeAndModalRecords) {
    DulmObject *pane = widget("SplitPaneBuilder");
    DulmObject *scroll = widget("ScrollContainerBuilder");
    DulmObject *dialog = widget("DialogBuilder");
    const int a = make("dulm", "TextBuilder"), b = make("dulm", "TextBuilder");
    // The common payload of the tree records: scene id 0, the container's handle, then the uid of
    // the child.
    const auto tree = [](DulmObject *obj, int child) {
        return Payload().u32(0).obj(obj).i32(child);
    };
    const auto parent = [](int uid) { return dulm_get_buffer_parent("main", uid); };
    EXPECT_EQ(apply({"main"}, {{DULM_CMD_SPLIT_PANE_ATTACH_CHILD, tree(pane, a)},
                               {DULM_CMD_DIALOG_ATTACH_CHILD, tree(dialog, b)}}),
              2);
    EXPECT_EQ(parent(a), pane->uid);
    EXPECT_EQ(parent(b), dialog->uid);
    // Both detach records carry a null handle on purpose. The children must come loose all the
    // same, since these two records work from the child's uid.
    apply({"main"}, {{DULM_CMD_SPLIT_PANE_DETACH_CHILD, tree(nullptr, a)},
                     {DULM_CMD_DIALOG_DETACH_CHILD, tree(nullptr, b)}});
    EXPECT_EQ(parent(a), -1);
    EXPECT_EQ(parent(b), -1);
    apply({"main"}, {{DULM_CMD_SCROLL_CONTAINER_ATTACH_CHILD, tree(scroll, a)},
                     {DULM_CMD_SCROLL_CONTAINER_DETACH_CHILD, tree(nullptr, a)}});
    EXPECT_EQ(parent(a), scroll->uid);  // the detach without a container was skipped
    // The child sits under the scroll container, but the handle passed is that of the split pane.
    // It is detached nevertheless.
    apply({"main"}, {{DULM_CMD_SCROLL_CONTAINER_DETACH_CHILD, tree(pane, a)}});
    EXPECT_EQ(parent(a), -1);  // any live object serves

    // Remembered before the dialog takes over, because the deactivation at the end has to bring
    // the focus back to exactly this object.
    const int focus = dulm_get_scene("main")->current_focus;
    apply({"main"}, {{DULM_CMD_DIALOG_ACTIVATE, Payload().u32(0).obj(dialog)}});
    EXPECT_EQ(dulm_scene_get_active_modal("main"), dialog->uid);
    // The dialog is lifted to a very high z-index, which puts it above siblings with ordinary
    // values.
    EXPECT_EQ(dulm_get_buffer_z_index("main", dialog->uid), 1000000);
    // The pane is a live object but not the active modal, so the record must leave the dialog
    // open. The next record names the dialog itself and closes it.
    apply({"main"}, {{DULM_CMD_DIALOG_DEACTIVATE, Payload().u32(0).obj(pane)}});
    EXPECT_EQ(dulm_scene_get_active_modal("main"), dialog->uid);  // refused, not reported
    apply({"main"}, {{DULM_CMD_DIALOG_DEACTIVATE, Payload().u32(0).obj(dialog)}});
    EXPECT_EQ(dulm_scene_get_active_modal("main"), -1);
    EXPECT_EQ(dulm_get_scene("main")->current_focus, focus);
}

TEST_F(WidgetRecordsTest, SplitPaneScrollContainerAndDialogSetters) {
    DulmObject *pane = widget("SplitPaneBuilder");
    DulmObject *scroll = widget("ScrollContainerBuilder");
    DulmObject *dialog = widget("DialogBuilder");
    EXPECT_EQ(apply({"Notes", "Ask"},
                    {{DULM_CMD_SCROLL_CONTAINER_SET_TITLE, Payload().obj(scroll).u32(0)},
                     {DULM_CMD_SCROLL_CONTAINER_SET_CONTENT_SIZE,
                      Payload().obj(scroll).i32(0).i32(-1)},
                     {DULM_CMD_SCROLL_CONTAINER_SET_OFFSET, Payload().obj(scroll).i32(7).i32(-9)},
                     {DULM_CMD_SPLIT_PANE_SET_ORIENTATION, Payload().obj(pane).i32(2)},
                     {DULM_CMD_SPLIT_PANE_SET_COLORS,
                      Payload().obj(pane).rgb(1, 2, 3).rgb(4, 5, 6).rgb(7, 8, 9)},
                     {DULM_CMD_DIALOG_SET_TITLE, Payload().obj(dialog).u32(1)},
                     {DULM_CMD_DIALOG_SET_COLORS,
                      Payload().obj(dialog).rgb(1, 2, 3).rgb(4, 5, 6).rgb(7, 8, 9)},
                     {DULM_CMD_DIALOG_SET_CLOSE_ON_ESC, Payload().obj(dialog).i32(0)}}),
              8);
    // The record asked for 0 and -1, and both are raised to 1: the content is never smaller than
    // one cell. The offsets, in contrast, are stored as given before any layout, even the negative
    // one.
    EXPECT_EQ(dulm_scroll_container_get_content_width(scroll), 1);
    EXPECT_EQ(dulm_scroll_container_get_content_height(scroll), 1);
    EXPECT_EQ(dulm_scroll_container_get_offset_x(scroll), 7);
    EXPECT_EQ(dulm_scroll_container_get_offset_y(scroll), -9);
    const DulmCell *cells = draw(scroll, 12, 3);
    EXPECT_EQ(row_text(cells, 12, 0), "+-Notes----+");
    // Of the three triples the first is the foreground and the third the background, so a reader
    // that mixed up their order fails here.
    cells = draw(pane, 4, 2);
    expect_rgb(cells[0].fg, 1, 2, 3, "pane foreground");
    expect_rgb(cells[0].bg, 7, 8, 9, "pane background");
    cells = draw(dialog, 12, 8);
    EXPECT_EQ(row_text(cells, 12, 1), " +-Ask----+ ");
    expect_rgb(cells[0].bg, 1, 2, 3, "backdrop");
    // Cell 13 is row 1, column 1 of the twelve-column drawing, the corner of the dialog's frame.
    // Two cells further is the "A" of the title, drawn in the second triple on the third.
    expect_rgb(cells[13 + 2].fg, 4, 5, 6, "title");
    expect_rgb(cells[13 + 2].bg, 7, 8, 9, "body");
}

// Every widget record on an object of every standard builder: a builder outside the
// record's family leaves the object as it was (and, under ASan, nothing is written past its
// state); the record is still counted. A record row joins this table when it lands.
struct WidgetRecordFamily {
    // The record under test; it also indexes the engine's record table for the minimum length.
    uint8_t opcode;
    std::vector<std::string> builders;  // the builders the record's function serves
};

// Built once, on the first call, and then shared by reference. A builder missing from a list here
// is one the record has to leave alone, so an entry that is too narrow makes the test below fail
// for a builder that is in fact served.
const std::vector<WidgetRecordFamily> &widget_record_families() {
    static const std::vector<std::string> text = {"TextBuilder", "ClickableTextBuilder"};
    // The title and text records serve all three of these widgets alike. The colour records do
    // not: the box and the badge share theirs, and the tag has its own.
    static const std::vector<std::string> panel = {"BoxBuilder", "BadgeBuilder", "TagBuilder"};
    static const std::vector<std::string> box_badge = {"BoxBuilder", "BadgeBuilder"};
    static const std::vector<std::string> stack = {"RowBuilder", "ColumnBuilder"};
    static const std::vector<WidgetRecordFamily> all = {
        {DULM_CMD_TEXT_SET_TEXT, text},
        {DULM_CMD_TEXT_SET_FOREGROUND, text},
        {DULM_CMD_TEXT_SET_BACKGROUND, text},
        {DULM_CMD_TEXT_CLEAR_BACKGROUND, text},
        {DULM_CMD_CLICKABLE_TEXT_SET_TEXT, text},
        {DULM_CMD_CLICKABLE_TEXT_SET_LABEL, text},
        {DULM_CMD_CLICKABLE_TEXT_SET_FOREGROUND, text},
        {DULM_CMD_CLICKABLE_TEXT_SET_BACKGROUND, text},
        {DULM_CMD_CLICKABLE_TEXT_CLEAR_BACKGROUND, text},
        {DULM_CMD_CLICKABLE_TEXT_RESET, {"ClickableTextBuilder"}},
        {DULM_CMD_BOX_SET_TITLE, panel},
        {DULM_CMD_BOX_SET_COLORS, box_badge},
        {DULM_CMD_BADGE_SET_TEXT, panel},
        {DULM_CMD_BADGE_SET_COLORS, box_badge},
        {DULM_CMD_TAG_SET_TEXT, panel},
        {DULM_CMD_TAG_SET_BRACKETS, {"TagBuilder"}},
        {DULM_CMD_TAG_SET_COLORS, {"TagBuilder"}},
        {DULM_CMD_PROGRESSBAR_SET_VALUE, {"ProgressBarBuilder"}},
        {DULM_CMD_PROGRESSBAR_SET_STYLE, {"ProgressBarBuilder"}},
        {DULM_CMD_PROGRESSBAR_SHOW_PERCENTAGE, {"ProgressBarBuilder"}},
        {DULM_CMD_BUTTON_SET_LABEL, {"ButtonBuilder"}},
        {DULM_CMD_BUTTON_RESET, {"ButtonBuilder"}},
        {DULM_CMD_STATUS_SET_TEXT, {"StatusBuilder"}},
        {DULM_CMD_STATUS_SET_LEVEL, {"StatusBuilder"}},
        {DULM_CMD_STATUS_SET_PALETTE, {"StatusBuilder"}},
        {DULM_CMD_DIVIDER_SET_ORIENTATION, {"DividerBuilder"}},
        {DULM_CMD_DIVIDER_SET_SYMBOL, {"DividerBuilder"}},
        {DULM_CMD_DIVIDER_SET_COLOR, {"DividerBuilder"}},
        {DULM_CMD_CHECKBOX_SET_LABEL, {"CheckboxBuilder"}},
        {DULM_CMD_CHECKBOX_SET_CHECKED, {"CheckboxBuilder"}},
        {DULM_CMD_CHECKBOX_TOGGLE, {"CheckboxBuilder"}},
        {DULM_CMD_CHECKBOX_SET_DISABLED, {"CheckboxBuilder"}},
        // the canvas's; 72 and 77 carry addresses, null in this test's payloads
        {DULM_CMD_CANVAS_SET_PIXEL, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_INSERT_BUFFER, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_LINE, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_RECT, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_CIRCLE, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_TEXT, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_SPRITE, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_FREE_CACHED_SPRITE, {"CanvasBuilder"}},
        {DULM_CMD_CANVAS_DRAW_CACHED_SPRITE, {"CanvasBuilder"}},
        {DULM_CMD_INPUT_SET_PLACEHOLDER, {"InputBuilder"}},
        {DULM_CMD_INPUT_RESET, {"InputBuilder"}},
        {DULM_CMD_MENU_SET_TITLE, {"MenuBuilder"}},
        {DULM_CMD_MENU_SET_ITEMS, {"MenuBuilder"}},
        {DULM_CMD_MENU_RESET, {"MenuBuilder"}},
        {DULM_CMD_CHOICE_SET_OPTIONS, {"ChoiceBuilder"}},
        {DULM_CMD_CHOICE_RESET, {"ChoiceBuilder"}},
        {DULM_CMD_LIST_VIEW_SET_TITLE, {"ListViewBuilder"}},
        {DULM_CMD_LIST_VIEW_SET_ITEMS, {"ListViewBuilder"}},
        {DULM_CMD_LIST_VIEW_SET_SELECTED, {"ListViewBuilder"}},
        {DULM_CMD_TEXT_AREA_SET_TITLE, {"TextAreaBuilder"}},
        {DULM_CMD_TEXT_AREA_SET_TEXT, {"TextAreaBuilder"}},
        {DULM_CMD_TEXT_AREA_SET_PLACEHOLDER, {"TextAreaBuilder"}},
        {DULM_CMD_TEXT_AREA_SET_READ_ONLY, {"TextAreaBuilder"}},
        // Row, Column and Grid (their attach and detach records: ContainerChildRecords)
        {DULM_CMD_STACK_SET_GAP, stack},
        {DULM_CMD_STACK_SET_PADDING, stack},
        {DULM_CMD_STACK_SET_JUSTIFY, stack},
        {DULM_CMD_STACK_SET_ALIGN, stack},
        {DULM_CMD_STACK_SET_BACKGROUND, stack},
        {DULM_CMD_STACK_CLEAR_BACKGROUND, stack},
        {DULM_CMD_GRID_SET_COLUMNS, {"GridBuilder"}},
        {DULM_CMD_GRID_SET_ROWS, {"GridBuilder"}},
        {DULM_CMD_GRID_SET_PADDING, {"GridBuilder"}},
        {DULM_CMD_GRID_SET_GAPS, {"GridBuilder"}},
        {DULM_CMD_GRID_SET_BACKGROUND, {"GridBuilder"}},
        {DULM_CMD_GRID_CLEAR_BACKGROUND, {"GridBuilder"}},
        // ScrollContainer, SplitPane and Dialog (their tree records serve any builder)
        {DULM_CMD_SCROLL_CONTAINER_SET_TITLE, {"ScrollContainerBuilder"}},
        {DULM_CMD_SCROLL_CONTAINER_SET_CONTENT_SIZE, {"ScrollContainerBuilder"}},
        {DULM_CMD_SCROLL_CONTAINER_SET_OFFSET, {"ScrollContainerBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_ORIENTATION, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_SPLIT_RATIO, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_SPLIT_PIXELS, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_DIVIDER_SIZE, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_MIN_SIZES, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_SET_COLORS, {"SplitPaneBuilder"}},
        {DULM_CMD_SPLIT_PANE_CLEAR_BACKGROUND, {"SplitPaneBuilder"}},
        {DULM_CMD_DIALOG_SET_TITLE, {"DialogBuilder"}},
        {DULM_CMD_DIALOG_SET_BODY_SIZE, {"DialogBuilder"}},
        {DULM_CMD_DIALOG_SET_PADDING, {"DialogBuilder"}},
        {DULM_CMD_DIALOG_SET_CLOSE_ON_ESC, {"DialogBuilder"}},
        {DULM_CMD_DIALOG_SET_CLOSE_ON_BACKDROP, {"DialogBuilder"}},
        {DULM_CMD_DIALOG_SET_COLORS, {"DialogBuilder"}},
    };
    return all;
}

// What an object shows at 12 x 3: glyphs and colours of every cell.
std::string shown(DulmObject *obj, DulmBuffer *b) {
    b->width = 12;
    b->height = 3;
    obj->builder->desc->resize(obj, b, 12, 3);
    const DulmCell *cells = obj->builder->desc->draw(obj, b);
    std::string s;
    // 36 is 12 * 3. A builder that returns no cells gives an empty string, which still compares
    // equal before and after the record.
    for (int k = 0; cells && k < 36; ++k) {
        s += dulm_cell_text(&cells[k]);
        // The colours are appended as raw bytes, zeros included. The comparison is between whole
        // std::string objects, so a zero byte does not cut it short.
        for (const DulmRgb &c : {cells[k].fg, cells[k].bg}) s += {char(c.r), char(c.g), char(c.b)};
    }
    return s;
}

TEST_F(WidgetRecordsTest, RecordsSkipObjectsOfAnotherBuilder) {
    std::vector<std::string> names;
    for (int32_t k = 0; k < dulm_registry.builder_count; ++k)
        names.emplace_back(dulm_registry.builders[k]->desc->builder_name);
    for (const WidgetRecordFamily &r : widget_record_families()) {
        // The payload is filled up to exactly this length. A shorter one would be skipped for its
        // size, and the test would then say nothing about the builder check.
        const uint32_t len = dulm::records::record_table[r.opcode].min_len;
        // Every widget record starts with the eight-byte handle, which the payload below writes
        // first.
        ASSERT_GE(len, 8u) << int(r.opcode);
        for (const std::string &name : names) {
            const bool served = std::find(r.builders.begin(), r.builders.end(), name) !=
                                r.builders.end();
            // Builders of the record's own family are left out because the record may change them.
            // "A" is registered under the test namespace, so widget(), which asks for "dulm",
            // could not create it.
            if (served || name == "A") continue;
            DulmObject *obj = widget(name.c_str());
            ASSERT_NE(obj, nullptr) << name;
            DulmBuffer *b = buffer(obj->uid);
            const std::string before = shown(obj, b);
            // After the handle come zeros only. A string id then resolves to "Zz", a list is empty
            // and an address is null, so a record that wrongly got through would act on valid
            // fields.
            Payload p = Payload().obj(obj);
            while (p.data.size() < len) p.u8(0);
            EXPECT_EQ(apply({"Zz"}, {{r.opcode, p}}), 1) << int(r.opcode) << " on " << name;
            EXPECT_EQ(shown(obj, b), before) << int(r.opcode) << " on " << name;
        }
    }
}

// The attach records re-parent only under a container of their own builders; the detach
// records detach whatever handle they carry, as the direct calls do.
TEST_F(WidgetRecordsTest, ContainerChildRecords) {
    struct Case {
        uint8_t attach, detach;
        std::vector<std::string> builders;
    } cases[] = {
        {DULM_CMD_STACK_ATTACH_CHILD, DULM_CMD_STACK_DETACH_CHILD, {"RowBuilder", "ColumnBuilder"}},
        {DULM_CMD_GRID_ATTACH_CHILD, DULM_CMD_GRID_DETACH_CHILD, {"GridBuilder"}},
    };
    std::vector<std::string> names;
    for (int32_t k = 0; k < dulm_registry.builder_count; ++k)
        names.emplace_back(dulm_registry.builders[k]->desc->builder_name);
    auto tree = [](uint8_t op, const DulmObject *obj, int child) {
        return apply({"main"}, {{op, Payload().u32(0).obj(obj).i32(child)}});
    };
    const int child = make("dulm", "TextBuilder");
    for (const Case &c : cases) {
        for (const std::string &name : names) {
            SCOPED_TRACE(name + " under record " + std::to_string(c.attach));
            const bool served =
                std::find(c.builders.begin(), c.builders.end(), name) != c.builders.end();
            // "A" does not exist among the standard builders, so a text widget takes its place in
            // that round.
            DulmObject *obj = widget(name == "A" ? "TextBuilder" : name.c_str());
            ASSERT_NE(obj, nullptr);
            EXPECT_EQ(tree(c.attach, obj, child), 1);
            EXPECT_EQ(dulm_get_buffer_parent("main", child), served ? obj->uid : -1);
            // The parent is set directly, whether or not the attach record worked. This way the
            // detach record has something to undo under the unserved builders too.
            ASSERT_EQ(dulm_set_buffer_parent("main", child, obj->uid), 0);
            EXPECT_EQ(tree(c.detach, obj, child), 1);
            // Also the starting point of the next round: the child must be without a parent, or
            // the check after the next attach would see an old one.
            EXPECT_EQ(dulm_get_buffer_parent("main", child), -1);
        }
        const int parent = make("dulm", c.builders[0].c_str());
        ASSERT_EQ(dulm_set_buffer_parent("main", child, parent), 0);
        EXPECT_EQ(tree(c.detach, nullptr, child), 1);  // a null handle detaches as well
        EXPECT_EQ(dulm_get_buffer_parent("main", child), -1);
        // Id 1 is "zz", a scene that this test never creates. The container is of a served
        // builder, so the missing scene is the one reason left for the attach to fail.
        const Payload in_other_scene = Payload().u32(1).obj(dulm_get_object_addr_by_uid(parent));
        EXPECT_EQ(apply({"main", "zz"}, {{c.attach, Payload(in_other_scene).i32(child)}}), 1);
        EXPECT_EQ(dulm_get_buffer_parent("main", child), -1);
    }
}

// The stack's records, seen through its layout.
TEST_F(WidgetRecordsTest, StackRecords) {
    DulmObject *row = widget("RowBuilder");
    ASSERT_NE(row, nullptr);
    const int a = dulm_container_add_object("main", row, "dulm", "TextBuilder", 0.0f, 0.5f);
    const int b = dulm_container_add_object("main", row, "dulm", "TextBuilder", 0.0f, 0.5f);
    // A basis of 3 with no growth gives each child three cells of width, and its height comes from
    // the 0.5 set at creation.
    DulmLayoutSlot slot{0.0f, 1.0f, 3, 0, 0, -1, -1, -1, 0, 0, 1, 1};
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(a, &slot), 0);
    ASSERT_EQ(dulm_set_buffer_layout_slot_by_uid(b, &slot), 0);
    // The padding is given as left, top, right, bottom, with four different values so that a swap
    // would show. The justify value 9 comes after the valid 2 and must not replace it.
    EXPECT_EQ(apply({}, {{DULM_CMD_STACK_SET_GAP, Payload().obj(row).i32(2)},
                         {DULM_CMD_STACK_SET_PADDING, Payload().obj(row).i32(1).i32(2).i32(3).i32(4)},
                         {DULM_CMD_STACK_SET_JUSTIFY, Payload().obj(row).i32(2)},
                         {DULM_CMD_STACK_SET_ALIGN, Payload().obj(row).i32(2)},
                         {DULM_CMD_STACK_SET_JUSTIFY, Payload().obj(row).i32(9)},
                         {DULM_CMD_STACK_SET_BACKGROUND, Payload().obj(row).rgb(7, 8, 9)}}),
              6);
    DulmBuffer *buf = buffer(row->uid);
    buf->width = 20;
    buf->height = 10;
    // Runs the container's own layout on the hand-set size of 20 x 10. The padding leaves 20 - 1 -
    // 3 = 16 columns and 10 - 2 - 4 = 4 rows.
    row->builder->desc->layout(row, buf);
    // Inner 16 x 4; justify end, align end with half the height.
    auto at = [&](int uid) {
        const DulmLayoutRect &r = buffer(uid)->layout_rect;
        return std::vector<int>{r.offset_left, r.offset_top, r.width, r.height};
    };
    // The children and the gap need 3 + 2 + 3 = 8 of the 16 columns, so justifying to the end
    // starts the first at 8 and the second at 8 + 3 + 2 = 13. Half of 4 rows is 2, and aligning to
    // the end puts them 4 - 2 = 2 rows down.
    EXPECT_EQ(at(a), (std::vector<int>{1 + 8, 2 + 2, 3, 2}));
    EXPECT_EQ(at(b), (std::vector<int>{1 + 13, 2 + 2, 3, 2}));
    const DulmCell *cells = draw(row, 2, 1);
    ASSERT_NE(cells, nullptr);
    expect_rgb(cells[0].bg, 7, 8, 9, "stack background");
    EXPECT_EQ(cells[0].custom_bg, 1);
    EXPECT_EQ(apply({}, {{DULM_CMD_STACK_CLEAR_BACKGROUND, Payload().obj(row)}}), 1);
    EXPECT_EQ(draw(row, 2, 1)[0].custom_bg, 0);
}

// The grid's records, seen through its layout: gap_x is the first gap, gap_y the second.
TEST_F(WidgetRecordsTest, GridRecords) {
    DulmObject *grid = widget("GridBuilder");
    ASSERT_NE(grid, nullptr);
    const int kid = dulm_container_add_object("main", grid, "dulm", "TextBuilder", 1.0f, 1.0f);
    // Rows and columns count from zero, so this is the second row and the second column. Only
    // there do both the first track and the gap enter into the position.
    ASSERT_EQ(dulm_set_buffer_grid_placement_by_uid(kid, 1, 1, 1, 1), 0);
    // A track is a pair of kind and value, after the count. These two columns have kind 0, a fixed
    // size, of 3 and 4 cells.
    const Payload two_fixed = Payload().obj(grid).u32(2).i32(0).i32(3).i32(0).i32(4);
    const Payload weights = Payload().obj(grid).u32(2).i32(1).i32(1).i32(-5).i32(0);
    EXPECT_EQ(apply({}, {{DULM_CMD_GRID_SET_COLUMNS, two_fixed},
                         {DULM_CMD_GRID_SET_ROWS, weights},
                         {DULM_CMD_GRID_SET_ROWS, Payload().obj(grid).u32(0)},  // keeps the rows
                         {DULM_CMD_GRID_SET_GAPS, Payload().obj(grid).i32(2).i32(1)},
                         {DULM_CMD_GRID_SET_PADDING, Payload().obj(grid).i32(1).i32(2).i32(0).i32(0)},
                         {DULM_CMD_GRID_CLEAR_BACKGROUND, Payload().obj(grid)}}),
              6);
    DulmBuffer *buf = buffer(grid->uid);
    buf->width = 20;
    buf->height = 11;
    grid->builder->desc->layout(grid, buf);
    // Columns 3 and 4 two cells apart; rows of weight 1 and 1 (from -5) in 9 - 1 cells.
    const DulmLayoutRect &r = buffer(kid)->layout_rect;
    // The column starts after 3 cells and a gap of 2, at 5, and is 4 wide. The rows share 11 - 2 -
    // 1 = 8 cells, 4 each, so the second one starts after 4 cells and a gap of 1, also at 5. The
    // padding adds 1 and 2.
    EXPECT_EQ(std::vector<int>({r.offset_left, r.offset_top, r.width, r.height}),
              (std::vector<int>{1 + 5, 2 + 5, 4, 4}));
    EXPECT_EQ(draw(grid, 2, 1)[0].custom_bg, 0);
    EXPECT_EQ(apply({}, {{DULM_CMD_GRID_SET_BACKGROUND, Payload().obj(grid).rgb(1, 2, 3)}}), 1);
    const DulmCell *cells = draw(grid, 2, 1);
    expect_rgb(cells[1].bg, 1, 2, 3, "grid background");
}

// ----- the generic readers -----

struct Seen {
    int calls = 0;
    DulmObject *obj = nullptr;
    std::vector<std::string> items;
    bool items_null = false;
    std::vector<DulmGridTrack> tracks;
    bool tracks_null = false;
    // Starts at -1 so that a call with an empty list, which reports 0, differs from no call at
    // all.
    int32_t count = -1;
    int32_t i = 0;
    float f = 0;
    uint8_t u = 0;
    const char *s = nullptr;
};
// The functions below are template arguments of the readers and so cannot carry state of their
// own. They record their arguments here, and each case starts by putting a fresh value in.
Seen seen;

int take_list(DulmObject *obj, const char **items, int32_t n) {
    ++seen.calls;
    seen.obj = obj;
    seen.items_null = items == nullptr;
    seen.count = n;
    // The strings are copied while the call lasts, so the checks do not depend on how long the
    // reader keeps its array.
    for (int32_t k = 0; k < n; ++k) seen.items.emplace_back(items[k]);
    return 0;
}

int take_tracks(DulmObject *obj, const DulmGridTrack *tracks, int32_t n) {
    ++seen.calls;
    seen.obj = obj;
    seen.tracks_null = tracks == nullptr;
    seen.count = n;
    // For a count of 0 the pointer may be null; the range is then empty and nothing is read.
    seen.tracks.assign(tracks, tracks + n);
    return 0;
}

// The readers' own tests run on an object of the test builder, which this family admits.
bool any_builder(const DulmBuilderDesc *) { return true; }

void take_mixed(DulmObject *obj, uint8_t u, int32_t i, float f, const char *s) {
    ++seen.calls;
    seen.obj = obj;
    seen.u = u;
    seen.i = i;
    seen.f = f;
    // Keeps the pointer and not the text. It points into the string table, which the fixture holds
    // until TearDown.
    seen.s = s;
}

class RecordReadersTest : public CommandRecordsTest {
protected:
    // The stream installs the three strings for the whole process, and the acquire then takes a
    // reference for the readers, which are called here without a stream around them.
    void SetUp() override {
        CommandRecordsTest::SetUp();
        seen = Seen{};
        obj = dulm_get_object_addr_by_uid(make("t", "A"));
        ASSERT_NE(obj, nullptr);
        Stream().strings({"zero", "one", "two"}).execute();
        ctx.table = dulm::string_table_acquire();
    }
    void TearDown() override {
        // Released before the base class removes the table and takes the engine down; the acquire
        // in SetUp needs this one matching release.
        dulm::string_table_release(ctx.table);
        CommandRecordsTest::TearDown();
    }
    // Calls the reader the way the executor does: only with at least the minimum length.
    void read(dulm::records::ApplyFn apply, const Payload &p) {
        // Twelve bytes are the handle and the count, the least a list record can have. The readers
        // take this much for granted and check only what follows it.
        ASSERT_GE(p.data.size(), 12u);
        apply(ctx, p.data.data(), static_cast<uint32_t>(p.data.size()));
    }
    DulmObject *obj = nullptr;
    dulm::records::Ctx ctx{nullptr};
};

TEST_F(RecordReadersTest, FieldsAreReadAtPackedOffsets) {
    using namespace dulm::records;
    // The minimum length is the sum of the packed fields: 8 for the handle, 1, and three times 4,
    // which makes 21. The fields begin at 0, 8, 9, 13 and 17, so everything after the byte is
    // unaligned.
    constexpr RecordRow r = row<250, 21, take_mixed, Obj<any_builder>, U8, I32, F32, Str>();
    static_assert(r.entry.min_len == 21);
    Payload p = Payload().obj(obj).u8(0xAB).i32(-7).f32(2.5f).u32(2);
    r.entry.apply(ctx, p.data.data(), 21);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.obj, obj);
    EXPECT_EQ(seen.u, 0xAB);
    EXPECT_EQ(seen.i, -7);  // at offset 9: unaligned
    EXPECT_EQ(seen.f, 2.5f);
    EXPECT_STREQ(seen.s, "two");

    // The table holds three strings, ids 0 to 2, so id 3 is the first one out of range. The
    // function must not be called at all, and the call count stays at 1.
    Payload bad_id = Payload().obj(obj).u8(0).i32(0).f32(0).u32(3);
    r.entry.apply(ctx, bad_id.data.data(), 21);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(RecordReadersTest, StringLists) {
    using dulm::records::apply_string_list;
    struct Case {
        const char *what;
        Payload payload;
        bool called;
        std::vector<std::string> items;
    } cases[] = {
        {"two ids", Payload().obj(obj).u32(2).u32(2).u32(0), true, {"two", "zero"}},
        {"extra bytes ignored", Payload().obj(obj).u32(1).u32(1).u32(9), true, {"one"}},
        {"count 0", Payload().obj(obj).u32(0), true, {}},
        {"count 3, room for 2", Payload().obj(obj).u32(3).u32(0).u32(0), false, {}},
        {"id out of range", Payload().obj(obj).u32(2).u32(0).u32(3), false, {}},
        {"4n wraps in 32 bits", Payload().obj(obj).u32(0x40000000u), false, {}},
        {"count above int32", Payload().obj(obj).u32(0x80000000u), false, {}},
        {"unknown object", Payload().u64(0x1000).u32(1).u32(0), false, {}},
    };
    // Two of the cases are about arithmetic: 0x40000000 ids of four bytes make 2^32, which is 0 in
    // 32 bits, so a length check done in that width would let them pass. The refused cases must
    // not reach the function even with part of the list.
    for (const Case &c : cases) {
        seen = Seen{};
        read(&apply_string_list<take_list, any_builder>, c.payload);
        EXPECT_EQ(seen.calls, c.called ? 1 : 0) << c.what;
        if (!c.called) continue;
        EXPECT_EQ(seen.obj, obj) << c.what;
        EXPECT_FALSE(seen.items_null) << c.what;  // an empty list is still an array
        EXPECT_EQ(seen.count, static_cast<int32_t>(c.items.size())) << c.what;
        EXPECT_EQ(seen.items, c.items) << c.what;
    }
    seen = Seen{};
    // Lets the reader's first allocation fail. It has to drop the record instead of calling the
    // function with an incomplete list.
    dulm_alloc_fail_at(1);
    read(&apply_string_list<take_list, any_builder>, Payload().obj(obj).u32(1).u32(0));
    dulm_alloc_fail_at(0);
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(RecordReadersTest, GridTracks) {
    using dulm::records::apply_tracks;
    struct Case {
        const char *what;
        Payload payload;
        bool called;
        std::vector<std::pair<uint32_t, int32_t>> tracks;
    } cases[] = {
        {"pairs copied unchanged", Payload().obj(obj).u32(2).i32(0).i32(5).i32(-1).i32(-9), true,
         {{0u, 5}, {0xFFFFFFFFu, -9}}},
        {"count 0", Payload().obj(obj).u32(0), true, {}},
        {"count 2, room for 1", Payload().obj(obj).u32(2).i32(1).i32(1).i32(1), false, {}},
        {"8n wraps in 32 bits", Payload().obj(obj).u32(0x20000000u), false, {}},
        {"count above int32", Payload().obj(obj).u32(0x80000001u), false, {}},
    };
    // A track takes eight bytes, so here 0x20000000 is the count whose size wraps to 0 in 32 bits.
    // The reader does not judge the pairs themselves: a kind of -1 arrives as 0xFFFFFFFF and a
    // negative value as it is.
    for (const Case &c : cases) {
        seen = Seen{};
        read(&apply_tracks<take_tracks, any_builder>, c.payload);
        EXPECT_EQ(seen.calls, c.called ? 1 : 0) << c.what;
        if (!c.called) continue;
        EXPECT_EQ(seen.tracks_null, c.tracks.empty()) << c.what;  // no array for count 0
        // Fatal on purpose, since the loop below indexes both lists by the expected length.
        ASSERT_EQ(seen.tracks.size(), c.tracks.size()) << c.what;
        for (size_t k = 0; k < c.tracks.size(); ++k) {
            EXPECT_EQ(seen.tracks[k].kind, c.tracks[k].first) << c.what;
            EXPECT_EQ(seen.tracks[k].value, c.tracks[k].second) << c.what;
        }
    }
    seen = Seen{};
    // As with the string lists, a failed allocation means that the function is not called.
    dulm_alloc_fail_at(1);
    read(&apply_tracks<take_tracks, any_builder>, Payload().obj(obj).u32(1).i32(1).i32(1));
    dulm_alloc_fail_at(0);
    EXPECT_EQ(seen.calls, 0);
}

// Two threads run streams with different tables at once; each resolves against its own.
TEST_F(CommandRecordsTest, ConcurrentStreamsKeepTheirOwnTables) {
    constexpr int rounds = 300;
    auto worker = [](char tag) {
        for (int i = 0; i < rounds; ++i) {
            // The tag and the round make each name unique over both threads, so a scene can only
            // come from the stream that names it.
            const std::string name = std::string(1, tag) + std::to_string(i);
            Stream s;
            // The tables differ in length as well as in content, and in both of them id 0 is the
            // scene of this round.
            if (tag == 'b') s.strings({name, "spare"});
            else s.strings({name});
            s.record(DULM_CMD_SCENE_INIT, Payload().u32(0))
                .record(DULM_CMD_SCENE_SELECT, Payload().u32(0))
                .record(DULM_CMD_SCENE_TRANSACTION_BEGIN, Payload().u32(0));
            // The table record and the three scene records, all counted although the other thread
            // is running its own streams.
            EXPECT_EQ(s.execute(), 4);
        }
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    for (char tag : {'a', 'b'})
        for (int i = 0; i < rounds; ++i) {
            const std::string name = std::string(1, tag) + std::to_string(i);
            DulmScene *s = dulm_get_scene(name.c_str());
            ASSERT_NE(s, nullptr) << name;
            // Each scene was begun once by its own stream. A record that resolved id 0 against the
            // other thread's table would leave one scene at depth 0 and another at 2.
            EXPECT_EQ(s->transaction_depth, 1) << name;
        }
}

}  // namespace
