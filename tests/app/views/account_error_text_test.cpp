// The fixed sentence of a failed account operation: chosen by the error's
// class alone, with the error itself in the log.
#include "app/views/account_error_text.h"

#include <gtest/gtest.h>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"

namespace tarvo::views {
namespace {

using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::TokenStoreError;

class AccountErrorTextTest : public testing::ChineseInterfaceTest {};

// Planted in several of the error messages below, so that a message leaking into the sentence
// shown to the user is noticed.
const char* const HOST = "api.secret-host.example";

// A 401 that means an expired sign-in gets its own sentence and not the general one with the
// number in it. A backend error that reaches the app without a status is shown as 500, and errors
// without a sentence of their own, even a thrown int, end in 操作失败.
TEST_F(AccountErrorTextTest, SentenceFollowsTheMostSpecificClass) {
    struct Case {
        const char* name;
        // Holding the error as an exception_ptr lets the table mix unrelated types, including one
        // that is not derived from std::exception.
        std::exception_ptr error;
        const char* sentence;
    } cases[] = {
        {"key store", std::make_exception_ptr(TokenStoreError("keyring locked")),
         "无法安全保存登录状态：系统钥匙串或凭据管理器不可用。"},
        {"expired sign-in", std::make_exception_ptr(AuthRequiredError(401, QStringLiteral("AUTH"), "token for api.secret-host.example")),
         "登录已失效，请重新登录。"},
        {"server 503", std::make_exception_ptr(BackendError(503, std::nullopt, QStringLiteral("body from api.secret-host.example"))),
         "服务暂时不可用（503），请稍后重试。"},
        {"client 404", std::make_exception_ptr(BackendError(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no"))),
         "服务暂时不可用（404），请稍后重试。"},
        {"worker backend error without status",
         core::online_service::deserialize_exception(utils::Json{{"type", "BackendError"}, {"message", "down"}}),
         "服务暂时不可用（500），请稍后重试。"},
        {"network", std::make_exception_ptr(ApiError("could not connect to api.secret-host.example")),
         "网络错误，请检查网络连接后重试。"},
        {"worker unavailable", std::make_exception_ptr(core::online_service::OnlineServiceUnavailable("gone")),
         "操作失败，请稍后重试。"},
        {"show in progress",
         std::make_exception_ptr(core::AccountChangeBlockedError("A show is in progress; sign-out and account switching are disabled.")),
         "操作失败，请稍后重试。"},
        {"not a standard exception", std::make_exception_ptr(42), "操作失败，请稍后重试。"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of one below covers this call alone.
        testing::LogCapture log;
        const QString sentence = account_error_text(c.error).content();
        EXPECT_EQ(sentence, QString::fromUtf8(c.sentence)) << c.name;
        EXPECT_FALSE(sentence.contains(QLatin1String(HOST))) << c.name;
        // Holds for the thrown int too: an error that has no message to report still leaves its
        // line in the log.
        EXPECT_EQ(log.count_containing(QStringLiteral("Account operation failed: ")), 1) << c.name << ": one log line";
    }
}

TEST_F(AccountErrorTextTest, LogLineCarriesClassAndMessage) {
    testing::LogCapture log;
    (void)account_error_text(std::make_exception_ptr(ApiError("could not connect to api.secret-host.example")));
    // Exactly one line in total, not just one that matches, so the error must not be reported a
    // second time in other words.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("[WARNING]")));
    // The log keeps what the sentence leaves out: the class name and the full message, host
    // included.
    EXPECT_TRUE(log.lines()[0].contains(
        QStringLiteral("Account operation failed: ApiError: could not connect to api.secret-host.example")));
}

TEST_F(AccountErrorTextTest, SentenceFollowsALanguageSwitch) {
    // The text is created once, before the language changes. It keeps the source sentence and the
    // status, so each render() uses the language current at that moment and 502 appears in both
    // translations.
    const i18n::LocalizedText text =
        account_error_text(std::make_exception_ptr(BackendError(502, std::nullopt, QStringLiteral("x"))));
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    EXPECT_EQ(text.render(), QStringLiteral("The service is temporarily unavailable (502). Please try again later."));
    i18n::set_current_language_for_tests(QStringLiteral("fr"));
    EXPECT_EQ(text.render(), QStringLiteral("Le service est temporairement indisponible (502). Veuillez réessayer plus tard."));
}

}  // namespace
}  // namespace tarvo::views
