// The random sessions of the differential test: a scene of random widgets and records, then
// random steps, after each of which the next frame's picture must equal that of a forced full
// repaint. The scenes a session builds are in differential_scenes.cpp, its steps in
// differential_steps.cpp and the widget setters they call in differential_setters.cpp.
#ifndef DULM_TEST_DIFFERENTIAL_SESSION_H
#define DULM_TEST_DIFFERENTIAL_SESSION_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fresh_engine.h"
#include "random_records.h"
#include "support/engine_fixture.h"
#include "support/vterm_screen.h"

namespace dulm_test::differential {

using Rng = std::mt19937;
using Setter = std::function<void(DulmObject *, Rng &)>;

inline int pick(Rng &rng, int n) { return int(rng() % unsigned(n)); }
inline uint8_t channel(Rng &rng) { return uint8_t(rng() % 4 * 85); }

inline const char *a_text(Rng &rng) {
    static const char *texts[] = {
        "", "hello", "w\xc3\xb6rld \xe8\xa1\xa8", "a much longer line of text", "two\nlines", "x",
        // Counted wide, drawn narrow: symbols, a lone regional indicator, a newer emoji, a
        // joined sequence; an Arabic number sign; accents.
        "a\xe2\x9d\xa4" "b\xe2\x9c\x93" "c", "\xf0\x9f\x87\xba" "x\xf0\x9f\xab\xa0",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xd8\x80" "1 e\xcc\x81",
        // Counted narrow, drawn wide: a watch, an ideograph of plane 2; box drawing.
        "\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xe2\x8c\x9a\xf0\xa0\x80\x80\xf0\xa0\x80\x80",
        "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90 \xe2\x8c\x9a"};
    return texts[pick(rng, 11)];
}

inline const char *kItems[] = {"one", "two", "three", "four", "five"};

inline const char *builder_of(const DulmObject *o) {
    const DulmBuilderEntry *e = o ? o->builder : nullptr;
    return e && e->desc ? e->desc->builder_name : "";
}

// Direct setters by builder: each is called only on an object of that builder.
const std::map<std::string, std::vector<Setter>> &setters();

class Session : public EngineTest {
protected:
    // Running sessions and checking each step (differential_session.cpp).
    void run_sessions(int seeds, int steps, bool with_lists = false);
    bool session(unsigned seed, int steps, bool with_lists = false);
    static void resolving_repaint();
    void show(const std::string &bytes);
    static uint64_t cells_digest(const DulmBuffer *b);
    static std::string describe_buffers();
    static bool queued_input();
    static bool placement_counts_hold(std::string &out);

    int uid(Rng &r) const { return uids_.empty() ? 0 : uids_[r() % uids_.size()]; }
    int uid() { return uid(rng_); }

    // The scenes a session starts from (differential_scenes.cpp).
    void create();
    void families();
    void crowd();
    void long_text_area();
    void pressables();
    void grid();
    void split_grids();
    void growing_log();
    void log_row(int y);
    void lists();
    int list(int parent, int x, int y, int w, int h, int cw, int ch, int kids);

    // The steps (differential_steps.cpp).
    std::string typed_step();
    std::string walk_step();
    std::string drag_step();
    std::string log_row_changed();
    std::string grow_step();
    std::string log_row_freed();
    std::string popup_step();
    int child_of(int list);
    std::string log_step();
    std::string list_step();
    std::string tree_step();
    std::string layout_step();
    std::string modal_step();
    std::string setter_step();
    std::string key_step();
    std::string edit_step();
    std::string pointer_step();
    std::string rest_step();
    std::string terminal_step();
    std::string scene_step();
    std::string ancestor_step();
    void setter_of(int a);
    std::string random_step();

    Rng rng_;
    std::vector<int> uids_;
    std::vector<int> lists_;  // the long lists' scroll containers
    std::unique_ptr<RandomRecords> records_;
    int crowd_ = 0;  // Texts made besides the others
    int popup_ = 0;  // a Menu made over them, while it lives
    // The seeds run are the test's own, not a range the environment asked for: what a test
    // says of the paths its sessions took holds only of these.
    bool fixed_seeds_ = true;
    bool typed_ = false;   // a quarter of the steps are keys typed into an Input above them
    int crowd_input_ = 0;  // that Input
    int typed_into_ = 0;   // typed steps that found it holding text
    int grid_ = 0;   // Texts made in a Grid besides the others
    int pressables_ = 0;  // Buttons and the like made besides the others
    int log_rows_ = 0;  // rows of a growing log besides the others
    bool edits_ = false;  // a third of the steps are keys typed into a TextArea
    int split_texts_ = 0;  // Texts in the panes of a SplitPane besides the others
    int split_ = 0;        // its SplitPane
    int log_ = 0;       // its ScrollContainer
    std::vector<int> log_kids_;  // and its rows, as they were added
    int checked_ = 0;
    int screens_ = 0;  // steps whose screens were compared
    std::string trace_;
    int width_ = 80, height_ = 24;    // the window
    int shown_w_ = 0, shown_h_ = 0;  // the size of the terminal `live_`
    std::unique_ptr<dulm_test::VtermScreen> live_;
};

}  // namespace dulm_test::differential

#endif
