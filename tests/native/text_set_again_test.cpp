// A widget whose whole text (or list) is set again keeps what the new one shares with the
// old: a Text its laid lines, a TextArea the rows of the lines still shown, a ListView its
// leading items. Whatever it keeps, the picture, the extents and the view must be those of a
// widget given the new text once and drawn with every shortcut off.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder_harness.h"
#include "builders/builder.h"
#include "builders/input_helpers.h"
#include "engine/compose/compositor_internal.h"

namespace {

// Every field of a cell a terminal shows (the renderer's colour cache left out).
std::string cell_of(const DulmCell &c) {
    char look[96];
    std::snprintf(look, sizeof look, " w%d f%d %d,%d,%d/%d,%d,%d %d%d %d%d%d%d", c.width, c.flags,
                  c.fg.r, c.fg.g, c.fg.b, c.bg.r, c.bg.g, c.bg.b, c.custom_fg, c.custom_bg,
                  c.bold, c.underline, c.italic, c.dim);
    return std::string(dulm_cell_text(&c), size_t(dulm_cell_text_len(&c))) + look;
}

// What a widget shows and reports: its cells row by row, its content size and scroll offset.
struct Shown {
    std::vector<std::string> rows;
    int width = 0, height = 0, scroll_x = 0, scroll_y = 0;
};

// A log line; some wider than the widgets below.
std::string log_line(int i) {
    std::string s = "line " + std::to_string(i);
    if (i % 7 == 3) s += " and a tail that runs on";
    return s;
}

std::string log_of(int n, int from = 0) {
    std::string t;
    for (int i = from; i < from + n; ++i) t += (i > from ? "\n" : "") + log_line(i);
    return t;
}

std::string with_line(std::string t, int line, const std::string &now) {
    size_t at = 0;
    for (int l = 0; l < line; ++l) at = t.find('\n', at) + 1;
    const size_t end = t.find('\n', at);
    return t.replace(at, end == std::string::npos ? std::string::npos : end - at, now);
}

// Two widgets of one builder, of one size: `kept` is given text after text and drawn after
// each; the reference is given only the last, and drawn with the shortcuts off.
class SetAgainTest : public BuilderSceneTest {
protected:
    using Set = std::function<void(DulmObject *, const std::string &)>;

    void make_pair(const char *builder, const DulmBuilderDesc *d, int w, int h, bool focused) {
        desc = d, width = w, height = h, focus = focused;
        kept = place(builder, 0);
        reference = place(builder, 40);
    }
    int place(const char *builder, int x) {
        const int uid = make(builder, 1.0f, 1.0f);
        EXPECT_EQ(dulm_set_buffer_layout_rect_by_uid(uid, x, 0, width, height), DULM_OK);
        build();
        if (focus) desc->handle_input(handle(uid), 1, 1, in.press_key(0));
        return uid;
    }
    Shown shown(int uid) {
        Shown s;
        const DulmCell *cells = desc->draw(handle(uid), buffer(uid));
        EXPECT_NE(cells, nullptr);
        if (!cells) return s;
        for (int y = 0; y < height; ++y) {
            std::string row;
            for (int x = 0; x < width; ++x) row += cell_of(cells[y * width + x]) + "|";
            s.rows.push_back(row);
        }
        if (desc->get_content_size) desc->get_content_size(handle(uid), &s.width, &s.height);
        if (desc->get_scroll_offset) desc->get_scroll_offset(handle(uid), &s.scroll_x, &s.scroll_y);
        return s;
    }
    Shown reference_of(const std::string &text, const Set &set) {
        dulm::set_incremental_frames(false);
        set(handle(reference), text);
        Shown s = shown(reference);
        dulm::set_incremental_frames(true);
        return s;
    }
    // `kept` shows each text in turn; the last must show as the reference does.
    void expect_same(const std::vector<std::string> &texts, const Set &set) {
        for (const std::string &t : texts) {
            set(handle(kept), t);
            shown(kept);
        }
        expect_kept_shows(texts.back(), set);
    }
    void expect_kept_shows(const std::string &text, const Set &set) {
        const Shown a = shown(kept), b = reference_of(text, set);
        for (int y = 0; y < height && y < int(a.rows.size()) && y < int(b.rows.size()); ++y)
            EXPECT_EQ(a.rows[size_t(y)], b.rows[size_t(y)]) << "row " << y;
        EXPECT_EQ(a.rows.size(), b.rows.size());
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.scroll_x, b.scroll_x);
        EXPECT_EQ(a.scroll_y, b.scroll_y);
    }
    const DulmBuilderDesc *desc = nullptr;
    int width = 0, height = 0, kept = 0, reference = 0;
    bool focus = false;
    InputFixture in;
};

