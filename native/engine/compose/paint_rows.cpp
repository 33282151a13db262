// Painting screen rows through the layers (paint_rows.h): the row index, a row painted
// through a range of layers, the wide-glyph repair, the damage a composite forgets.
#include "compose/paint_rows.h"

#include "render/renderer_internal.h"

namespace dulm::paint {

void mark_rows(int y0, int y1) { dulm_final_buffer_mark_rows(&dulm::compositor().final, y0, y1); }
// Flags rows of which only columns [x0, x1) were written, so the renderer keys only those;
// the earlier path flags them whole.
void mark_columns(int y0, int y1, int x0, int x1) {
    if (dulm::incremental_frames_on())
        dulm::final_buffer_mark_columns(&dulm::compositor().final, y0, y1, x0, x1);
    else
        mark_rows(y0, y1);
}

DulmCell *final_row(int y) {
    DulmFinalBuffer &f = dulm::compositor().final;
    return f.cells + (int64_t)y * f.width;
}

// Copies blank cells into columns [x0, x1) of a row.
void blank_span(DulmCell *row, int x0, int x1) {
    if (x0 < x1)
        memcpy(row + x0, dulm::compositor().blank_row + x0, (size_t)(x1 - x0) * sizeof(DulmCell));
}

}  // namespace dulm::paint

