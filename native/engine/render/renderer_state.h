// The renderer's state, shared by the render pass (renderer.cpp) and the row marks
// (row_marks.cpp): the output buffer, the front frame's keys, the row marks and spans, the
// pen and the statistics. Private to the renderer.
#ifndef DULM_RENDER_STATE_H
#define DULM_RENDER_STATE_H

#include <cstddef>
#include <cstdint>

#include "render/renderer_internal.h"
#include "render/written_spans.h"

namespace dulm::render_state {

constexpr size_t kOutCapacity = 262144;
constexpr int kScratch = 1024;
constexpr DulmRenderPolicy kLoadPolicy = {1, 0, 1, 0, 0, 0, 1};
// Row mark values: a row to key (marked through dulm_renderer_mark_rows_dirty, or dirty in
// the render in progress), and a row only counted as changed (renderer_count_rows_changed).
constexpr uint8_t kMarked = 1;
constexpr uint8_t kCounted = 2;
// Besides those, in the render in progress: a row the terminal's lines moved under
// (line_scroll.h), whose new keys are whole and compared with the front keys moved with it.
constexpr uint8_t kShifted = 4;
// With kShifted: the row's new keys were found equal to those of the front row it shows.
constexpr uint8_t kSame = 8;
// The most bands of rows one render moves.
constexpr int kMaxBands = 8;

// A band of rows [top, bottom) the terminal moves by `shift` rows: up (the rows below come
// into view at its bottom) when positive, down when negative.
struct Band {
    int top, bottom, shift;
    bool compared;  // every row that moved was compared with the row it shows, and equals it
};

struct State {
    char *out = nullptr;
    size_t out_cap = 0;
    size_t out_pos = 0;
    DulmRenderPolicy policy = kLoadPolicy;
    int invalidate = 0;
    int tty = -1;
    // The front frame: the size of the last rendered frame (its look is in front_keys).
    int front_w = 0;
    int front_h = 0;
    // Per row, `hash_cap` entries each: rows marked through dulm_renderer_mark_rows_dirty,
    // the dirty rows of the render in progress, and the columns [span_lo, span_hi) noted as
    // written for span_fb since its last render (empty: none noted). A row is told changed
    // by comparing its new keys with its front keys as they are made: exact, and cheaper
    // than hashing them.
    uint8_t *row_marked = nullptr;
    uint8_t *row_dirty = nullptr;
    int32_t *span_lo = nullptr;
    int32_t *span_hi = nullptr;
    // The same columns as spans apart; they tell the columns only while span_lo < span_hi
    // (every mark that makes that so sets them).
    RowSpans *spans = nullptr;
    const DulmFinalBuffer *span_fb = nullptr;
    // Rows of moved_fb whose columns [moved_lo, moved_hi) were copied from the row
    // moved_from - 1 as the last render left it (0: none), since that render.
    int32_t *moved_from = nullptr;
    int32_t *moved_lo = nullptr;
    int32_t *moved_hi = nullptr;
    const DulmFinalBuffer *moved_fb = nullptr;
    // Rows that may hold cells without cached colours outside the columns written since the
    // last render: a keyed row that was not dirty keeps its new cells unquantised. A row
    // keyed only in its written columns quantises the rest too when it is dirty and flagged,
    // so that every dirty row ends quantised whole, however it was keyed.
    uint8_t *row_uncached = nullptr;
    int hash_cap = 0;
    DulmCellKey *front_keys = nullptr;
    DulmCellKey *new_keys = nullptr;
    uint64_t key_cap = 0;
    uint64_t bytes = 0;
    DulmRendererStats stats{};
    DulmSgrStyle pen{};
    int pen_valid = 0;
    // The buffer the front state describes, for trusting its row marks.
    const DulmFinalBuffer *last_buffer = nullptr;
    const DulmCell *last_cells = nullptr;
    // Line moves (line_scroll.cpp): per row, the hash of its front keys (valid where
    // front_hash_ok) and of its new keys, whether it changed in the render in progress, and
    // the front row its line shows once moved; a table of front rows by hash (`slot_cap`
    // entries, a power of two). `line_scroll`: 1 moves lines, 0 never, -1 not decided yet.
    uint64_t *front_hash = nullptr;
    uint64_t *new_hash = nullptr;
    uint8_t *front_hash_ok = nullptr;
    uint8_t *row_changed = nullptr;
    int32_t *shown_from = nullptr;
    int32_t *slots = nullptr;
    int slot_cap = 0;
    int line_scroll = -1;
    // The shift of the last render's first band (0: it moved none), tried first.
    int last_shift = 0;
    // The render in progress hashed every row (new_hash is whole), and the bands it moves.
    bool rows_hashed = false;
    Band bands[kMaxBands] = {};
    int band_count = 0;
};

extern State g;

}  // namespace dulm::render_state

#endif
