// Every exported list is whole whenever outside code runs: a plug-in builder whose every
// operation reads the registry as native code would finds no hole, no null entry and counts
// of what is live, on each road the engine calls it by (mouse routing, the per-frame pass,
// the content pass's resize, layout and draw, create and destroy from direct calls and from
// command streams, the destroys of a scene's clear and free), also when the call itself
// frees objects and reads again afterwards, or when the engine work that calls it made the
// holes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stream_writer.h"
#include "support/counting_builder.h"
#include "support/registry_reader.h"
#include "engine/dulm_plugin.h"

namespace {

constexpr int kObjects = 60;

std::string g_faults;             // what the readers in builder code found, call by call
const char *g_act_in = nullptr;   // the operation whose next call frees the victims
std::vector<int> g_victims;
bool g_acted = false;
std::string g_seen_after;         // what that call read after its frees
int g_roots_after = -1, g_entries_after = -1;
int g_destroys = 0;

void look(const char *op) {
    const std::string f = read_registry();
    if (!f.empty()) g_faults += std::string(op) + ": " + f;
}

void act(const char *op) {
    if (!g_act_in || std::strcmp(g_act_in, op) != 0) return;
    g_act_in = nullptr;
    g_acted = true;
    for (int uid : g_victims) dulm_free_buffer("main", uid);
    const DulmScene *s = dulm_get_scene("main");
    g_roots_after = s->root_count;
    g_entries_after = dulm_registry.subcycle_lists[dulm_subcycle_list_find("main")]->entry_count;
    g_seen_after = read_registry();
}

void *r_create(void *, DulmObject *) {
    look("create");
    return new int(0);
}
void r_destroy(void *state) {
    g_destroys += 1;
    look("destroy");
    act("destroy");
    delete static_cast<int *>(state);
}
int r_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) {
    look("handle_input");
    act("handle_input");
    return 0;
}
void r_resize(DulmObject *, DulmBuffer *, int, int) {
    look("resize");
    act("resize");
}
void r_layout(DulmObject *, DulmBuffer *) {
    look("layout");
    act("layout");
}
void r_scroll_offset(DulmObject *, int *x, int *y) {
    look("get_scroll_offset");
    *x = *y = 0;
}
void r_insets(DulmObject *, int *l, int *t, int *r, int *b) {
    look("get_viewport_insets");
    *l = *t = 0;
    if (r) *r = 0;
    if (b) *b = 0;
}
void r_content_size(DulmObject *, int *w, int *h) {
    look("get_content_size");
    *w = *h = 4;
}
DulmCell *r_draw(DulmObject *, DulmBuffer *) {
    look("draw");
    act("draw");
    return nullptr;
}

class OutsideCodeListsTest : public SceneModelTest {
protected:
    void SetUp() override {
        SceneModelTest::SetUp();
        desc_ = make_test_descriptor("test", "Reader");
        desc_.create = r_create;
        desc_.destroy = r_destroy;
        desc_.handle_input = r_input;
        desc_.resize = r_resize;
        desc_.layout = r_layout;
        desc_.draw = r_draw;
        ASSERT_EQ(dulm_register_builder(&desc_), 0);
        scroll_desc_ = desc_;
        scroll_desc_.builder_name = "ScrollReader";
        scroll_desc_.get_scroll_offset = r_scroll_offset;
        scroll_desc_.get_viewport_insets = r_insets;
        scroll_desc_.get_content_size = r_content_size;
        ASSERT_EQ(dulm_register_builder(&scroll_desc_), 0);
        ASSERT_EQ(dulm_init_scene("side"), 0);
        fake_console_.set_window(80, 24);
        ASSERT_EQ(dulm_select_scene("main"), 0);
        g_faults.clear();
        g_act_in = nullptr;
        g_acted = false;
        g_seen_after.clear();
        g_roots_after = g_entries_after = -1;
    }
    void TearDown() override {
        g_act_in = nullptr;
        SceneModelTest::TearDown();
    }
    static int make_reader(const char *scene) {
        return dulm_object_create_ex("test", "Reader", scene, 0.1f, 0.1f, 0, 0, 0);
    }
    DulmBuilderDesc desc_{}, scroll_desc_{};
};

// A mouse press routed to its hit target.
void press_on(int uid) {
    DulmMouseEvent m{DULM_MOUSE_PRESS, 0, 1, 1, 1, 0.0, 1};
    DulmKeyEvent k{};
    DulmInputEvent ev{1, 1, &m, &k, 0, 0};
    dulm_input_dispatch(dulm_get_scene("main"), &ev, uid, -1);
}

// A stream of frees, then the record given.
void stream_after_frees(const std::vector<int> &frees, const std::function<void(Stream &)> &then) {
    Stream s;
    s.strings({"main", "test:Reader", "side", "test:ScrollReader"});
    for (int uid : frees) s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(uid));
    then(s);
    s.execute();
}

