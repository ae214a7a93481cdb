#include "app/core/billing_contract.h"

namespace tarvo::core {

std::optional<QString> localized(const LanguageTexts* texts, const QString& language) {
    if (!texts || texts->empty()) return std::nullopt;
    if (const auto own = texts->get(language); own && !own->isEmpty()) return own;
    if (const auto chinese = texts->get(QStringLiteral("zh")); chinese && !chinese->isEmpty()) return chinese;
    return std::nullopt;
}

}  // namespace tarvo::core
