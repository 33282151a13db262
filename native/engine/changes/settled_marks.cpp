// Redraw marks that need no draw (settled_marks.h).
#include "changes/settled_marks.h"

#include <cstring>

#include "core/builder_traits.h"
#include "scene/buffer_extra.h"
#include "compose/compositor_internal.h"
#include "core/registry_internal.h"
#include "text/cell_arrays.h"

namespace dulm {

bool shows_settled_cells(const DulmBuffer *buf) {
    // Without cells of its own (a buffer not drawn yet) it shows none, whatever the builder says.
    if (!buf || !buf->pixels || !buf->pixels_owned) return false;
    const DulmObject *obj = buf->object;
    const DulmBuilderDesc *d = obj && obj->builder ? obj->builder->desc : nullptr;
    const DulmSettledCellsFn test = settled_cells_test(d);
    // Cells written outside a draw are not the settled ones, whatever the first row shows.
    if (!test || !incremental_frames_on() || extra(buf).written_outside) return false;
    const DulmCell *cells = test(obj, buf);
    const int64_t n = cells_of_size(buf->width, buf->height);
    if (!cells || n <= 0 || !buf->pixels || !buf->pixels_owned || extra(buf).pixel_count != n)
        return false;
    // A builder that handed its cells over answers with the buffer's own (nothing to read).
    return cells == buf->pixels ||
           std::memcmp(cells, buf->pixels, size_t(buf->width) * sizeof(DulmCell)) == 0;
}

}  // namespace dulm
