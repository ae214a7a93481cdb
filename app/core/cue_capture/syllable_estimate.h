#pragma once
// A rule-based syllable count of one line, for languages whose spelling
// gives the syllables by rule. Where the rules cannot read a line the
// result is no count, never a guess. Pure functions; any thread.
#include <QString>
#include <QStringList>
#include <optional>

namespace tarvo::core::cue_capture {

inline constexpr int RULES_VERSION = 1;

// "fr", "de", "es", "it", "pt", "ru", "en", "zh", "ko", "vi" from the
// script's first declared code, or nullopt.
std::optional<QString> syllable_language(const QStringList& language_codes);

// nullopt for no language, a digit, or a letter the language cannot read.
// Another language code than the ten is a caller error (std::out_of_range).
std::optional<int> estimate_syllables(const QString& text, const std::optional<QString>& language);

}  // namespace tarvo::core::cue_capture
