// Fuzz target: the unicode rules, the cell operations and glyph interning. The first bytes
// choose a cell array and where a run goes into it; the rest is the text. The decoders stay
// within the text, the clusters partition it, interning gives one pointer per text, and a
// text run writes only the cells of its own row that it reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dulm.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_cell(const DulmCell &a, const DulmCell &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_decoders(const char *text, int len) {
    uint32_t cp = 0xDEADu;
    const int n = dulm_utf8_decode(text, len, &cp);
    check(n >= 0 && n <= 4 && n <= len);
    if (n == 0) check(cp == 0xDEADu);
    else check(cp < 0x200000u);
    const std::string terminated(text, size_t(len));  // what a NUL-terminated caller sees
    const int l = dulm_utf8_len(terminated.c_str());
    check(l >= 0 && l <= 4);
    for (int pos = -1; pos <= len; ++pos) {
        int k = -1;
        const int valid = dulm_utf8_decode_at(text, len, pos, &cp, &k);
        check(k >= 0 && k <= 4 && (k == 0 || pos + k <= len));
        if (valid) check(k >= 1);
        else check((k == 1 && cp == 0xFFFDu) || (k == 0 && cp == 0));
    }
}

// Walks the clusters of the text up to its first NUL; checks each one and the cell it
// makes, and returns the sum of their widths.
int check_clusters(const char *text, int len, char *out, int out_size) {
    int pos = 0, columns = 0;
    for (;;) {
        DulmGrapheme g;
        const int n = dulm_grapheme_next(text, len, pos, &g);
        check(g.start == pos && n == g.byte_len);
        if (n == 0) break;
        check(n > 0 && pos + n <= len && g.first_len >= 1 && g.first_len <= n);
        check(g.codepoint_count >= 1 && g.width >= 0 && g.width <= 2);
        check(std::memchr(text + pos, 0, size_t(n)) == nullptr);
        DulmCell cell{};
        const int w = dulm_cell_set_grapheme(&cell, text, &g);
        check(w == g.width && dulm_cell_width(&cell) >= 0 && dulm_cell_width(&cell) <= 2);
        check(dulm_cell_text_len(&cell) == n);
        check(std::memcmp(dulm_cell_text(&cell), text + pos, size_t(n)) == 0);
        check(dulm_symbol_intern(text + pos, n) == dulm_cell_text(&cell));
        const int sent = dulm_cell_output_glyph(&cell, out, out_size);
        check(sent >= 0 && sent <= out_size);
        DulmCell single{};
        const int sw = dulm_cell_set_utf8(&single, text + pos, g.first_len);
        check(sw >= 0 && sw <= 2);
        columns += g.width;
        pos += n;
    }
    return columns;
}

// A run into row y: only cells [x, x + used) of that row may change.
void check_run(FuzzedDataProvider &fdp, const char *text, int len) {
    const int w = fdp.ConsumeIntegralInRange(1, 24), h = fdp.ConsumeIntegralInRange(1, 4);
    const int x = fdp.ConsumeIntegralInRange(-2, w + 1), y = fdp.ConsumeIntegralInRange(-1, h);
    const int max_cells = fdp.ConsumeIntegralInRange(-1, 30);
    std::vector<DulmCell> cells(size_t(w) * size_t(h));
    for (DulmCell &c : cells) dulm_cell_init_char(&c, '.', {1, 2, 3}, {4, 5, 6}, 1, 0);
    const std::vector<DulmCell> before = cells;
    const int used = dulm_cells_put_text_n(cells.data(), w, h, x, y, max_cells, text, len,
                                           {7, 8, 9}, {10, 11, 12}, 1, 1);
    check(used >= 0);
    if (used > 0) check(x >= 0 && y >= 0 && y < h && used <= max_cells && used <= w - x);
    for (int cy = 0; cy < h; ++cy)
        for (int cx = 0; cx < w; ++cx) {
            const bool written = cy == y && cx >= x && cx < x + used;
            if (!written) check(same_cell(cells[size_t(cy * w + cx)], before[size_t(cy * w + cx)]));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const size_t split = data[0] % 8;  // leading bytes that shape the run, the rest is text
    if (size < 1 + split) return 0;
    FuzzedDataProvider shape(data + 1, split);
    const char *text = reinterpret_cast<const char *>(data + 1 + split);
    const int len = int(size - 1 - split);

    check_decoders(text, len);
    static char out[1024];
    const int out_size = split == 0 ? 1024 : int(data[1] % 24);
    const int columns = check_clusters(text, len, out, out_size);
    const std::string terminated(text, size_t(len));
    check(dulm_text_cell_count(terminated.c_str()) == columns);
    check_run(shape, text, len);
    return 0;
}
