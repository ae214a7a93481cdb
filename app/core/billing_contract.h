#pragma once
// The billing contract between the console and the server: server texts by
// interface language.
#include <QString>
#include <optional>

#include "app/utils/ordered_map.h"

namespace tarvo::core {

// Language code -> text, as the server publishes its notices.
using LanguageTexts = utils::OrderedMap<QString, QString>;

// The non-empty text for `language`, else the "zh" text; none for no or an
// empty map, or when neither gives a non-empty text. Texts are returned as
// published (no cleaning).
std::optional<QString> localized(const LanguageTexts* texts, const QString& language);

}  // namespace tarvo::core
