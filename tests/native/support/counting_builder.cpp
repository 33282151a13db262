/*
 * Backs engine tests with two builders whose create and destroy callbacks keep a ledger of
 * heap-allocated states in file-level globals. Both builders share that ledger, so the counts
 * don't tell them apart. The scroll callbacks answer from the fields of the object's state, which
 * a test can change through state_of. The fixture clears the ledger before registering the
 * builders, and checks it once the base teardown has run.
 */
#include "engine/scene/buffer_extra.h"
#include "counting_builder.h"
#include "engine/dulm_plugin.h"

#include <set>

namespace {

std::set<CountingState *> g_live;
int g_creates = 0, g_destroys = 0, g_bad = 0;
bool g_fail_next = false;

void *count_create(void *, DulmObject *obj) {
    // The flag is cleared before returning, so one request fails one create, of either builder. A
    // failed create adds nothing to g_live or g_creates, which keeps creates equal to destroys.
    if (g_fail_next) {
        g_fail_next = false;
        return nullptr;
    }
    auto *s = new CountingState;
    s->uid = obj ? obj->uid : 0;
    g_live.insert(s);
    g_creates += 1;
    return s;
}

void count_destroy(void *state) {
    auto *s = static_cast<CountingState *>(state);
    // Erasing compares only the pointer's value, so a state already freed is counted in g_bad
    // without being read or deleted again.
    if (g_live.erase(s) == 0) {
        g_bad += 1;
        return;
    }
    g_destroys += 1;
    delete s;
}

int count_input(DulmObject *, uint8_t, uint8_t, DulmInputEvent *) { return 0; }
DulmCell *count_draw(DulmObject *, DulmBuffer *) { return nullptr; }

CountingState *state(DulmObject *obj) { return static_cast<CountingState *>(obj->state); }

void scroll_offset(DulmObject *obj, int *x, int *y) {
    *x = state(obj)->scroll_x;
    *y = state(obj)->scroll_y;
}

void viewport_insets(DulmObject *obj, int *l, int *t, int *r, int *b) {
    const CountingState *s = state(obj);
    *l = s->inset_left;
    *t = s->inset_top;
    // The right and bottom outputs may be null; the left and top ones are written unconditionally.
    if (r) *r = s->inset_right;
    if (b) *b = s->inset_bottom;
}

void content_size(DulmObject *obj, int *w, int *h) {
    *w = state(obj)->content_w;
    *h = state(obj)->content_h;
}

DulmBuilderDesc g_plain;
DulmBuilderDesc g_scroll;

DulmBuilderDesc counting_desc(const char *name) {
    DulmBuilderDesc d = make_test_descriptor("test", name);
    d.create = count_create;
    d.destroy = count_destroy;
    d.handle_input = count_input;
    d.draw = count_draw;
    return d;
}

}  // namespace

namespace counting {

const char *const kNamespace = "test";
const char *const kPlain = "Counting";
const char *const kScroll = "Scroll";

void reset() {
    g_creates = g_destroys = g_bad = 0;
    g_fail_next = false;
    // These deletes bypass count_destroy and leave the counters at zero. The set must be emptied
    // afterwards, since its pointers now dangle.
    for (CountingState *s : g_live) delete s;
    g_live.clear();
}
int creates() { return g_creates; }
int destroys() { return g_destroys; }
int bad_destroys() { return g_bad; }
int live_states() { return int(g_live.size()); }
void fail_next_create() { g_fail_next = true; }

int register_builders() {
    g_plain = counting_desc(kPlain);
    g_scroll = counting_desc(kScroll);
    g_scroll.get_scroll_offset = scroll_offset;
    g_scroll.get_viewport_insets = viewport_insets;
    g_scroll.get_content_size = content_size;
    int status = dulm_register_builder(&g_plain);
    // If the first registration fails, its status is returned and the scroll builder is not
    // registered.
    return status != 0 ? status : dulm_register_builder(&g_scroll);
}

CountingState *state_of(int uid) {
    DulmObject *obj = dulm_get_object_addr_by_uid(uid);
    return obj ? static_cast<CountingState *>(obj->state) : nullptr;
}

}  // namespace counting

void SceneModelTest::SetUp() {
    EngineTest::SetUp();
    counting::reset();
    ASSERT_EQ(counting::register_builders(), 0);
    ASSERT_EQ(dulm_init_scene("main"), 0);
    dulm_registry.term_width = 80;
    dulm_registry.term_height = 25;
}

void SceneModelTest::TearDown() {
    // The base teardown comes first because the checks below count the destroys it causes.
    EngineTest::TearDown();
    // Whatever a test left behind, destroying the registry destroyed each state once.
    EXPECT_EQ(counting::live_states(), 0);
    EXPECT_EQ(counting::bad_destroys(), 0);
    EXPECT_EQ(counting::creates(), counting::destroys());
    counting::reset();
}

int SceneModelTest::make(const char *scene, float w, float h, float mt, float ml, int set_focus) {
    return dulm_object_create_ex(counting::kNamespace, counting::kPlain, scene, w, h, mt, ml,
                                 set_focus);
}

int SceneModelTest::make_scroll(const char *scene) {
    return dulm_object_create_ex(counting::kNamespace, counting::kScroll, scene, 1, 1, 0, 0, 1);
}

void SceneModelTest::give_cells(int uid) {
    DulmBuffer *b = buffer(uid);
    ASSERT_NE(b, nullptr);
    // Widened before multiplying, so the product is computed in 64 bits. An 80x25 buffer gets 2000
    // cells; one with zero width gets 1, and pixel_count records the same number.
    int64_t n = int64_t{b->width} * b->height;
    b->pixels = dulm_cell_array_alloc(n > 0 ? n : 1);
    b->pixels_owned = 1;
    dulm::extra(b).pixel_count = n > 0 ? n : 1;
}
