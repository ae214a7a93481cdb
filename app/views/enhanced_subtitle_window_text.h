#pragma once
// Text pieces shared by the output window's cue display and unified style.
#include <QString>
#include <optional>
#include <vector>

namespace tarvo::views::window_text {

// A language list as its log lines write it: ['en', None].
QString language_list(const std::vector<std::optional<QString>>& languages);

// A language line's style sheet with the given indents of the rule, its
// declarations and the trailing line.
QString label_sheet(const QString& color, const QString& background, int rule_indent, int declaration_indent,
                    int tail_indent);

}  // namespace tarvo::views::window_text
