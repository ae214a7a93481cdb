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

namespace {
const utils::Json* member(const utils::Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}
}  // namespace

bool live_beta_open_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_beta_open");
    return value && value->is_boolean() && value->get<bool>();
}

std::optional<bool> live_service_open_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_service_open");
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<utils::OrderedMap<QString, QString>> live_service_notice_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_service_notice");
    if (!value) return std::nullopt;
    const utils::Json notice = value->is_string() ? utils::Json{{"zh", *value}} : *value;
    if (!notice.is_object()) return std::nullopt;
    utils::OrderedMap<QString, QString> texts;
    for (const auto& [key, text] : notice.items()) {
        if ((key != "zh" && key != "en" && key != "fr") || !text.is_string()) continue;
        const QString trimmed = QString::fromStdString(text.get<std::string>()).trimmed();
        if (trimmed.isEmpty()) continue;
        // Cut by code points, never inside a surrogate pair.
        const QList<uint> points = trimmed.toUcs4();
        texts.set(QString::fromStdString(key),
                  points.size() > 500 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 500)
                                      : trimmed);
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

QString live_admission_authority_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_admission_authority");
    if (value && value->is_string() && value->get_ref<const std::string&>() == ADMISSION_SERVER)
        return QString::fromLatin1(ADMISSION_SERVER);
    return QString::fromLatin1(ADMISSION_CLIENT_BETA_QUOTA);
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
    if (overwrite || !live_beta_open) {
        live_beta_open = live_beta_open_from(payload);
        written << QStringLiteral("live_beta_open");
    }
    // Switches only the server decides: never kept from the environment.
    if (overwrite) {
        live_service_open = live_service_open_from(payload);
        live_service_notice = live_service_notice_from(payload);
        live_admission_authority = live_admission_authority_from(payload);
        written << QStringLiteral("live_service_open") << QStringLiteral("live_service_notice")
                << QStringLiteral("live_admission_authority");
    }
    apply(editor_download_url, editor_download_url_from(payload), "editor_download_url");
    return written;
}

}  // namespace tarvo::comm::userbackend
