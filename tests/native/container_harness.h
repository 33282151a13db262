// A container of a standard builder in the scene "main", sized by hand, with children whose
// slots the tests set; `lay_out()` runs the container's layout operation and `rect()` reads
// the rectangle it gave a child.
#ifndef DULM_TEST_CONTAINER_HARNESS_H
#define DULM_TEST_CONTAINER_HARNESS_H

#include "builder_harness.h"

inline DulmLayoutSlot default_slot() {
    return DulmLayoutSlot{0.0f, 1.0f, -1, 0, 0, -1, -1, -1, 0, 0, 1, 1};
}

class ContainerTest : public BuilderSceneTest {
protected:
    // The container, `width` x `height` cells.
    void make_container(const char *builder, int width, int height) {
        container_uid = make(builder, 1.0f, 1.0f);
        ASSERT_GT(container_uid, 0);
        container = handle(container_uid);
        resize(width, height);
    }
    void resize(int width, int height) {
        DulmBuffer *b = buffer(container_uid);
        b->width = width;
        b->height = height;
    }
    // A child with these fractions and slot; its uid.
    int child(const DulmLayoutSlot &slot = default_slot(), float width_mod = 0.0f,
              float height_mod = 0.0f) {
        const int uid = dulm_container_add_object("main", container, "dulm", "TextBuilder",
                                                  width_mod, height_mod);
        EXPECT_GT(uid, 0);
        EXPECT_EQ(dulm_set_buffer_layout_slot_by_uid(uid, &slot), 0);
        return uid;
    }
    // Whether a setter (which returned `status`, expected 0) asked for a new layout: the
    // child's geometry was cleared. Gives the child a width again for the next question.
    bool relaid(int kid, int status) {
        EXPECT_EQ(status, 0);
        DulmBuffer *b = buffer(kid);
        const bool cleared = b->width == 0;
        b->width = 7;
        return cleared;
    }
    void lay_out() { container->builder->desc->layout(container, buffer(container_uid)); }
    DulmLayoutRect rect(int uid) { return buffer(uid)->layout_rect; }

    int container_uid = -1;
    DulmObject *container = nullptr;
};

// A rectangle as (left, top, width, height), for readable expectations.
struct Placed {
    int left, top, width, height;
    bool operator==(const Placed &) const = default;
};
inline Placed placed(const DulmLayoutRect &r) {
    return {r.offset_left, r.offset_top, r.width, r.height};
}
inline std::ostream &operator<<(std::ostream &os, const Placed &p) {
    return os << "(" << p.left << ", " << p.top << ", " << p.width << " x " << p.height << ")";
}

#endif
