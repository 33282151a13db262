// The fixed registration order of the standard builders:
// Canvas, Text, ClickableText, Box, Divider, Badge, Button, Tag, Status, Menu,
// ScrollContainer, Choice, Input, ProgressBar, Row, Column, SplitPane, Grid, Checkbox,
// ListView, TextArea, Dialog. A builder joins the list when it lands, in its place; the
// descriptor values of all 22 are listed in builder.h.
#include "standard_builders.h"

namespace dulm {

std::span<const DulmBuilderDesc *const> standard_builder_descriptors() {
    static const DulmBuilderDesc *const kDescriptors[] = {
        dulm_text_builder(),            // 2
        dulm_clickable_text_builder(),  // 3
        dulm_box_builder(),             // 4
        dulm_badge_builder(),           // 6
        dulm_tag_builder(),             // 8
        dulm_scroll_container_builder(),  // 11
        dulm_splitpane_builder(),       // 17
        dulm_dialog_builder(),          // 22
    };
    return std::span<const DulmBuilderDesc *const>(kDescriptors);
}

}  // namespace dulm
