#include "app/views/billing_dialog.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdio>

#include "app/core/billing_state.h"
#include "app/i18n/i18n.h"

namespace tarvo::views {

namespace {

std::function<bool(const QString&)>& url_opener() {
    static std::function<bool(const QString&)> opener;
    return opener;
}

bool open_in_browser(const QString& address) {
    if (url_opener()) return url_opener()(address);
    return QDesktopServices::openUrl(QUrl(address));
}

// The secret while a filter is installed; Qt calls the handler on any thread.
QString& redaction_secret() {
    static QString secret;
    return secret;
}
QtMessageHandler& replaced_handler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

void redacting_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString text = message;
    if (!redaction_secret().isEmpty()) text.replace(redaction_secret(), QStringLiteral("<redacted>"));
    if (QtMessageHandler previous = replaced_handler()) {
        previous(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Scoped filter over Qt's process-wide message handler.
class RedactedQtMessages {
public:
    explicit RedactedQtMessages(const QString& secret) {
        redaction_secret() = secret;
        replaced_handler() = qInstallMessageHandler(redacting_handler);
    }
    ~RedactedQtMessages() {
        qInstallMessageHandler(replaced_handler());
        replaced_handler() = nullptr;
        redaction_secret().clear();
    }
    RedactedQtMessages(const RedactedQtMessages&) = delete;
    RedactedQtMessages& operator=(const RedactedQtMessages&) = delete;
};

}  // namespace

void set_url_opener_for_tests(std::function<bool(const QString& address)> opener) {
    url_opener() = std::move(opener);
}

bool _open_url(const QString& address) {
    const int hash = address.indexOf(QLatin1Char('#'));
    const QString fragment = hash < 0 ? QString() : address.mid(hash + 1);
    if (fragment.isEmpty()) return open_in_browser(address);
    RedactedQtMessages guard(fragment);
    return open_in_browser(address);
}

QString open_checkout_page(core::BillingState* state, std::function<void(std::optional<bool> opened)> on_done) {
    if (!state) return QString::fromLatin1(core::CHECKOUT_UNAVAILABLE);
    return state->request_checkout([on_done = std::move(on_done)](const std::optional<QString>& url) {
        if (!url || url->isEmpty()) {
            if (on_done) on_done(std::nullopt);
            return;
        }
        const bool opened = _open_url(*url);
        if (on_done) on_done(opened);
    });
}

i18n::LocalizedText checkout_opened_text(std::optional<bool> opened) {
    if (opened == true) return i18n::tr("收银页已打开。完成后请返回此处刷新余额。");
    return i18n::tr("无法打开浏览器，请稍后重试。");
}

}  // namespace tarvo::views
