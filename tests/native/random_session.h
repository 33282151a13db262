// One random session for tests that run the same session two ways and compare the traces:
// a fresh engine (the test's own), scene "main" made and shown, the test's objects and
// random records' objects made from the seed, then the steps, each of which adds the line
// of its frame to the trace. What records that miss print is swallowed.
#ifndef DULM_TEST_RANDOM_SESSION_H
#define DULM_TEST_RANDOM_SESSION_H

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "fresh_engine.h"
#include "random_records.h"
#include "support/engine_fixture.h"

class RandomSessionTest : public EngineTest {
protected:
    virtual void fresh_engine() = 0;
    virtual void populate(std::mt19937 &rng) = 0;
    virtual void step(std::mt19937 &rng) = 0;

    // The session of `steps` steps from `seed`; its trace.
    std::vector<std::string> run_session(unsigned seed, int steps) {
        fresh_engine();
        dulm_init_scene("main");
        dulm_select_scene("main");
        std::mt19937 rng(seed);
        uids_.clear();
        records_ = std::make_unique<RandomRecords>([this](std::mt19937 &r) { return pick(r); });
        populate(rng);
        trace_.clear();
        testing::internal::CaptureStdout();
        for (int i = 0; i < steps; ++i) step(rng);
        testing::internal::GetCapturedStdout();
        return trace_;
    }

    int pick(std::mt19937 &rng) const { return uids_.empty() ? 0 : uids_[rng() % uids_.size()]; }

    std::vector<int> uids_;  // the live objects steps act on
    std::unique_ptr<RandomRecords> records_;
    std::vector<std::string> trace_;
};

// Sessions run with incremental frames on and off, which are on again after the test. Each
// starts on a fresh engine with the standard builders; the final picture and the hit map of
// the last session go too: on a screen of no size the compositor drops both.
class IncrementalSessionTest : public RandomSessionTest {
protected:
    void TearDown() override {
        dulm::set_incremental_frames(true);
        RandomSessionTest::TearDown();
    }

    void fresh_engine() override {
        ::fresh_engine(fake_console_, 80, 24);
        dulm_registry.term_width = dulm_registry.term_height = 0;
        dulm_composite_scene(nullptr);
        dulm_compositor_mark_hit_map_dirty();
    }
};

#endif