TEST_F(OutsideCodeListsTest, BuilderCodeOnEveryRoadSeesWholeLists) {
    struct Case {
        const char *name;
        const char *acting;  // the operation whose call frees two objects, or null
        std::function<void(const std::vector<int> &)> run;
        int roots_left;      // after the road
    };
    const std::vector<Case> cases = {
        {"a press routed to its hit target", "handle_input",
         [](const std::vector<int> &u) { press_on(u[30]); }, kObjects - 2},
        {"the per-frame pass", "handle_input", [](const std::vector<int> &) { dulm_main_loop(); },
         kObjects - 2},
        {"resize in the content pass", "resize",
         [](const std::vector<int> &) { dulm_main_loop(); }, kObjects - 2},
        {"layout in the content pass", "layout",
         [](const std::vector<int> &) { dulm_main_loop(); }, kObjects - 2},
        {"draw in the content pass", "draw", [](const std::vector<int> &) { dulm_main_loop(); },
         kObjects - 2},
        {"destroy from a free", "destroy",
         [](const std::vector<int> &u) { dulm_free_buffer("main", u[20]); }, kObjects - 3},
        {"destroy in a stream after frees", nullptr,
         [](const std::vector<int> &u) {
             stream_after_frees({u[10], u[40]}, [&](Stream &s) {
                 s.record(DULM_CMD_BUFFER_FREE, Payload().u32(0).i32(u[20]));
             });
         },
         kObjects - 3},
        {"create in a stream after frees", nullptr,
         [](const std::vector<int> &u) {
             stream_after_frees({u[10], u[40]}, [](Stream &s) {
                 s.record(DULM_CMD_OBJECT_CREATE_EX,
                          Payload().u32(1).u32(0).f32(0.1f).f32(0.1f).f32(0).f32(0).i32(0));
             });
         },
         kObjects - 1},
        {"a scrolling reader made and given a child in a stream after frees", nullptr,
         [](const std::vector<int> &u) {
             const int next = dulm_registry.next_uid;
             stream_after_frees({u[10], u[40]}, [&](Stream &s) {
                 s.record(DULM_CMD_OBJECT_CREATE_EX,
                          Payload().u32(3).u32(0).f32(0.5f).f32(0.5f).f32(0).f32(0).i32(0));
                 s.record(DULM_CMD_BUFFER_SET_PARENT, Payload().u32(0).i32(u[20]).i32(next));
                 s.record(DULM_CMD_BUFFER_SET_LAYOUT_RECT, Payload().i32(u[20]).i32(1).i32(1).i32(2).i32(2));
             });
             dulm_main_loop();
         },
         kObjects - 2},
        {"another scene's free in a stream after frees", nullptr,
         [](const std::vector<int> &u) {
             stream_after_frees({u[10], u[40]},
                                [](Stream &s) { s.record(DULM_CMD_SCENE_FREE, Payload().u32(2)); });
         },
         kObjects - 2},
        {"a scene's clear in a stream after frees", nullptr,
         [](const std::vector<int> &u) {
             stream_after_frees({u[10], u[40], u[50]},
                                [](Stream &s) { s.record(DULM_CMD_SCENE_CLEAR, Payload().u32(0)); });
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!dulm_get_scene("side")) {
            ASSERT_EQ(dulm_init_scene("side"), 0);
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_GT(make_reader("side"), 0);
        }
        std::vector<int> uids;
        for (int i = 0; i < kObjects; ++i) uids.push_back(make_reader("main"));
        ASSERT_EQ(read_registry(), "");
        g_faults.clear();
        g_acted = false;
        g_act_in = c.acting;
        g_victims = {uids[35], uids[45]};
        c.run(uids);
        g_act_in = nullptr;
        EXPECT_EQ(g_faults, "");
        if (c.acting) {
            EXPECT_TRUE(g_acted);
            EXPECT_EQ(g_seen_after, "");
            EXPECT_EQ(g_roots_after, kObjects - 2 - (std::strcmp(c.acting, "destroy") == 0));
            EXPECT_EQ(g_entries_after, g_roots_after);
        }
        EXPECT_EQ(dulm_get_scene("main")->root_count, c.roots_left);
        EXPECT_EQ(read_registry(), "");
        dulm_clear_scene("main");
        dulm_clear_scene("side");
    }
}

// A stream's run of frees in random order, a container with children among them: the
// destroys wait for the run's end and then each finds every list whole; the first one frees
// two more objects and reads again, and all ran before the stream returned.
TEST_F(OutsideCodeListsTest, DestroysOfAStreamsRunOfFreesSeeWholeLists) {
    std::vector<int> uids;
    for (int i = 0; i < kObjects; ++i) uids.push_back(make_reader("main"));
    for (int i = 0; i < 40; ++i) {
        const int child = make_reader("main");
        ASSERT_EQ(dulm_set_buffer_parent("main", child, uids[25]), 0);
        uids.push_back(child);
    }
    std::vector<int> frees;
    for (size_t k = 0; k < uids.size(); ++k) {
        const size_t at = (k * 37) % uids.size();  // 37 and 100 share no factor: each once
        if (at % 4 != 1 && at != 35 && at != 45) frees.push_back(uids[at]);
    }
    ASSERT_EQ(read_registry(), "");
    g_faults.clear();
    g_destroys = 0;
    g_act_in = "destroy";
    g_victims = {uids[35], uids[45]};
    const int live_before = dulm_get_scene("main")->buffer_count;
    stream_after_frees(frees, [](Stream &) {});
    g_act_in = nullptr;
    EXPECT_TRUE(g_acted);
    EXPECT_EQ(g_faults, "");
    EXPECT_EQ(g_seen_after, "");
    EXPECT_EQ(g_destroys, int(frees.size()) + 2);
    EXPECT_EQ(dulm_get_scene("main")->buffer_count, live_before - int(frees.size()) - 2);
    // The first destroy ran once the run's frees were all done.
    EXPECT_EQ(g_entries_after, live_before - int(frees.size()) - 2);
    EXPECT_EQ(read_registry(), "");
}

}  // namespace