namespace dulm {

namespace {

// Entries the row index may take; beyond, rows walk every layer (slower, never wrong).
constexpr int64_t kMaxIndexed = int64_t(1) << 22;
// Below this many layers walking them all costs less than the index.
constexpr int kIndexedLayers = 8;

// Room for at least `need` entries, the old ones dropped; it grows at least twofold, so a
// layer that grows a row at a time does not reallocate every frame.
template <typename T, typename N>
bool ensure_array(T **array, N *capacity, int64_t need) {
    if (*capacity >= need) return true;
    need = std::max<int64_t>(need, std::min<int64_t>(2 * int64_t(*capacity), kMaxIndexed));
    T *bigger = static_cast<T *>(dulm_malloc((size_t)need * sizeof(T)));
    if (!bigger) return false;
    dulm_free(*array);
    *array = bigger;
    *capacity = (N)need;
    return true;
}

// Room for exactly `capacity` entries when there is less, the old ones dropped (a spare array
// kept as large as the one it is swapped with).
template <typename T, typename N>
bool match_array(T **array, N *capacity, N want) {
    if (*capacity >= want) return true;
    T *bigger = static_cast<T *>(dulm_malloc((size_t)want * sizeof(T)));
    if (!bigger) return false;
    dulm_free(*array);
    *array = bigger;
    *capacity = want;
    return true;
}

// The index made again for entries [lo, hi): each row keeps its entries before lo and from
// hi on (a row lists its entries in order) and gains the visible places between, so that a
// layer put at the top, taken from it, or a band of layers moved (a scroll's rows) costs the
// rows shown rather than every layer. False (the index as it was) without room.
bool patch_row_index(CompositorState &s, int length, int lo, int hi) {
    const int h = s.indexed_rows;
    const Place *places = s.places;
    // The spare arrays are kept as large as the index's, so that which of the two holds the
    // index after a swap changes nothing of what later patches allocate.
    if (!ensure_array(&s.spare_first, &s.spare_first_capacity, h + 1) ||
        !match_array(&s.spare_first, &s.spare_first_capacity, s.row_first_capacity))
        return false;
    int32_t *first = s.spare_first;
    const auto before = [](const dulm::RowEntry &r, int i) { return r.index < i; };
    // Where row y's entries before lo end, and where those from hi on begin.
    const auto cut = [&](int y, int i) {
        const dulm::RowEntry *b = s.row_layers + s.row_first[y], *e = s.row_layers + s.row_first[y + 1];
        return int32_t(std::lower_bound(b, e, i, before) - b);
    };
    const auto kept = [&](int y) {
        const int32_t n = s.row_first[y + 1] - s.row_first[y];
        return cut(y, lo) + (hi < length ? n - cut(y, hi) : 0);
    };
    // Each row's kept entries, then the entries it gains, counted in first[y + 1].
    for (int y = 0; y < h; ++y) first[y + 1] = kept(y);
    for (int i = lo; i < hi; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y) ++first[y + 1];
    first[0] = 0;
    for (int y = 0; y < h; ++y) first[y + 1] += first[y];
    const int64_t total = first[h];
    if (total > kMaxIndexed ||
        !ensure_array(&s.spare_layers, &s.spare_layers_capacity, total > 0 ? total : 1) ||
        !match_array(&s.spare_layers, &s.spare_layers_capacity, s.row_layers_capacity))
        return false;
    // first[y] becomes where row y's next entry goes: its entries before lo first.
    for (int y = 0; y < h; ++y) {
        const int32_t n = cut(y, lo);
        memcpy(s.spare_layers + first[y], s.row_layers + s.row_first[y], size_t(n) * sizeof(dulm::RowEntry));
        first[y] += n;
    }
    for (int i = lo; i < hi; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y)
                s.spare_layers[first[y]++] = dulm::RowEntry{i, int16_t(places[i].rect.left),
                                                            int16_t(places[i].rect.right)};
    // Then those from hi on.
    for (int y = 0; hi < length && y < h; ++y) {
        const int32_t from = cut(y, hi), n = s.row_first[y + 1] - s.row_first[y] - from;
        memcpy(s.spare_layers + first[y], s.row_layers + s.row_first[y] + from,
               size_t(n) * sizeof(dulm::RowEntry));
        first[y] += n;
    }
    for (int y = h - 1; y > 0; --y) first[y] = first[y - 1];
    first[0] = 0;
    std::swap(s.row_first, s.spare_first);
    std::swap(s.row_first_capacity, s.spare_first_capacity);
    std::swap(s.row_layers, s.spare_layers);
    std::swap(s.row_layers_capacity, s.spare_layers_capacity);
    // Without room the spare ones stay smaller: the next patch grows them.
    match_array(&s.spare_first, &s.spare_first_capacity, s.row_first_capacity);
    match_array(&s.spare_layers, &s.spare_layers_capacity, s.row_layers_capacity);
    return true;
}

}  // namespace

// Indexes the visible places by the screen rows they cross (a counting sort, so each row's
// entries stay in order), so that painting or claiming a row visits only the layers on it.
// Made again only when a rectangle changed, and then only from the first entry that may
// differ when the entries before it are indexed as they lie.
void ensure_row_index(CompositorState &s, int length) {
    const int h = s.places_height;
    if (s.index_version == s.rects_version && s.places_length == length &&
        (s.indexed_rows == 0 || s.indexed_rows == h))
        return;
    const int kept = std::min({s.index_exact_end, s.rects_low, s.index_length, length});
    // The entries from rects_high on stand where the index holds them when no patch of the
    // order moved entries since and their count is the same.
    const bool tail = s.index_exact_end >= length && s.index_length == length;
    const int end = tail ? std::clamp(s.rects_high, kept, length) : length;
    if (h > 0 && s.indexed_rows == h && s.places_length == length && length >= kIndexedLayers &&
        s.places_width <= dulm::kRowIndexColumns && end - kept < length / 2 &&
        patch_row_index(s, length, kept, end)) {
        s.index_version = s.rects_version;
        s.index_exact_end = s.index_length = length;
        s.rects_low = INT32_MAX;
        s.rects_high = 0;
        change_path_counts().index_patches++;
        return;
    }
    s.indexed_rows = 0;
    s.index_version = s.rects_version;
    if (h <= 0 || length < kIndexedLayers || s.places_length != length ||
        s.places_width > dulm::kRowIndexColumns)
        return;
    const Place *places = s.places;
    int64_t total = 0;
    for (int i = 0; i < length; ++i)
        if (places[i].visible()) total += places[i].rect.bottom - places[i].rect.top;
    if (total > kMaxIndexed || !ensure_array(&s.row_first, &s.row_first_capacity, h + 1) ||
        !ensure_array(&s.row_layers, &s.row_layers_capacity, total > 0 ? total : 1))
        return;
    int32_t *first = s.row_first;
    memset(first, 0, (size_t)(h + 1) * sizeof(int32_t));
    for (int i = 0; i < length; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y) ++first[y + 1];
    for (int y = 0; y < h; ++y) first[y + 1] += first[y];
    for (int i = 0; i < length; ++i)
        if (places[i].visible())
            for (int y = places[i].rect.top; y < places[i].rect.bottom; ++y)
                s.row_layers[first[y]++] = dulm::RowEntry{i, int16_t(places[i].rect.left),
                                                          int16_t(places[i].rect.right)};
    // Each row's entry now holds where the next row starts: move them back by one.
    for (int y = h - 1; y > 0; --y) first[y] = first[y - 1];
    first[0] = 0;
    s.indexed_rows = h;
    s.index_exact_end = s.index_length = length;
    s.rects_low = INT32_MAX;
    s.rects_high = 0;
    // A patch swaps the index with the spare arrays: kept as large, what later patches
    // allocate does not depend on which of the two holds the index.
    match_array(&s.spare_first, &s.spare_first_capacity, s.row_first_capacity);
    match_array(&s.spare_layers, &s.spare_layers_capacity, s.row_layers_capacity);
}

}  // namespace dulm

