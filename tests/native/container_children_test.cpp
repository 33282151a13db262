// Creating children inside containers, attaching and detaching them. Only the container's
// uid matters, so plain widgets stand in for containers here.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace {

// Each test starts with two scenes and one box in "main" that serves as the container. gtest
// builds a fresh fixture per test and runs no test body if an ASSERT in SetUp fails, so the tests
// can use container without checking it again.
class ContainerChildrenTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The order matters: make() needs a registered builder and an existing scene to put the
        // widget in.
        ASSERT_EQ(dulm_register_standart_builders(), 0);
        ASSERT_EQ(dulm_init_scene("main"), 0);
        ASSERT_EQ(dulm_init_scene("other"), 0);
        container_uid = make("main");
        container = dulm_get_object_addr_by_uid(container_uid);
        ASSERT_NE(container, nullptr);
    }
    static int make(const char *scene) {
        return dulm_create_object("dulm", "BoxBuilder", scene, 1.0f, 1.0f, 0.0f, 0.0f);
    }
    // Looks only in "main" and gives -1 for a widget that has no parent.
    static int parent(int uid) { return dulm_get_buffer_parent("main", uid); }
    // The scene pointer is dereferenced unchecked, so the scene must already exist.
    static int buffers(const char *scene) { return dulm_get_scene(scene)->buffer_count; }
    static int focus() { return dulm_get_scene("main")->current_focus; }

    int container_uid = -1;
    DulmObject *container = nullptr;
};

TEST_F(ContainerChildrenTest, AddedChildrenArePlacedWithoutTakingTheFocus) {
    // Read after SetUp has created the container, so only the three adds below can change the
    // result.
    const int before = focus();
    const int a = dulm_container_add_object("main", container, "dulm", "TextBuilder", 0.5f, 0.25f);
    const int b = dulm_scroll_container_add_object("main", container, "dulm", "TextBuilder", 0.5f,
                                                   0.25f, 0.125f, 0.75f);
    const int c = dulm_dialog_add_object("main", container, "dulm", "TextBuilder", 1.0f, 1.0f);
    // Failures come back as negative codes, so a uid must be above 0 before it is used for the
    // lookups below.
    for (int uid : {a, b, c}) {
        ASSERT_GT(uid, 0);
        EXPECT_EQ(parent(uid), container_uid);
    }
    EXPECT_EQ(focus(), before);
    DulmObject o{};
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(a, &o), 0);
    // Width and height differ so that swapped arguments would show. Values such as 0.5 and 0.125
    // are exact in binary, which makes comparing floats with == reliable here.
    EXPECT_EQ(o.width_mod, 0.5f);
    EXPECT_EQ(o.height_mod, 0.25f);
    EXPECT_EQ(o.margin_top_mod, 0.0f);
    EXPECT_EQ(o.margin_left_mod, 0.0f);
    ASSERT_EQ(dulm_get_object_snapshot_by_uid(b, &o), 0);
    EXPECT_EQ(o.margin_top_mod, 0.125f);
    EXPECT_EQ(o.margin_left_mod, 0.75f);
}