// Texts set one after another; the last is the one compared.
struct Case {
    const char *name;
    std::vector<std::string> texts;
};

std::vector<Case> text_cases() {
    const std::string log = log_of(20);
    return {
        {"a line appended", {log, log + "\n" + log_line(20)}},
        {"lines appended over several sets", {log, log_of(21), log_of(22), log_of(25)}},
        {"the last line grows", {log, log + " and more"}},
        {"a shorter text: the view moves up", {log, log_of(17)}},
        {"a shown line changed", {log, with_line(log, 17, "changed here")}},
        {"a line above the view changed", {log, with_line(log, 3, "changed above")}},
        {"a line inserted above the view", {log, with_line(log, 5, "new\n" + log_line(5))}},
        {"a line removed from the middle", {log, with_line(log, 16, "") }},
        {"wide glyphs and tabs appended",
         {log, log + "\n\xE4\xB8\xAD\xE6\x96\x87\tx\te\xCC\x81\n\xE6\x97\xA5\xE6\x9C\xAC"}},
        {"a wide glyph at the wrap edge", {"abcdefghi", "abcdefghi\xE4\xB8\xAD", "abcdefghi\xE4\xB8\xADz"}},
        {"a long line moves the view sideways", {log, log + "\n" + std::string(40, 'x')}},
        {"back from a long line", {log + "\n" + std::string(40, 'x'), log_of(21)}},
        {"emptied", {log, ""}},
        {"from empty", {"", log}},
        {"the same text again", {log, log, log}},
        {"a short text grows long", {"abc", log_of(30)}},
        {"the log scrolls from its start", {log_of(20, 0), log_of(20, 1), log_of(20, 2)}},
    };
}

TEST_F(SetAgainTest, TextAreaSetAgainShowsWhatAFreshOneShows) {
    const Set set = [](DulmObject *o, const std::string &t) {
        ASSERT_EQ(dulm_textarea_set_text(o, t.c_str()), DULM_OK);
    };
    for (bool focused : {false, true})
        for (const Case &c : text_cases()) {
            SCOPED_TRACE(testing::Message() << c.name << (focused ? ", focused" : ""));
            make_pair("TextAreaBuilder", dulm_textarea_builder(), 24, 7, focused);
            expect_same(c.texts, set);
        }
}

TEST_F(SetAgainTest, TextSetAgainShowsWhatAFreshOneShows) {
    const Set set = [](DulmObject *o, const std::string &t) {
        ASSERT_EQ(dulm_text_set_text(o, t.c_str()), DULM_OK);
    };
    for (const Case &c : text_cases()) {
        SCOPED_TRACE(c.name);
        make_pair("TextBuilder", dulm_text_builder(), 10, 6, false);  // lines wrap at 10
        expect_same(c.texts, set);
    }
}

