#include "app/comm/userbackend/frontend_config.h"

#include <stdexcept>

namespace tarvo::comm::userbackend {

namespace {
std::optional<QString> text_field(const utils::Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}
}  // namespace

std::optional<QString> editor_download_url_from(const utils::Json& payload) {
    return text_field(payload, "editor_download_url");
}

std::optional<QString> privacy_policy_url_from(const utils::Json& payload) {
    return text_field(payload, "privacy_policy_url");
}

QStringList FrontendConfig::apply_public_config(const utils::Json& payload, bool overwrite) {
    if (!payload.is_object()) throw std::invalid_argument("public config must be a mapping");
    QStringList written;
    const auto apply = [&](std::optional<QString>& field, std::optional<QString> value, const char* name) {
        if (!overwrite && field && !field->isEmpty()) return;
        field = std::move(value);
        written << QString::fromLatin1(name);
    };
    apply(privacy_policy_url, privacy_policy_url_from(payload), "privacy_policy_url");
    apply(editor_download_url, editor_download_url_from(payload), "editor_download_url");
    return written;
}

}  // namespace tarvo::comm::userbackend