TEST_F(ContainerChildrenTest, FailedAddsLeaveNothingBehind) {
    // A copy of a box that lives in "other". Its address serves as a handle whose uid does not
    // belong to "main".
    DulmObject elsewhere = *dulm_get_object_addr_by_uid(make("other"));
    // Must be taken before the table, because its initialisers already make the calls.
    const int count = buffers("main");
    // got holds the result of a call made while the array is being built, in row order. The loop
    // afterwards only compares. For a container from another scene, the dialog call is expected to
    // give -8 where the other two give -4.
    struct Case {
        const char *what;
        int got, want;
    } cases[] = {
        {"missing scene name",
         dulm_container_add_object(nullptr, container, "dulm", "TextBuilder", 1, 1), -3},
        {"missing handle", dulm_container_add_object("main", nullptr, "dulm", "TextBuilder", 1, 1),
         -3},
        {"missing namespace",
         dulm_scroll_container_add_object("main", container, nullptr, "TextBuilder", 1, 1, 0, 0),
         -3},
        {"missing builder", dulm_dialog_add_object("main", container, "dulm", nullptr, 1, 1), -3},
        {"unknown builder", dulm_container_add_object("main", container, "dulm", "NoBuilder", 1, 1),
         -4},
        {"unknown scene", dulm_container_add_object("none", container, "dulm", "TextBuilder", 1, 1),
         -4},
        {"container in another scene",
         dulm_container_add_object("main", &elsewhere, "dulm", "TextBuilder", 1, 1), -4},
        {"scroll container in another scene",
         dulm_scroll_container_add_object("main", &elsewhere, "dulm", "TextBuilder", 1, 1, 0, 0),
         -4},
        {"dialog in another scene",
         dulm_dialog_add_object("main", &elsewhere, "dulm", "TextBuilder", 1, 1), -8},
        {"dialog with unknown builder",
         dulm_dialog_add_object("main", container, "dulm", "NoBuilder", 1, 1), -4},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // One check covers all the rows: a widget left in "main" by any failed add would raise the
    // count, though it would not tell which row did it.
    EXPECT_EQ(buffers("main"), count);
}

TEST_F(ContainerChildrenTest, AttachAndDetach) {
    const int child = make("main");
    const int grandchild = make("main");
    ASSERT_EQ(dulm_container_attach_child("main", container, child), 0);
    EXPECT_EQ(parent(child), container_uid);
    EXPECT_EQ(dulm_container_attach_child("main", container, child), 0);  // already its child
    DulmObject *child_obj = dulm_get_object_addr_by_uid(child);
    // Completes the chain container > child > grandchild that the descendant rows below rely on.
    ASSERT_EQ(dulm_dialog_attach_child("main", child_obj, grandchild), 0);
    EXPECT_EQ(parent(grandchild), child);

    // Attaching container under child would close a loop, which gives -8, while attaching it to
    // itself counts as a bad argument and gives -3. The uid 999 stands for a widget that does not
    // exist; the test creates only a handful.
    struct Case {
        const char *what;
        int got, want;
    } cases[] = {
        {"container to itself", dulm_container_attach_child("main", container, container_uid), -3},
        {"ancestor to a descendant", dulm_container_attach_child("main", child_obj, container_uid),
         -8},
        {"dialog: ancestor to a descendant",
         dulm_dialog_attach_child("main", child_obj, container_uid), -8},
        {"child uid 0", dulm_container_attach_child("main", container, 0), -3},
        {"missing handle", dulm_container_attach_child("main", nullptr, child), -3},
        {"missing scene", dulm_dialog_attach_child(nullptr, container, child), -3},
        {"unknown child", dulm_container_attach_child("main", container, 999), -4},
        {"detach child uid 0", dulm_container_detach_child("main", container, 0), -3},
        {"scroll detach without handle", dulm_scroll_container_detach_child("main", nullptr, child),
         -3},
        {"detach unknown child", dulm_container_detach_child("main", container, 999), -4},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // Detaching does not look at the handle: an unrelated or missing one works all the same.
    DulmObject *unrelated = dulm_get_object_addr_by_uid(make("main"));
    EXPECT_EQ(dulm_container_detach_child("main", unrelated, grandchild), 0);
    EXPECT_EQ(parent(grandchild), -1);
    EXPECT_EQ(dulm_container_detach_child("main", nullptr, child), 0);
    EXPECT_EQ(parent(child), -1);
    EXPECT_EQ(dulm_container_detach_child("main", nullptr, child), 0);  // already a root
    // Attached again so that the scroll variant has a real link to remove. On a root, detaching
    // also returns 0 and the parent is already -1, so the checks would prove nothing.
    ASSERT_EQ(dulm_container_attach_child("main", container, child), 0);
    EXPECT_EQ(dulm_scroll_container_detach_child("main", unrelated, child), 0);
    EXPECT_EQ(parent(child), -1);
}

}  // namespace
