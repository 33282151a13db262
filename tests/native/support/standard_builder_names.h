// The names of the standard builders, the widgets first and the containers (Row and after)
// last, for tests that make one of each or pick them by index.
#ifndef DULM_TEST_STANDARD_BUILDER_NAMES_H
#define DULM_TEST_STANDARD_BUILDER_NAMES_H

#include <iterator>

inline constexpr const char *kStandardBuilders[] = {
    "TextBuilder",   "ClickableTextBuilder", "BoxBuilder",      "BadgeBuilder",
    "TagBuilder",    "ButtonBuilder",        "CheckboxBuilder", "ProgressBarBuilder",
    "StatusBuilder", "DividerBuilder",       "CanvasBuilder",   "ChoiceBuilder",
    "MenuBuilder",   "InputBuilder",         "TextAreaBuilder", "ListViewBuilder",
    "RowBuilder",    "ColumnBuilder",        "GridBuilder",     "SplitPaneBuilder",
    "ScrollContainerBuilder", "DialogBuilder",
};
inline constexpr int kStandardBuilderCount = int(std::size(kStandardBuilders));
inline constexpr int kFirstStandardContainer = 16;  // RowBuilder

#endif
