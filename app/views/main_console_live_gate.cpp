/*
 * Answers small questions about script paths and the published live-service settings without
 * keeping state. The path test compares two normalised texts and does not ask whether the files
 * exist. The configuration readers accept null and then fall back to a fixed answer: client quota,
 * closed service or the built-in notice.
 */
#include "app/views/main_console_live_gate.h"

#include <QDir>

#include "app/core/billing_contract.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"

namespace tarvo::views {

namespace {
QString comparable_path(const QString& path) {
    // With the working folder /w, both "a/../b.txt" and "/w/b.txt" become "/w/b.txt". The result
    // for a relative path changes when the process changes its working folder.
    QString folded = QDir::cleanPath(QDir::current().absoluteFilePath(path));
#ifdef Q_OS_WIN
    folded = QDir::toNativeSeparators(folded).toLower();
#endif
    return folded;
}

}  // namespace

bool _same_file_path(const QString& a, const QString& b) {
    // Only null texts are refused; an empty but non-null text goes on and stands for the working
    // folder.
    if (a.isNull() || b.isNull()) return false;
    return comparable_path(a) == comparable_path(b);
}

QString _live_admission_authority_of(const core::UserSession* session) {
    if (!session) return QString::fromLatin1(comm::userbackend::ADMISSION_CLIENT_BETA_QUOTA);
    // The record holds the reader's answer: "server" or the client's quota.
    return session->config().live_admission_authority == QLatin1String(comm::userbackend::ADMISSION_SERVER)
               ? QString::fromLatin1(comm::userbackend::ADMISSION_SERVER)
               : QString::fromLatin1(comm::userbackend::ADMISSION_CLIENT_BETA_QUOTA);
}

std::pair<bool, std::optional<bool>> _live_service_gate_of(const comm::userbackend::FrontendConfig* config) {
    if (!config) return {false, std::nullopt};
    // An explicit value wins over the beta flag, even when it is false: live_service_open false
    // with live_beta_open true gives {false, false}.
    if (config->live_service_open) return {*config->live_service_open, *config->live_service_open};
    return {config->live_beta_open, std::nullopt};
}

QString _live_service_closed_text_of(const comm::userbackend::FrontendConfig* config) {
    const core::LanguageTexts* notice = config && config->live_service_notice ? &*config->live_service_notice : nullptr;
    const std::optional<QString> text = core::localized(notice, i18n::current_language());
    // An empty notice counts as none, so the user never gets a blank message.
    if (text && !text->isEmpty()) return *text;
    return i18n::tr(QString::fromUtf8("联机字幕服务暂停开放，请稍后再试。"));
}

}  // namespace tarvo::views
