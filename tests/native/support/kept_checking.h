// The checking mode as a test found it, put back when the test ends: a whole run under
// DULM_CHECKING=1 keeps checking through every test, however a test turns the mode.
#ifndef DULM_TEST_KEPT_CHECKING_H
#define DULM_TEST_KEPT_CHECKING_H

#include <cstdint>

#include "engine/door/changes.h"

namespace dulm_test {

// Saves the mode's switch and counts when made and puts them back when it goes. A test that
// wants counts of its own takes them with fresh(): the frames it checks still add to the
// run's total, the differences it finds are its own (some tests plant them on purpose and
// assert them).
class KeptChecking {
public:
    KeptChecking() : found_(dulm::changes::checking_state()) {}
    ~KeptChecking() {
        if (!fresh_) {
            dulm::changes::set_checking(found_.on);
            return;
        }
        dulm::changes::CheckingState back = found_;
        back.checked += checked_ + dulm::changes::checked_frames();
        dulm::changes::restore_checking(back);
    }
    KeptChecking(const KeptChecking &) = delete;
    KeptChecking &operator=(const KeptChecking &) = delete;

    // The mode on or off, its counts from zero.
    void fresh(bool on = true) {
        if (fresh_) checked_ += dulm::changes::checked_frames();
        fresh_ = true;
        dulm::changes::set_checking(on);
        dulm::changes::reset_checking();
    }
    // The mode off until the guard goes, for a test that plants a cell or a state the mode's
    // full pass would overwrite (the guard's user says which).
    void pause() { dulm::changes::set_checking(false); }

private:
    dulm::changes::CheckingState found_;
    uint64_t checked_ = 0;  // frames checked before the last fresh()
    bool fresh_ = false;
};

}  // namespace dulm_test

#endif
