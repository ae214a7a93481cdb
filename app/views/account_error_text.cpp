/*
 * Turns a caught exception into one translated sentence by rethrowing it twice: once to read its
 * class name and message for the log, once to choose the sentence through an ordered chain of
 * catch clauses.
 */
#include "app/views/account_error_text.h"

#include <QLoggingCategory>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"
#include "app/i18n/i18n.h"

namespace tarvo::views {

namespace {

Q_LOGGING_CATEGORY(lcAccountErrorText, "app.views.account_error_text")

using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::TokenStoreError;

}  // namespace

i18n::LocalizedText account_error_text(const std::exception_ptr& error) {
    QString type_name = QStringLiteral("unknown");
    QString message;
    try {
        // A null pointer must not be rethrown; it leaves the type name "unknown" and the message
        // empty, as does an exception not derived from std::exception.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& exc) {
        type_name = QString::fromStdString(core::online_service::error_type_name(exc));
        message = QString::fromUtf8(exc.what());
    } catch (...) {
    }
    qCWarning(lcAccountErrorText).noquote() << QStringLiteral("Account operation failed: %1: %2").arg(type_name, message);

    // Subclasses first: every 401 is a backend failure and every backend
    // failure a network-side one.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const TokenStoreError&) {
        return i18n::tr("无法安全保存登录状态：系统钥匙串或凭据管理器不可用。");
    } catch (const AuthRequiredError&) {
        return i18n::tr("登录已失效，请重新登录。");
    } catch (const BackendError& backend) {
        return i18n::tr("服务暂时不可用（{v0}），请稍后重试。",
                        {{QStringLiteral("v0"), static_cast<long long>(backend.status_code())}});
    } catch (const ApiError&) {
        return i18n::tr("网络错误，请检查网络连接后重试。");
    } catch (...) {
    }
    // Reached for a null pointer and for classes the chain above does not name, so the caller gets
    // a sentence in those cases too.
    return i18n::tr("操作失败，请稍后重试。");
}

}  // namespace tarvo::views
