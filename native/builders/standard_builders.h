// The standard builders' descriptors in their fixed registration order, and the settled-cells
// tests they file with the engine as their traits.
#ifndef DULM_STANDARD_BUILDERS_H
#define DULM_STANDARD_BUILDERS_H

#include <span>

#include "../engine/dulm_plugin.h"

namespace dulm {

// The descriptors of the standard builders that exist, in their fixed registration order.
std::span<const DulmBuilderDesc *const> standard_builder_descriptors();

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