// A TextArea log that keys, the wheel's view and new colours disturb between sets: each
// set must still show what a fresh one shows.
TEST_F(SetAgainTest, TextAreaLogDisturbedBetweenSets) {
    const Set set = [](DulmObject *o, const std::string &t) {
        ASSERT_EQ(dulm_textarea_set_text(o, t.c_str()), DULM_OK);
    };
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        make_pair("TextAreaBuilder", dulm_textarea_builder(), 20 + int(rng() % 8), 5 + int(rng() % 4),
                  rng() % 2 == 0);
        int lines = 10 + int(rng() % 10), from = 0;
        uint8_t bg = 6, border = 7;
        std::string text = log_of(lines);
        for (int step = 0; step < 25; ++step) {
            DulmObject *o = handle(kept);
            switch (rng() % 8) {
            case 0: desc->handle_input(o, 1, focus, in.press_key(dulm::kKeyUp)); break;
            case 1: desc->handle_input(o, 1, focus, in.press_key(dulm::kKeyBackspace)); break;
            case 2: desc->handle_input(o, 1, focus, in.press_key('q', "q")); break;
            case 3: desc->handle_input(o, 1, focus, in.mouse_event(DULM_MOUSE_WHEEL_FORWARD, 3, 3)); break;
            case 4: bg = uint8_t(rng()), dulm_text_area_set_colors(o, 1, 2, 3, 4, 5, bg, border, 8, 9); break;
            case 5: border = uint8_t(rng()), dulm_text_area_set_colors(o, 1, 2, 3, 4, 5, bg, border, 8, 9); break;
            default: break;
            }
            shown(kept);
            switch (rng() % 4) {
            case 0: lines -= int(rng() % 3); break;
            case 1: ++from; break;  // the oldest line goes, a new one comes
            default: lines += int(rng() % 3); break;
            }
            if (lines < 1) lines = 1;
            text = log_of(lines, from);
            if (rng() % 5 == 0) text = with_line(text, int(rng() % lines), "edited");
            set(o, text);
            if (focus != (rng() % 3 != 0)) {
                focus = !focus;
                desc->handle_input(o, 1, focus, in.press_key(0));
                desc->handle_input(handle(reference), 1, focus, in.press_key(0));
            }
            if (rng() % 4 == 0) (rng() % 2 ? bg : border) = uint8_t(rng());  // with the new text
            for (int uid : {kept, reference})
                dulm_text_area_set_colors(handle(uid), 1, 2, 3, 4, 5, bg, border, 8, 9);
            expect_kept_shows(text, set);
            if (HasFailure()) return;
        }
    }
}

// Memory whose last readable byte is followed by a page that cannot be read: a text placed
// there ends with its NUL on that byte, so a read past the NUL faults.
class TextAtPageEnd {
public:
    explicit TextAtPageEnd(size_t most) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        size_ = (most / page_ + 2) * page_;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char *>(p);
        if (base_ && mprotect(base_ + size_ - page_, page_, PROT_NONE) != 0) release();
    }
    ~TextAtPageEnd() { release(); }
    // `t` copied so that its NUL is the last readable byte; null when it does not fit.
    const char *place(const std::string &t) {
        if (!base_ || t.size() + 1 > size_ - page_) return nullptr;
        char *at = base_ + size_ - page_ - t.size() - 1;
        std::memcpy(at, t.c_str(), t.size() + 1);
        return at;
    }

private:
    void release() {
        if (base_) munmap(base_, size_);
        base_ = nullptr;
    }
    char *base_ = nullptr;
    size_t page_ = 0, size_ = 0;
};

// A text set again is read up to its NUL and no further, whatever the kept text holds past
// it, and shows as a fresh one does.
TEST_F(SetAgainTest, NewTextIsReadNoFurtherThanItsEnd) {
    const std::string log = log_of(1500);  // several pages
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"a start of the kept text", log.substr(0, log.size() - 700)},
        {"the kept text but its last byte", log.substr(0, log.size() - 1)},
        {"the kept text", log},
        {"the kept text and a line", log + "\n" + log_line(1500)},
        {"a line changed near the end", with_line(log, 1498, "changed")},
        {"empty", ""},
    };
    struct Widget {
        const char *builder;
        const DulmBuilderDesc *desc;
        int (*set)(DulmObject *, const char *);
    };
    for (const Widget &wd : {Widget{"TextAreaBuilder", dulm_textarea_builder(), dulm_textarea_set_text},
                             Widget{"TextBuilder", dulm_text_builder(), dulm_text_set_text}})
        for (const auto &[name, next] : cases) {
            SCOPED_TRACE(testing::Message() << wd.builder << ": " << name);
            make_pair(wd.builder, wd.desc, 24, 7, false);
            const Set set = [&](DulmObject *o, const std::string &t) { ASSERT_EQ(wd.set(o, t.c_str()), DULM_OK); };
            set(handle(kept), log);
            shown(kept);
            TextAtPageEnd memory(log.size() + 100);
            const char *at = memory.place(next);
            ASSERT_NE(at, nullptr);
            ASSERT_EQ(wd.set(handle(kept), at), DULM_OK);
            if (wd.desc == dulm_textarea_builder()) {
                EXPECT_STREQ(dulm_textarea_get_text(handle(kept)), next.c_str());
            }
            expect_kept_shows(next, set);
        }
}

