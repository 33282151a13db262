// The fixed registration order of the standard builders:
// Canvas, Text, ClickableText, Box, Divider, Badge, Button, Tag, Status, Menu,
// ScrollContainer, Choice, Input, ProgressBar, Row, Column, SplitPane, Grid, Checkbox,
// ListView, TextArea, Dialog. A builder joins the list when it lands, in its place.
#include "standard_builders.h"

namespace dulm {

std::span<const DulmBuilderDesc *const> standard_builder_descriptors() {
    static const DulmBuilderDesc *const kDescriptors[] = {
        nullptr,  // placeholder until the first builder lands; skipped below
    };
    return std::span<const DulmBuilderDesc *const>(kDescriptors, 0);
}

}  // namespace dulm
