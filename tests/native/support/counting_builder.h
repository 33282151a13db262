// A test builder that counts its states: every state made by create must be destroyed
// exactly once. A second, scrollable variant reports scroll offsets, viewport insets and a
// content size taken from its state. SceneModelTest registers both and opens scene "main".
#ifndef DULM_TEST_COUNTING_BUILDER_H
#define DULM_TEST_COUNTING_BUILDER_H

#include "engine_fixture.h"

struct CountingState {
    int uid = 0;
    int scroll_x = 0, scroll_y = 0;
    int inset_left = 1, inset_top = 1, inset_right = 1, inset_bottom = 1;
    int content_w = 0, content_h = 0;
};

namespace counting {

extern const char *const kNamespace;  // "test"
extern const char *const kPlain;      // "Counting"
extern const char *const kScroll;     // "Scroll"

void reset();
int creates();
int destroys();
int bad_destroys();  // destroy of a state that is not live (twice, or never made)
int live_states();
void fail_next_create();
// Registers both builders; 0 when both succeed.
int register_builders();
// The state of the live object with this uid, or null.
CountingState *state_of(int uid);

}  // namespace counting

class SceneModelTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new object in the scene; its uid or the failure status.
    int make(const char *scene = "main", float w = 1.0f, float h = 1.0f, float mt = 0.0f,
             float ml = 0.0f, int set_focus = 1);
    int make_scroll(const char *scene = "main");
    DulmScene *scene(const char *name = "main") { return dulm_get_scene(name); }
    DulmBuffer *buffer(int uid) { return dulm_find_buffer_by_uid(uid); }
    // Gives the buffer an owned cell array of its current size.
    void give_cells(int uid);
};

#endif
