#pragma once
// The console's one list of translation languages: one catalogue code per
// language ("cmn-Hans", "cmn-Hant", otherwise ISO 639-1), the aliases that
// scripts and columns use for them, and their interface names.
// Constant tables and pure functions; safe on any thread.
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/utils/ordered_map.h"

namespace tarvo::data {

// Names the script's own source line, not a translation.
inline const QString ORIGINAL_LANGUAGE_CODE = QStringLiteral("original");

// (stored Chinese display name, code) in catalogue order.
using LanguageItem = std::pair<QString, QString>;
const std::vector<LanguageItem>& supported_language_items();

// A new mapping display name -> code, in catalogue order.
utils::OrderedMap<QString, QString> supported_language_map();

QString normalize_language_code(const std::optional<QString>& lang_code);
// The stored Chinese display name of a normalised catalogue code; none for
// a code the catalogue lacks.
std::optional<QString> catalogue_language_name(const QString& normalized_code);
QString get_language_display_name(const std::optional<QString>& lang_code);
// The same name as a translated text that stays bound where it is shown; an
// unknown code is its upper-case form, plain.
i18n::TextValue get_language_display_text(const std::optional<QString>& lang_code);
QString get_language_combo_label(const std::optional<QString>& lang_code);
QString to_iso639(const std::optional<QString>& lang_code);

}  // namespace tarvo::data
