// Live sets: scene, buffer and object addresses are live exactly while the engine owns
// them; standalone object blocks until they are freed.
#include <gtest/gtest.h>

#include <vector>

#include "support/counting_builder.h"
#include "engine/scene/scene_internal.h"

namespace {

// Checks the engine's address queries, which tell whether a pointer is a live scene, buffer,
// object or standalone block. Tests record the three addresses of a buffer while it exists, then
// free the buffer, its scene or the whole registry and ask about the same addresses again. The
// recorded pointers may dangle by then, so they are only passed to the queries and not
// dereferenced. Standalone blocks are tested apart, because they belong to the caller and outlast
// the registry.
class LiveSetTest : public SceneModelTest {
protected:
    struct Handles {
        DulmScene *scene;
        DulmBuffer *buffer;
        DulmObject *object;
    };
    // Must be called while the buffer exists, since it reads the object pointer out of it; an
    // unknown uid gives null for both buffer and object.
    Handles handles(const char *scene_name, int uid) {
        DulmBuffer *b = buffer(uid);
        return {dulm_get_scene(scene_name), b, b ? b->object : nullptr};
    }
    // The object takes the buffer's flag because its record lies in the buffer's block, so the two
    // appear and vanish together.
    void expect_live(const Handles &h, bool scene_live, bool buffer_live) {
        EXPECT_EQ(dulm_scene_is_live(h.scene), scene_live);
        EXPECT_EQ(dulm_buffer_is_live(h.buffer), buffer_live);
        EXPECT_EQ(dulm_object_is_live(h.object), buffer_live);
    }
};

}  // namespace

TEST_F(LiveSetTest, AddressesFollowTheirOwners) {
    ASSERT_EQ(dulm_init_scene("other"), 0);
    int kept = make("other");
    int freed = make("other");
    Handles k = handles("other", kept);
    Handles f = handles("other", freed);
    expect_live(k, true, true);
    expect_live(f, true, true);
    // The kinds are told apart.
    EXPECT_FALSE(dulm_buffer_is_live(k.object));
    EXPECT_FALSE(dulm_object_is_live(k.buffer));
    EXPECT_FALSE(dulm_scene_is_live(k.buffer));
    EXPECT_FALSE(dulm_standalone_object_is_live(k.object));
    // The object record lives in its buffer's block: only its own address answers.
    const char *inside = reinterpret_cast<const char *>(k.object);
    for (const char *p : {inside - 8, inside + 1, inside + sizeof(DulmObject)})
        EXPECT_FALSE(dulm_object_is_live(p));
    // Null, a stack address and the number 1 must simply answer false, so a query can be given any
    // pointer value.
    for (const void *p : {static_cast<const void *>(nullptr), static_cast<const void *>(&k),
                          reinterpret_cast<const void *>(uintptr_t{1})}) {
        EXPECT_FALSE(dulm_object_is_live(p));
        EXPECT_FALSE(dulm_buffer_is_live(p));
        EXPECT_FALSE(dulm_scene_is_live(p));
        EXPECT_FALSE(dulm_standalone_object_is_live(p));
    }

    dulm_free_buffer("other", freed);
    expect_live(f, true, false);
    expect_live(k, true, true);

    // Clearing drops the buffers but keeps the scene itself, so the same scene address stays live
    // and can take new buffers.
    dulm_clear_scene("other");
    expect_live(k, true, false);
    // From here k is not asked about again: the new buffer may be given an address that was just
    // freed.
    int again = make("other");
    Handles a = handles("other", again);
    expect_live(a, true, true);

    dulm_free_scene("other");
    expect_live(a, false, false);

    int last = make("main");
    Handles m = handles("main", last);
    expect_live(m, true, true);
    dulm_destroy_registry();
    expect_live(m, false, false);
    dulm_init_registry();
}

TEST_F(LiveSetTest, ManyAddressesStayFindable) {
    std::vector<Handles> all;
    for (int i = 0; i < 300; ++i) {
        int uid = make();
        all.push_back(handles("main", uid));
    }
    // Frees the even positions, 150 of 300, so removals fall between entries that must still be
    // found. Each uid is read before its own buffer goes.
    for (int i = 0; i < 300; i += 2) dulm_free_buffer("main", all[i].object->uid);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        bool live = i % 2 == 1;
        EXPECT_EQ(dulm_buffer_is_live(all[i].buffer), live);
        EXPECT_EQ(dulm_object_is_live(all[i].object), live);
    }
}

TEST_F(LiveSetTest, StandaloneBlocksLiveUntilFreedAndOutliveTheRegistry) {
    DulmObject value = dulm_objects_new_object(counting::kNamespace, counting::kPlain, "main", 1,
                                               1, 0, 0);
    DulmObject *block = dulm_standalone_object_new(&value);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->uid, value.uid);
    EXPECT_TRUE(dulm_standalone_object_is_live(block));
    EXPECT_FALSE(dulm_object_is_live(block));
    EXPECT_EQ(dulm_standalone_object_new(nullptr), nullptr);

    // A buffer made from the block owns its own copy; the block stays the caller's.
    ASSERT_EQ(dulm_init_buffer("main", block), 0);
    DulmObject *copy = dulm_get_object_addr_by_uid(value.uid);
    EXPECT_NE(copy, block);
    dulm_free_object_ptr(copy);  // not a standalone block: ignored
    EXPECT_TRUE(dulm_object_is_live(copy));
    dulm_free_object_ptr(nullptr);
    dulm_free_object_ptr(&value);

    // The registry takes its own copy with it, while the caller's block must survive.
    dulm_destroy_registry();
    dulm_init_registry();
    EXPECT_TRUE(dulm_standalone_object_is_live(block));

    dulm_free_object_ptr(block);
    EXPECT_FALSE(dulm_standalone_object_is_live(block));
    dulm_free_object_ptr(block);  // twice: ignored
}

TEST_F(LiveSetTest, StandaloneBlockAllocationFailures) {
    DulmObject value{};
    value.uid = 3;
    // With nth 1 the first allocation fails; with nth 2 the first succeeds and a second fails, if
    // creation needs one.
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        dulm_alloc_fail_at(nth);
        DulmObject *block = dulm_standalone_object_new(&value);
        // Disarmed before the result is looked at, so the failure cannot strike a later
        // allocation.
        dulm_alloc_fail_at(0);
        if (block) {
            // The set already had room, so only the block itself could fail.
            dulm_free_object_ptr(block);
            continue;
        }
        EXPECT_EQ(block, nullptr);
    }
}
