// Fuzz target: the pixel path without Python. A native buffer of a size from the input gets
// runs of 20-byte patch records from the input applied and is rendered after each run by
// the native renderer on the fake console. Checked: the buffer keeps its size, every
// record inside the buffer is applied and every other skipped, every cell's text is at
// most 7 bytes with no control byte after its first, and what reaches the terminal holds
// no control byte outside the renderer's own escape sequences.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dulm.h"
#include "engine/render/renderer_internal.h"
#include "platform/fake_console.h"
#include "engine/pixels/pixels.h"

namespace {

dulm::FakeConsole &console() {
    static dulm::FakeConsole *c = [] {
        auto *made = new dulm::FakeConsole;
        made->set_tty(true, true);
        dulm::set_console(made);
        return made;
    }();
    return *c;
}

[[noreturn]] void fail(const char *what, long a, long b) {
    std::fprintf(stderr, "pixel path: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

bool control(unsigned char b) { return b < 0x20 || b == 0x7f; }

void check_cells(const DulmFinalBuffer *fb) {
    for (int64_t i = 0; i < int64_t(fb->width) * fb->height; ++i) {
        const DulmCell &c = fb->cells[i];
        const int n = dulm_cell_text_len(&c);
        const char *t = dulm_cell_text(&c);
        if (n < 0 || n > 7) fail("cell text length", i, n);
        for (int k = 1; k < n; ++k)
            if (control(static_cast<unsigned char>(t[k]))) fail("control byte in a glyph", i, k);
    }
}

// The output without the renderer's CSI sequences (ESC [ parameters final byte) and line
// ends must hold no control byte: a glyph never carries one to the terminal.
void check_output(const std::string &out) {
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(out[i]);
        if (b == 0x1b && i + 1 < out.size() && out[i + 1] == '[') {
            i += 2;
            while (i < out.size() && (out[i] < 0x40 || out[i] > 0x7e)) {
                if (control(static_cast<unsigned char>(out[i])))
                    fail("control byte in a sequence", long(i), 0);
                ++i;
            }
            continue;
        }
        if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {  // the renderer's line end
            ++i;
            continue;
        }
        if (control(b)) fail("control byte in the output", long(i), b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dulm::FakeConsole &con = console();
    dulm::renderer_reset_state();
    const DulmRenderPolicy all = {1, 1, 1, 1, 1, 1, 1};
    dulm_renderer_set_policy(&all);
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(16);
    const int cut = dulm_pixel_text_len(text.data(), int(text.size()));
    if (cut < 0 || cut > 7 || cut > int(text.size()))
        fail("pixel text length", cut, long(text.size()));
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, 40);
    const int32_t h = in.ConsumeIntegralInRange<int32_t>(1, 12);
    con.set_window(w, h);
    auto *cells = static_cast<DulmCell *>(dulm_calloc(size_t(w) * size_t(h), sizeof(DulmCell)));
    if (!cells) return 0;
    for (int64_t i = 0; i < int64_t(w) * h; ++i) dulm_cell_set_pixel_text(&cells[i], " ", 1);
    DulmFinalBuffer *fb = dulm_native_buffer_new(cells, w, h, 1);
    if (!fb) {
        dulm_free(cells);
        return 0;
    }
    while (in.remaining_bytes() > 0) {
        const size_t n = in.ConsumeIntegralInRange<size_t>(0, 8);
        std::vector<uint8_t> records = in.ConsumeBytes<uint8_t>(n * DULM_PATCH_RECORD_SIZE);
        const size_t whole = records.size() / DULM_PATCH_RECORD_SIZE;
        // Most indexes are steered into the buffer, so that records land as well as miss.
        size_t inside = 0;
        for (size_t r = 0; r < whole; ++r) {
            uint32_t index;
            std::memcpy(&index, &records[r * DULM_PATCH_RECORD_SIZE], 4);
            if (index & 0x80000000u) index %= uint32_t(w * h);
            std::memcpy(&records[r * DULM_PATCH_RECORD_SIZE], &index, 4);
            if (index < uint32_t(w * h)) ++inside;
        }
        const int64_t applied =
            dulm_patch_apply(fb->cells, fb->width, fb->height, records.data(), whole);
        if (applied != int64_t(inside)) fail("records applied", applied, long(inside));
        if (fb->width != w || fb->height != h) fail("size changed", fb->width, fb->height);
        check_cells(fb);
        if (in.ConsumeBool()) fb->full_redraw = 1;
        con.take_output();
        dulm_render_streaming(fb, nullptr, nullptr);
        check_output(con.take_output());
    }
    dulm_native_buffer_free(fb);
    return 0;
}
