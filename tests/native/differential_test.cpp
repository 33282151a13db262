// The picture never depends on history: random sessions of widget setters, recorded
// streams, tree operations, z orders, layout rectangles, slots and grid placements, modals,
// resizes, keys and pointer events, where after every step the next frame's picture must
// equal the picture of a forced full repaint of the same state: the cells of the final
// buffer, and the screen of a terminal that counts widths by code point, which saw every
// frame of the session, against that of a fresh one that saw only the repaint. Texts hold
// glyphs such terminals draw narrower or wider than the engine counts them, and sessions
// run under render policies with and without wide glyphs, emoji, combining marks and REP.
//
// The test command runs a fixed set of seeds of a few hundred steps each. A longer run sets
// the number of seeds (run from 1 on) and of steps per seed by the environment:
//   DULM_DIFFERENTIAL_SEEDS=500 DULM_DIFFERENTIAL_STEPS=2000
//   build/native/tests/native/dulm_native_tests --gtest_filter='Differential*'
// DULM_DIFFERENTIAL_FIRST_SEED starts the seeds elsewhere, so that a long run can be split
// among processes (FIRST_SEED=251 SEEDS=250 runs seeds 251 to 500).
// DULM_DIFFERENTIAL_TRACE=1 adds the steps of a failing session to its report; the report
// always gives the rows that differ and every buffer before and after the repaint.
// The sessions themselves, their scenes and steps, are in support/differential_*.
#include <gtest/gtest.h>

#include <cstdint>

#include "builders/text_gap.h"
#include "engine/compose/compositor_internal.h"
#include "engine/door/changes.h"
#include "support/differential_session.h"

namespace {

// Each test sets the parts of the scene its sessions build, then runs them.
class Differential : public dulm_test::differential::Session {};

TEST_F(Differential, NextFrameEqualsAForcedRepaint) {
    run_sessions(12, 300);
    EXPECT_GT(screens_, checked_ / 4);  // most steps draw a scene
}

// Sessions that once found a fault, each kept at its seed and run to just past the step
// where it showed (whatever the environment asks of the random ones):
//   84, step 1023: a ListView's view moved by its draw under a resting pointer left the
//       hover on the item that had been under the pointer.
TEST_F(Differential, KeptSessionsNextFrameEqualsAForcedRepaint) {
    const struct {
        unsigned seed;
        int steps;
    } kept[] = {{84, 1024}};
    int steps = 0;
    for (const auto &k : kept) {
        steps += k.steps;
        if (!session(k.seed, k.steps)) return;
    }
    EXPECT_EQ(checked_, steps);
}

// Scenes of more than a thousand widgets, where one change is built and composited alone.
TEST_F(Differential, CrowdedNextFrameEqualsAForcedRepaint) {
    crowd_ = 1200;
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    run_sessions(3, 120);
    // Buffers made, freed and moved among them were claimed and painted where they moved
    // (not every session takes that path, so a range of other seeds may not).
    if (!fixed_seeds_) return;
    EXPECT_GT(dulm::change_path_counts().moved_builds, before.moved_builds);
    EXPECT_GT(dulm::change_path_counts().moved_composites, before.moved_composites);
}

// The same with keys typed into an Input above the crowd, popups made, moved and freed over
// it among them.
TEST_F(Differential, KeysTypedAboveACrowdNextFrameEqualsAForcedRepaint) {
    crowd_ = 1200;
    typed_ = true;
    run_sessions(3, 120);
    EXPECT_GT(typed_into_, 10);  // keys reached the Input's text
}

// TextAreas edited among the other steps, one of them a few thousand lines long: typed text,
// line feeds, removals and moves, each drawn while the text's gap stands at the edited line.
TEST_F(Differential, TextAreaEditsNextFrameEqualsAForcedRepaint) {
    edits_ = true;
    const uint64_t moved = dulm::gap_bytes_moved();
    run_sessions(6, 200);
    EXPECT_GT(dulm::gap_bytes_moved(), moved);  // edits reached a TextArea's text
}

// Hundreds of Buttons, Checkboxes and ClickableTexts, some overlapping: the pointer walks
// over them a cell at a time, presses and drags, and keys are typed among them.
TEST_F(Differential, PointerAndKeysAmongCrowdsNextFrameEqualsAForcedRepaint) {
    pressables_ = 600;
    run_sessions(3, 160);
}

// A Grid of hundreds of Texts, the window resized back and forth by one column or row.
TEST_F(Differential, GridResizedNextFrameEqualsAForcedRepaint) {
    grid_ = 400;
    run_sessions(3, 120);
}

// A SplitPane whose panes are two Grids of hundreds of Texts, its divider dragged among the
// other steps: most Texts keep their sizes and only move, some are resized.
TEST_F(Differential, DraggedDividerNextFrameEqualsAForcedRepaint) {
    split_texts_ = 600;
    run_sessions(3, 150);
}

// A log of thousands of rows in content cells, growing at its bottom with its offset most
// often following it, its content grown and shrunk, among the other steps: its growth is
// composited and claimed as a step of its viewport.
TEST_F(Differential, GrowingLogNextFrameEqualsAForcedRepaint) {
    log_rows_ = 2000;
    const dulm::ChangePathCounts before = dulm::change_path_counts();
    run_sessions(3, 200);
    EXPECT_GT(dulm::change_path_counts().scroll_steps, before.scroll_steps);
    EXPECT_GT(dulm::change_path_counts().scroll_hit_steps, before.scroll_hit_steps);
}

// The same with long lists: scroll containers of hundreds of children, scrolled often, some
// of them inside another's content.
TEST_F(Differential, ScrolledListsNextFrameEqualsAForcedRepaint) {
    run_sessions(6, 300, true);
}

}  // namespace