namespace dulm::paint {

// Brings the layers of the order's first `length` buffers up to date, with their row index;
// `all` looks at every layer whatever the marks say.
void collect_layers(DulmScene *scene, int length, bool all) {
    CompositorState &s = dulm::compositor();
    dulm::update_places(scene, length, s.final.width, s.final.height, all);
    dulm::ensure_row_index(s, length);
}

// Brings the layers of the picture the final buffer holds up to date; false when any buffer
// now lies elsewhere (moved, scrolled, resized, lost its cells) or the tree changed since the
// picture was painted.
bool refresh_layers(DulmScene *scene, int length) {
    CompositorState &s = dulm::compositor();
    collect_layers(scene, length, false);
    return s.layer_count == length && s.final_layers_version == s.layers_version &&
           s.final_generation == scene->generation;
}

// Paints columns [x0, x1) of screen row y of layers [first, end) onto `row` (indexed by
// screen column). The layer at `copy_index` is known to cover and is copied as a block.
void paint_row(DulmCell *row, int y, int x0, int x1, int first, int end, int copy_index) {
    const CompositorState &s = dulm::compositor();
    const dulm::Place *places = s.places;
    if (y >= 0 && y < s.indexed_rows && end <= s.index_exact_end) {
        const dulm::RowEntry *e;
        for (const dulm::RowEntry *k = row_from(s, y, first, &e); k < e && k->index < end; ++k)
            if (k->left < x1 && k->right > x0)
                paint_layer(row, layer_of(places[k->index]), y, x0, x1, k->index == copy_index);
        return;
    }
    for (int i = first; i < end; ++i)
        paint_layer(row, layer_of(places[i]), y, x0, x1, i == copy_index);
}

// Repairs the wide glyphs of columns [x0, x1) of one row; cells outside are read only.
void repair_span(DulmCell *row, int width, int x0, int x1) {
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < width; ++x) {
        DulmCell &c = row[x];
        if (dulm::cell_continuation(c)) {
            const DulmCell *lead = x > 0 ? &row[x - 1] : nullptr;
            if (!lead || dulm::cell_continuation(*lead) || lead->width != 2)
                dulm_cell_set_char(&c, ' ');
        } else if (c.width == 2) {
            if (x + 1 < width && dulm::cell_continuation(row[x + 1]))
                ++x;
            else
                dulm_cell_set_char(&c, '?');
        }
    }
}


// Whether any of layers [first, end) crosses [x0, x1) x [y0, y1).
bool layers_cross(int first, int end, int x0, int y0, int x1, int y1) {
    const CompositorState &s = dulm::compositor();
    const dulm::Place *places = s.places;
    if (y0 >= 0 && y1 <= s.indexed_rows && end <= s.index_exact_end) {
        for (int y = y0; y < y1; ++y) {
            const dulm::RowEntry *e;
            for (const dulm::RowEntry *k = row_from(s, y, first, &e); k < e && k->index < end;
                 ++k)
                if (k->left < x1 && k->right > x0 && layer_of(places[k->index]).buffer) return true;
        }
        return false;
    }
    for (int i = first; i < end; ++i) {
        const Layer l = layer_of(places[i]);
        const VisibleRect &v = l.rect;
        if (l.buffer && v.left < x1 && v.right > x0 && v.top < y1 && v.bottom > y0) return true;
    }
    return false;
}

// The compositor has painted these cells: what is noted from now on is new.

void forget_order_damage(CompositorState &s, DulmScene *scene, int length) {
    // The places name the order's buffers when they are made for it.
    const bool placed = s.places_length == length && s.places_scene == scene;
    for (int i = 0; i < length; ++i)
        dulm::forget_buffer_damage(placed ? const_cast<DulmBuffer *>(s.places[i].buffer)
                             : dulm::scene_buffer(scene, s.order[i]));
    dulm::clear_damaged_list();
}

// What forget_order_damage does, visiting only the buffers whose damage was noted when the
// damaged list names them all.
void forget_noted_damage(CompositorState &s, DulmScene *scene, int length) {
    const int32_t *uids = nullptr;
    int32_t count = 0;
    if (!dulm::damaged_list(&uids, &count)) return forget_order_damage(s, scene, length);
    for (int32_t k = 0; k < count; ++k) dulm::forget_buffer_damage(dulm::scene_buffer(scene, uids[k]));
    dulm::clear_damaged_list();
}

}  // namespace dulm::paint
