// Input routing: the mouse target chain, mouse dispatch with its private records and the
// capture, and the per-frame pass over the listed objects.
#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/input_routing_internal.h"
#include "recorder_builder.h"

namespace {

using recorder::Call;

// Checks which objects a mouse or key event reaches, in what order and with what view of it.
// RoutingTest builds a small tree of recorder objects for each test; they log their calls in
// recorder::calls and can be told to consume, to report a change or to run a hook. The tests then
// call the target collection, the mouse dispatch or the per-frame pass directly and read the log,
// the shared routing record and the buffers' redraw flags. The mouse capture is not tied to a
// scene, so the fixture ends it before and after each test.
DulmMouseEvent mouse_event(int kind, int btn = 0, int held = 0, int col = 1, int row = 1) {
    return DulmMouseEvent{kind, btn, held, col, row, 0.0, 1};
}

// With has_event 0 this is a record that carries no key, for tests where the pass needs the record
// but no key event. The code is still filled in, so has_event alone tells the two apart.
DulmKeyEvent key_event(int code, int has_event = 1) {
    DulmKeyEvent k{};
    k.btn = k.code = code;
    k.scancode = -1;
    k.pressed = 1;
    k.has_event = has_event;
    return k;
}

std::vector<int> uids_of_calls() {
    std::vector<int> v;
    for (const Call &c : recorder::calls) v.push_back(c.uid);
    return v;
}

class RoutingTest : public RecorderTest {
protected:
    // The order of creation matters: the tests of the per-frame pass expect the calls as outer,
    // inner, list, item, plain. Only the first three are made as scrollers, which is why a chain
    // can climb through them.
    void SetUp() override {
        RecorderTest::SetUp();
        dulm_mouse_capture_end(0);
        // outer (scrolls) > inner (scrolls) > list (scrolls) > item; plain stands alone.
        outer = make(1, 1, 0, 0, true);
        inner = make(1, 1, 0, 0, true);
        list = make(1, 1, 0, 0, true);
        item = make();
        plain = make();
        ASSERT_EQ(dulm_set_buffer_parent("main", inner, outer), 0);
        ASSERT_EQ(dulm_set_buffer_parent("main", list, inner), 0);
        ASSERT_EQ(dulm_set_buffer_parent("main", item, list), 0);
    }
    void TearDown() override {
        dulm_mouse_capture_end(0);
        RecorderTest::TearDown();
    }
    // Returns the collected uids as a vector, in target order. The capacity must not exceed the 64
    // slots of the local array; smaller values test how the chain is cut.
    std::vector<int> chain(const DulmMouseEvent &m, int hit, int scroll, int capacity = 64) {
        int32_t uids[64];
        int n = dulm_input_collect_targets(scene(), &m, hit, scroll, uids, capacity);
        return std::vector<int>(uids, uids + n);
    }
    DulmSubcycleList *subcycles() {
        return dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")];
    }
    int outer = 0, inner = 0, list = 0, item = 0, plain = 0;
};

TEST_F(RoutingTest, TargetChainRunsFromTheHitThroughEveryScrollingAncestor) {
    const DulmMouseEvent wheel = mouse_event(DULM_MOUSE_WHEEL_BACK);
    // When the hit is itself the scroll target it is listed once, not twice. In the next case the
    // hit item, which does not scroll, comes first and the climb starts at list.
    EXPECT_EQ(chain(wheel, list, list), (std::vector<int>{list, inner, outer}));
    EXPECT_EQ(chain(wheel, item, list), (std::vector<int>{item, list, inner, outer}));
    // A short capacity keeps the front of the chain, so the innermost targets survive.
    EXPECT_EQ(chain(wheel, item, list, 2), (std::vector<int>{item, list}));
    EXPECT_EQ(chain(wheel, plain, -1), (std::vector<int>{plain}));
    EXPECT_EQ(chain(wheel, -1, list), std::vector<int>{}) << "empty space reaches nobody";
    int32_t one[1];
    // A missing scene, a missing event or no room each give an empty chain.
    EXPECT_EQ(dulm_input_collect_targets(nullptr, &wheel, item, list, one, 1), 0);
    EXPECT_EQ(dulm_input_collect_targets(scene(), nullptr, item, list, one, 1), 0);
    EXPECT_EQ(dulm_input_collect_targets(scene(), &wheel, item, list, one, 0), 0);
}

TEST_F(RoutingTest, ChainClimbsANestOfScrollersInASceneOfNothingElse) {
    // The climb's bound must count parent steps only: a scene holding just the nest (each
    // buffer scrolls) still yields every ancestor, innermost first.
    ASSERT_EQ(dulm_init_scene("nest"), 0);
    std::vector<int> nest;
    for (int i = 0; i < 4; ++i) {
        nest.push_back(dulm_object_create_ex("test", "RecorderScroll", "nest", 1, 1, 0, 0, 0));
        // Each buffer becomes the child of the one before, so nest[3] is the innermost and a hit
        // at depth 2 has to yield three uids.
        if (i > 0) {
            ASSERT_EQ(dulm_set_buffer_parent("nest", nest[i], nest[i - 1]), 0);
        }
    }
    const DulmMouseEvent wheel = mouse_event(DULM_MOUSE_WHEEL_BACK);
    int32_t uids[64];
    DulmScene *s = dulm_get_scene("nest");
    struct Case {
        int depth;  // index of the hit (and scroll) buffer in the nest
        std::vector<int> expected;
    } cases[] = {
        {3, {nest[3], nest[2], nest[1], nest[0]}},
        {2, {nest[2], nest[1], nest[0]}},
        {1, {nest[1], nest[0]}},
        {0, {nest[0]}},
    };
    for (const Case &c : cases) {
        const int n = dulm_input_collect_targets(s, &wheel, nest[c.depth], nest[c.depth], uids, 64);
        EXPECT_EQ(std::vector<int>(uids, uids + n), c.expected) << "depth " << c.depth;
    }
}

// With plain holding the capture, a drag is judged by its mask of held buttons and a release by
// its own button. So a drag with button 1 and mask 1 is captured and one with mask 2 is not, while
// a release of button 2 is not captured although mask 1 says the left is still down.
TEST_F(RoutingTest, CaptureTakesDragsAndTheLeftReleaseOnly) {
    ASSERT_EQ(dulm_mouse_capture_begin(plain), 0);
    struct Case {
        DulmMouseEvent m;
        bool captured;
    } cases[] = {
        {mouse_event(DULM_MOUSE_DRAG, 0, 1), true},
        {mouse_event(DULM_MOUSE_DRAG, 1, 1), true},   // the left button is still held
        {mouse_event(DULM_MOUSE_DRAG, 1, 2), false},
        {mouse_event(DULM_MOUSE_RELEASE, 0, 0), true},
        {mouse_event(DULM_MOUSE_RELEASE, 2, 1), false},
        {mouse_event(DULM_MOUSE_PRESS, 0, 1), false},  // a press goes where it lands
        {mouse_event(DULM_MOUSE_MOVE, 0, 0), false},
    };
    for (const Case &c : cases) {
        std::vector<int> expected =
            c.captured ? std::vector<int>{plain} : std::vector<int>{item, list, inner, outer};
        EXPECT_EQ(chain(c.m, item, list), expected) << "event " << c.m.event << " btn " << c.m.btn;
    }
    DulmMouseEvent idle = mouse_event(DULM_MOUSE_DRAG, 0, 1);
    // A record without an event does not go to the holder, even though its kind and mask would
    // otherwise qualify.
    idle.has_event = 0;
    EXPECT_EQ(chain(idle, item, -1), std::vector<int>{item});
}

TEST_F(RoutingTest, CaptureOfAUidWithoutBufferIsDropped) {
    // Beginning a capture does not check the uid. It is collecting the targets of a drag that
    // finds no buffer and ends the capture, so the uid has to be read after the chain.
    ASSERT_EQ(dulm_mouse_capture_begin(9999), 0);
    EXPECT_EQ(chain(mouse_event(DULM_MOUSE_DRAG, 0, 1), item, -1), std::vector<int>{item});
    EXPECT_EQ(dulm_get_mouse_capture_uid(), -1);
}

TEST_F(RoutingTest, ClimbEndsOnACyclicParentChain) {
    // The tree refuses cycles; a damaged record must still not trap the climb.
    buffer(outer)->parent_uid = list;
    std::vector<int> got = chain(mouse_event(DULM_MOUSE_WHEEL_FORWARD), item, list);
    EXPECT_EQ(got, (std::vector<int>{item, list, inner, outer}));
}

TEST_F(RoutingTest, DispatchStopsAtTheFirstConsumerWithPrivateRecords) {
    recorder::state_of(list)->consume_mouse = true;
    recorder::state_of(list)->result = 1;
    // Tries to consume the key from a mouse handler; the checks below show that this does not
    // reach the shared routing record.
    recorder::state_of(list)->hook = [](DulmInputEvent *ev) { ev->consumed_keyboard = 1; };
    scene()->current_focus = list;
    DulmMouseEvent m = mouse_event(DULM_MOUSE_WHEEL_BACK);
    DulmKeyEvent k = key_event('x');
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    // The generation is read and the flag cleared before the dispatch, so the later checks see
    // exactly one redraw mark, caused by the result of 1 that list returns.
    const int32_t gen = buffer(list)->redraw_generation;
    buffer(list)->required_redraw = 0;

    EXPECT_EQ(dulm_input_dispatch(scene(), &routing, item, list), 1);
    // List consumes the event, so inner and outer, which are next in the chain, are not called.
    EXPECT_EQ(uids_of_calls(), (std::vector<int>{item, list}));
    for (const Call &c : recorder::calls) {
        EXPECT_EQ(c.active, 1);
        EXPECT_EQ(c.key_event, 0) << "handlers reached by the mouse do not see the key";
        EXPECT_EQ(c.mouse_event, 1);
        EXPECT_EQ(c.focused, c.uid == list ? 1 : 0);
    }
    EXPECT_EQ(routing.consumed_mouse, 1);
    EXPECT_EQ(routing.consumed_keyboard, 0) << "a mouse handler's key consumption stays private";
    EXPECT_EQ(k.has_event, 1);
    EXPECT_EQ(buffer(list)->redraw_generation, gen + 1);
    EXPECT_EQ(buffer(list)->required_redraw, 1);

    recorder::calls.clear();
    EXPECT_EQ(dulm_input_dispatch(scene(), &routing, item, list), 0) << "already consumed";
    EXPECT_TRUE(recorder::calls.empty());
    m.has_event = 0;
    // Consumption is reset so that the missing event alone explains the empty result. The routing
    // record points at m, so clearing has_event there is enough.
    routing.consumed_mouse = 0;
    EXPECT_EQ(dulm_input_dispatch(scene(), &routing, item, list), 0);
    EXPECT_TRUE(recorder::calls.empty());
}

// Handlers touch their builder's state, so the dispatch and the per-frame pass call them with
// the registry lock held.
TEST_F(RoutingTest, HandlersRunWithTheRegistryLockHeld) {
    int locked = 0, calls = 0;
    // Counts the calls as well as the locked ones; without the total, a run that reached no
    // handler would pass.
    auto note = [&](DulmInputEvent *) {
        ++calls;
        if (registry_lock_taken()) ++locked;
    };
    for (int uid : {item, list, inner, outer, plain}) recorder::state_of(uid)->hook = note;
    DulmMouseEvent m = mouse_event(DULM_MOUSE_WHEEL_BACK);
    DulmKeyEvent k = key_event('x');
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm_input_dispatch(scene(), &routing, item, list);
    dulm::FrameInput in;
    in.routing = &routing;
    in.has_key = true;
    in.has_mouse = true;
    dulm::input_run_subcycles(scene(), subcycles(), in);
    // Nobody consumes, so the dispatch calls item, list, inner and outer, and the pass then calls
    // all five objects.
    EXPECT_EQ(calls, 4 + 5);
    EXPECT_EQ(locked, calls);
}

TEST_F(RoutingTest, LeftReleaseEndsTheCaptureWhoeverHoldsIt) {
    struct Case {
        int btn;
        int hit;
        int capture_after;
    } cases[] = {{0, -1, -1}, {0, item, -1}, {1, item, -2}};
    for (const Case &c : cases) {
        ASSERT_EQ(dulm_mouse_capture_begin(plain), 0);
        DulmMouseEvent m = mouse_event(DULM_MOUSE_RELEASE, c.btn);
        // There is no key record here: a mouse dispatch has to work with a null keyboard pointer.
        DulmInputEvent routing{0, 0, &m, nullptr, 0, 0};
        dulm_input_dispatch(scene(), &routing, c.hit, -1);
        EXPECT_EQ(dulm_get_mouse_capture_uid(), c.capture_after == -2 ? plain : -1) << c.btn;
        // The release of button 1 leaves the capture in place, so it is ended by hand before the
        // next case.
        dulm_mouse_capture_end(0);
    }
}

// The key goes down the list until consumed; the entries after that are called without it
// (both records, neither event theirs), so that a change of their own (here the last
// one's) shows in this frame.
TEST_F(RoutingTest, KeyGoesDownTheListUntilConsumed) {
    recorder::state_of(inner)->consume_key = true;
    recorder::state_of(plain)->result = 1;
    DulmKeyEvent k = key_event('q');
    DulmMouseEvent m = mouse_event(DULM_MOUSE_MOVE);
    m.has_event = 0;
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm::FrameInput in;
    in.routing = &routing;
    in.has_key = true;
    buffer(plain)->required_redraw = 0;
    EXPECT_EQ(dulm::input_run_subcycles(scene(), subcycles(), in), 1);
    EXPECT_EQ(uids_of_calls(), (std::vector<int>{outer, inner, list, item, plain}));
    for (const Call &c : recorder::calls) {
        const bool reached = c.uid == outer || c.uid == inner;
        EXPECT_EQ(c.active, reached ? 1 : 0) << c.uid;
        EXPECT_EQ(c.key_event, reached ? 1 : 0) << c.uid;
        // Entries past the consumer can still read the key's code; only the event flag and active
        // tell them that it is not theirs.
        EXPECT_EQ(c.key_code, 'q') << c.uid;
        EXPECT_EQ(c.mouse_event, 0) << c.uid;
    }
    EXPECT_EQ(routing.consumed_keyboard, 1);
    EXPECT_EQ(buffer(plain)->required_redraw, 1);
}

TEST_F(RoutingTest, ActiveFollowsTheSharedKeyRecordEntryByEntry) {
    // The pass hands out the frame's key record itself: a handler that clears its has_event
    // makes the later entries inactive.
    recorder::state_of(inner)->hook = [](DulmInputEvent *ev) { ev->keyboard->has_event = 0; };
    DulmKeyEvent k = key_event('q');
    DulmMouseEvent m{};
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm::FrameInput in;
    in.routing = &routing;
    in.has_key = true;
    dulm::input_run_subcycles(scene(), subcycles(), in);
    std::vector<int> active;
    for (const Call &c : recorder::calls) active.push_back(c.active);
    EXPECT_EQ(uids_of_calls(), (std::vector<int>{outer, inner, list, item, plain}));
    EXPECT_EQ(active, (std::vector<int>{1, 1, 0, 0, 0}));
}

TEST_F(RoutingTest, MouseReachesTheListOnlyAsAPosition) {
    // The first object in the list consumes the mouse, so each later entry should see the flag
    // already set while outer itself sees 0.
    recorder::state_of(outer)->hook = [](DulmInputEvent *ev) { ev->consumed_mouse = 1; };
    recorder::state_of(list)->result = 1;
    DulmKeyEvent k = key_event(0, 0);
    DulmMouseEvent m = mouse_event(DULM_MOUSE_MOVE, 0, 0, 3, 4);
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm::FrameInput in;
    in.routing = &routing;
    in.has_mouse = true;
    buffer(item)->required_redraw = 0;
    EXPECT_EQ(dulm::input_run_subcycles(scene(), subcycles(), in), 1);
    EXPECT_EQ(uids_of_calls(), (std::vector<int>{outer, inner, list, item, plain}));
    for (size_t i = 0; i < recorder::calls.size(); ++i) {
        const Call &c = recorder::calls[i];
        EXPECT_EQ(c.active, 0);
        // The frame has a mouse event, yet the handlers are shown none. As m keeps its own flag,
        // they cannot have been given that record with the flag cleared for good.
        EXPECT_EQ(c.mouse_event, 0);
        EXPECT_EQ(c.consumed_mouse, i == 0 ? 0 : 1) << "consumption carries forward";
    }
    EXPECT_EQ(m.has_event, 1) << "the frame's own record is untouched";
    EXPECT_EQ(buffer(list)->required_redraw, 1);
    EXPECT_EQ(buffer(item)->required_redraw, 0);
}

// Neither record holds an event and no handler is told to report a change, so the size change
// alone makes the calls active and marks the five buffers.
TEST_F(RoutingTest, ResizeCallsEveryObjectActiveAndMarksItsBuffer) {
    for (int uid : {outer, inner, list, item, plain}) buffer(uid)->required_redraw = 0;
    DulmKeyEvent k = key_event(0, 0);
    DulmMouseEvent m = mouse_event(DULM_MOUSE_MOVE);
    m.has_event = 0;
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm::FrameInput in;
    in.routing = &routing;
    in.size_changed = true;
    EXPECT_EQ(dulm::input_run_subcycles(scene(), subcycles(), in), 1);
    EXPECT_EQ(recorder::calls.size(), 5u);
    for (const Call &c : recorder::calls) EXPECT_EQ(c.active, 1);
    for (int uid : {outer, inner, list, item, plain}) EXPECT_EQ(buffer(uid)->required_redraw, 1);
}

// The key and the pointer reach only the modal's subtree; the objects outside it are still
// called, with both records but neither event theirs, so that a change of their own state
// shows. What they consume reaches nobody.
TEST_F(RoutingTest, ModalConfinesTheInputOfThePass) {
    // Also moves the focus: the test does not set it, yet the calls are expected to show list as
    // focused.
    ASSERT_EQ(dulm_scene_activate_modal("main", list), 0);
    recorder::state_of(outer)->consume_key = true;  // would end the pass if the key reached it
    recorder::state_of(plain)->result = 1;
    for (int uid : {outer, inner, list, item, plain}) buffer(uid)->required_redraw = 0;
    DulmKeyEvent k = key_event('a');
    DulmMouseEvent m = mouse_event(DULM_MOUSE_MOVE);
    m.has_event = 0;  // the pointer's position only
    DulmInputEvent routing{0, 0, &m, &k, 0, 0};
    dulm::FrameInput in;
    in.routing = &routing;
    in.has_key = true;
    in.modal_active = true;
    // The result is 1 although the key stays unconsumed: the change reported by plain, outside the
    // modal, is enough.
    EXPECT_EQ(dulm::input_run_subcycles(scene(), subcycles(), in), 1);
    ASSERT_EQ(uids_of_calls(), (std::vector<int>{outer, inner, list, item, plain}));
    for (const Call &c : recorder::calls) {
        // Only the modal and what lies below it count as inside. Inner and outer are its
        // ancestors, and are treated like plain.
        const bool inside = c.uid == list || c.uid == item;
        EXPECT_EQ(c.active, inside ? 1 : 0) << c.uid;
        EXPECT_EQ(c.key_event, inside ? 1 : 0) << c.uid;
        EXPECT_EQ(c.mouse_event, 0) << c.uid;
        // Objects outside are shown the key as already consumed. That holds for their view only:
        // list and item, called after outer and inner, still see 0, and so does the shared record
        // at the end.
        EXPECT_EQ(c.consumed_keyboard, inside ? 0 : 1) << c.uid;
        EXPECT_EQ(c.focused, c.uid == list ? 1 : 0) << c.uid;
    }
    EXPECT_EQ(routing.consumed_keyboard, 0);
    EXPECT_EQ(buffer(plain)->required_redraw, 1);  // its own change, reported outside
    EXPECT_EQ(buffer(outer)->required_redraw, 0);
}

}  // namespace