// Items as a log sets them: the whole list each time, then its last item selected.
TEST_F(SetAgainTest, ListViewSetAgainShowsWhatAFreshOneShows) {
    auto items_of = [](const std::string &t) {
        std::vector<std::string> items;
        for (size_t at = 0; at <= t.size();) {
            const size_t end = t.find('\n', at);
            items.push_back(t.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return items;
    };
    for (bool select_last : {false, true}) {
        const Set set = [&](DulmObject *o, const std::string &t) {
            const std::vector<std::string> items = t.empty() ? std::vector<std::string>{} : items_of(t);
            std::vector<const char *> ptrs;
            for (const std::string &i : items) ptrs.push_back(i.c_str());
            ptrs.push_back(nullptr);
            ASSERT_EQ(dulm_listview_set_items(o, ptrs.data(), int(items.size())), DULM_OK);
            if (select_last) dulm_listview_set_selected(o, int(items.size()) - 1);
        };
        for (const Case &c : text_cases()) {
            SCOPED_TRACE(testing::Message() << c.name << (select_last ? ", last selected" : ""));
            make_pair("ListViewBuilder", dulm_listview_builder(), 24, 7, true);
            expect_same(c.texts, set);
            EXPECT_EQ(dulm_listview_get_selected(handle(kept)),
                      dulm_listview_get_selected(handle(reference)));
        }
    }
}

// A ListView log that keys, the pointer and the wheel disturb between sets: each set must
// still show what a fresh one shows.
TEST_F(SetAgainTest, ListViewLogDisturbedBetweenSets) {
    std::vector<std::string> items;
    bool select_last = true;
    const Set set = [&](DulmObject *o, const std::string &) {
        std::vector<const char *> ptrs;
        for (const std::string &i : items) ptrs.push_back(i.c_str());
        ptrs.push_back(nullptr);
        ASSERT_EQ(dulm_listview_set_items(o, ptrs.data(), int(items.size())), DULM_OK);
        if (select_last) dulm_listview_set_selected(o, int(items.size()) - 1);
    };
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        make_pair("ListViewBuilder", dulm_listview_builder(), 20 + int(rng() % 8), 5 + int(rng() % 4),
                  rng() % 2 == 0);
        int from = 0, count = 8 + int(rng() % 10);
        for (int step = 0; step < 25; ++step) {
            DulmObject *o = handle(kept);
            const int row = 2 + int(rng() % (height - 2));  // 1-based, over the items
            switch (rng() % 6) {
            case 0: desc->handle_input(o, 1, focus, in.press_key(dulm::kKeyUp)); break;
            case 1: desc->handle_input(o, 1, focus, in.press_key(dulm::kKeyDown)); break;
            case 2: desc->handle_input(o, 1, focus, in.mouse_event(DULM_MOUSE_MOVE, 5, row)); break;
            case 3: desc->handle_input(o, 1, focus, in.mouse_event(DULM_MOUSE_WHEEL_FORWARD, 5, row)); break;
            default: break;
            }
            shown(kept);
            switch (rng() % 4) {
            case 0: count -= int(rng() % 3); break;
            case 1: ++from; break;
            default: count += int(rng() % 3); break;
            }
            if (count < 1) count = 1;
            items.clear();
            for (int i = from; i < from + count; ++i) items.push_back(log_line(i));
            if (rng() % 5 == 0) items[rng() % items.size()] = "edited";
            select_last = rng() % 4 != 0;
            set(o, "");
            set(handle(reference), "");
            if (rng() % 3 == 0)  // the pointer comes over an item before the draw
                for (int uid : {kept, reference})
                    desc->handle_input(handle(uid), 1, focus,
                                       in.mouse_event(DULM_MOUSE_MOVE, 5 + (uid == reference) * 40, row));
            expect_kept_shows("", [](DulmObject *, const std::string &) {});
            EXPECT_EQ(dulm_listview_get_selected(o), dulm_listview_get_selected(handle(reference)));
            if (HasFailure()) return;
        }
    }
}

}  // namespace
