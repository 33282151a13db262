// The picture a frame leaves, to hold against the picture of a forced full repaint of the
// same state: the cells of the compositor's final buffer (glyph texts by row, and each cell's
// colours, flags and style), and the repaint itself, which marks every buffer of the scene
// for redraw and makes the renderer repaint every row before one more frame.
#ifndef DULM_TEST_REPAINT_PICTURE_H
#define DULM_TEST_REPAINT_PICTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "engine/compose/compositor_internal.h"
#include "engine/changes/quiet_frames.h"

struct Picture {
    std::vector<std::string> text;   // per row: the glyph texts, "." for a continuation
    std::vector<std::string> looks;  // per row: each cell's look, as bytes
    bool operator==(const Picture &) const = default;
};

inline Picture final_picture() {
    const DulmFinalBuffer &f = dulm::compositor().final;
    Picture p;
    if (!f.cells) return p;
    for (int y = 0; y < f.height; ++y) {
        std::string text, looks;
        for (int x = 0; x < f.width; ++x) {
            const DulmCell &c = f.cells[int64_t(y) * f.width + x];
            text += dulm_cell_is_continuation(&c) ? std::string(".") : dulm_cell_text(&c);
            const char look[] = {char(c.fg.r), char(c.fg.g), char(c.fg.b), char(c.bg.r),
                                 char(c.bg.g), char(c.bg.b), char(c.custom_fg),
                                 char(c.custom_bg), char(c.bold), char(c.underline),
                                 char(c.italic), char(c.dim), char(c.width), char(c.flags)};
            looks.append(look, sizeof look);
        }
        p.text.push_back(std::move(text));
        p.looks.push_back(std::move(looks));
    }
    return p;
}

// Every buffer of the scene (null: the current one) marked for redraw, every row of the
// terminal repainted, one frame.
inline void force_full_repaint(const char *scene) {
    const char *name = scene ? scene : dulm_registry.current_scene_name;
    if (DulmScene *s = name ? dulm_get_scene(name) : nullptr)
        for (int i = 0; i < s->buffer_count; ++i) dulm::changes::content_flag(s->buffers[i]);
    dulm_renderer_invalidate_all();
    dulm_main_loop();
}

// The rows where two pictures differ, for a failure message.
inline std::string picture_difference(const Picture &a, const Picture &b) {
    if (a.text.size() != b.text.size())
        return "heights " + std::to_string(a.text.size()) + " and " + std::to_string(b.text.size());
    std::string out;
    for (size_t y = 0; y < a.text.size(); ++y) {
        if (a.text[y] == b.text[y] && a.looks[y] == b.looks[y]) continue;
        out += "row " + std::to_string(y) + (a.text[y] == b.text[y] ? " (looks)" : "") +
               "\n  frame:   [" + a.text[y] + "]\n  repaint: [" + b.text[y] + "]\n";
    }
    return out;
}

#endif
