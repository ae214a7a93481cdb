#include "app/views/main_console_live_gate.h"

#include <QDir>

#include "app/core/billing_contract.h"
#include "app/i18n/i18n.h"

namespace tarvo::views {

namespace {
QString comparable_path(const QString& path) {
    QString folded = QDir::cleanPath(QDir::current().absoluteFilePath(path));
#ifdef Q_OS_WIN
    folded = QDir::toNativeSeparators(folded).toLower();
#endif
    return folded;
}

const utils::Json* member(const utils::Json* object, const char* name) {
    if (!object || !object->is_object()) return nullptr;
    const auto found = object->find(name);
    return found == object->end() ? nullptr : &*found;
}

// Truth value of a published field: absent, null, false, 0 and "" are false.
bool truth_of(const utils::Json* value) {
    if (!value || value->is_null()) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) return !value->get_ref<const std::string&>().empty();
    if (value->is_array() || value->is_object()) return !value->empty();
    return false;
}
}  // namespace

bool _same_file_path(const QString& a, const QString& b) {
    if (a.isNull() || b.isNull()) return false;
    return comparable_path(a) == comparable_path(b);
}

QString _live_admission_authority_of(const utils::Json* session_config) {
    const utils::Json* authority = member(session_config, "live_admission_authority");
    if (authority && authority->is_string() && authority->get_ref<const std::string&>() == "server") {
        return QStringLiteral("server");
    }
    return QStringLiteral("client_beta_quota");
}

std::pair<bool, std::optional<bool>> _live_service_gate_of(const utils::Json* config) {
    const utils::Json* open = member(config, "live_service_open");
    if (open && open->is_boolean()) return {open->get<bool>(), open->get<bool>()};
    return {truth_of(member(config, "live_beta_open")), std::nullopt};
}

QString _live_service_closed_text_of(const utils::Json* config) {
    std::optional<core::LanguageTexts> notice;
    if (const utils::Json* value = member(config, "live_service_notice"); value && value->is_object()) {
        notice.emplace();
        for (const auto& [code, text] : value->items()) {
            if (text.is_string()) {
                notice->set(QString::fromStdString(code), QString::fromStdString(text.get<std::string>()));
            }
        }
    }
    const std::optional<QString> text =
        core::localized(notice ? &*notice : nullptr, i18n::current_language());
    if (text && !text->isEmpty()) return *text;
    return i18n::tr(QString::fromUtf8("联机字幕服务暂停开放，请稍后再试。"));
}

}  // namespace tarvo::views
