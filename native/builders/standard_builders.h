// The standard builders' descriptor getters and the fixed registration order.
#ifndef DULM_STANDARD_BUILDERS_H
#define DULM_STANDARD_BUILDERS_H

#include <span>

#include "../engine/dulm.h"

namespace dulm {

// The descriptors of the standard builders that exist, in their fixed registration order.
std::span<const DulmBuilderDesc *const> standard_builder_descriptors();

// The cells an object's draw would return without painting any (its cells show its state as
// it stands), or null when it would paint or cannot tell.
using SettledCellsFn = const DulmCell *(*)(const DulmObject *obj, const DulmBuffer *buf);
// The test for a standard descriptor whose draw paints from its own state and size alone
// through the draw skeleton; null for any other descriptor.
SettledCellsFn settled_cells_test(const DulmBuilderDesc *desc);

// The tests of the builders that have one (each in its builder's file); Text's serves
// ClickableText too.
const DulmCell *text_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *box_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *divider_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *badge_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *button_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *tag_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *status_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *progressbar_settled_cells(const DulmObject *obj, const DulmBuffer *buf);
const DulmCell *checkbox_settled_cells(const DulmObject *obj, const DulmBuffer *buf);

}  // namespace dulm

#endif
