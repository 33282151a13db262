// A builder's cell store keeps the spans a change touched: the first inline, the others in a
// block of their own held only while a change has more than one.
#include <gtest/gtest.h>

#include <vector>

#include "builders/builder.h"
#include "engine/text/cell_arrays.h"
#include "platform/platform.h"

namespace {

struct Span {
    int y0, y1, x0, x1;
    bool operator==(const Span &) const = default;
};

std::vector<Span> spans_of(const dulm::CellStore &cs) {
    std::vector<Span> out;
    for (int i = 0; i < cs.span_count; ++i) {
        const dulm::RowSpan &r = dulm::span_at(cs, i);
        out.push_back({r.y0, r.y1, r.x0, r.x1});
    }
    return out;
}

TEST(CellStoreTest, SpansStayApartUpToTheBoundThenTheLastTakesTheRest) {
    struct Case {
        const char *what;
        std::vector<Span> marks;
        std::vector<Span> kept;
    };
    std::vector<Span> apart, bound;
    for (int y = 0; y < dulm::kRowSpans; ++y) apart.push_back({y * 3, y * 3 + 1, 0, 5});
    bound = apart;
    apart.push_back({40, 41, 2, 9});
    bound.back() = {bound.back().y0, 41, 0, 9};
    const Case cases[] = {
        {"one", {{2, 3, 1, 4}}, {{2, 3, 1, 4}}},
        {"two apart", {{2, 3, 1, 4}, {7, 8, 0, 2}}, {{2, 3, 1, 4}, {7, 8, 0, 2}}},
        {"inside one kept", {{0, 5, 0, 10}, {2, 3, 4, 5}}, {{0, 5, 0, 10}}},
        {"empty", {{3, 3, 0, 4}, {1, 2, 5, 5}}, {}},
        {"past the bound", apart, bound},
    };
    for (const Case &c : cases) {
        dulm::CellStore cs{};
        for (const Span &m : c.marks) dulm::mark_rows(cs, m.y0, m.y1, m.x0, m.x1);
        EXPECT_EQ(spans_of(cs), c.kept) << c.what;
        EXPECT_EQ(cs.more_spans != nullptr, c.kept.size() > 1) << c.what;
        dulm::clear_spans(cs);
        EXPECT_EQ(cs.span_count, 0) << c.what;
        EXPECT_EQ(cs.more_spans, nullptr) << c.what;
    }
}

// Without room for a second span the first takes it in: the change is still covered.
TEST(CellStoreTest, AFailedBlockForMoreSpansWidensTheFirst) {
    dulm::CellStore cs{};
    dulm::mark_rows(cs, 1, 2, 3, 4);
    dulm_alloc_fail_at(1);
    dulm::mark_rows(cs, 9, 10, 0, 2);
    dulm_alloc_fail_at(0);
    EXPECT_EQ(spans_of(cs), (std::vector<Span>{{1, 10, 0, 4}}));
    dulm::mark_rows(cs, 20, 21, 0, 1);  // room again: kept apart
    EXPECT_EQ(spans_of(cs), (std::vector<Span>{{1, 10, 0, 4}, {20, 21, 0, 1}}));
    dulm::free_cells(cs);  // the spans go with the cells: the store is painted whole next
    EXPECT_EQ(cs.span_count, 0);
    EXPECT_EQ(cs.more_spans, nullptr);
    EXPECT_EQ(cs.stale, 1);
}

// The store reads its array's size from its painted size: an array made for a new size takes
// that size before any paint (stale, so the next draw paints it whole), one of the same cell
// count is kept, and the array is counted and freed at the size it was made for.
TEST(CellStoreTest, TheArrayIsHeldAtTheSizeItWasMadeFor) {
    struct Plain {
        dulm::CellStore cs;
        int paints;
    };
    struct Step {
        const char *what;
        int w, h;
        bool draw;
        int64_t held;
    };
    const Step steps[] = {
        {"first size, drawn", 4, 6, true, 24},
        {"the same count, sized only", 6, 4, false, 24},
        {"then drawn", 6, 4, true, 24},
        {"a smaller size, sized only", 3, 2, false, 6},
        {"past the bound", 8000, 8000, false, 0},
        {"a size again, drawn", 5, 5, true, 25},
    };
    Plain p{};
    DulmObject obj{};
    obj.state = &p;
    const int64_t before = dulm::cell_arrays_held();
    for (const Step &s : steps) {
        DulmBuffer buf{};
        buf.width = s.w;
        buf.height = s.h;
        const int paints = p.paints;
        if (s.draw) {
            ASSERT_NE(dulm::draw_cells<Plain>(&obj, &buf,
                                              [](Plain &q, DulmCell *, int, int) { ++q.paints; }),
                      nullptr)
                << s.what;
            EXPECT_EQ(p.paints, paints + 1) << s.what;  // a new size is painted whole
            EXPECT_EQ(p.cs.painted_width * 100 + p.cs.painted_height, s.w * 100 + s.h) << s.what;
        } else {
            EXPECT_EQ(dulm::ensure_cells(p.cs, &buf), s.held > 0) << s.what;
        }
        EXPECT_EQ(dulm::held_cells(p.cs), s.held) << s.what;
        EXPECT_EQ(dulm::cell_arrays_held() - before, s.held) << s.what;
        EXPECT_EQ(dulm::settled_cells(p.cs, &buf) != nullptr, s.draw) << s.what;
    }
    dulm::free_cells(p.cs);
    EXPECT_EQ(dulm::cell_arrays_held(), before);
}

}  // namespace
