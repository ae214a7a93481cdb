#pragma once
// The synchronous client of the account backend: one attempt per call over
// a keep-alive pool, the identity headers, a fresh X-Request-ID and the
// bearer token whenever one is held. Failures are ApiError and its kinds;
// local argument checks throw std::invalid_argument and send nothing. No
// token, request body or response body is ever logged or put into an error.
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/comm/http_session.h"
#include "app/comm/userbackend/frontend_config.h"
#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {

inline constexpr const char* API_CLIENT_COMPONENT = "UserBackendClient";

// Whether a JSON value holds NaN or an infinity, which strict JSON cannot
// carry (the writer would silently turn them into null).
bool holds_non_finite_number(const utils::Json& value);

class ApiError : public std::runtime_error {
public:
    explicit ApiError(const std::string& what, std::exception_ptr cause = nullptr)
        : std::runtime_error(what), _cause(std::move(cause)) {}
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

class BackendError : public ApiError {
public:
    BackendError(int status_code, std::optional<QString> code, const QString& message,
                 std::optional<utils::Json> payload = std::nullopt, std::exception_ptr cause = nullptr);
    int status_code() const { return _status_code; }
    const std::optional<QString>& code() const { return _code; }
    const QString& message() const { return _message; }
    // {"error": {...}} with only code, message, retryable, action, notices.
    const std::optional<utils::Json>& payload() const { return _payload; }

private:
    int _status_code;
    std::optional<QString> _code;
    QString _message;
    std::optional<utils::Json> _payload;
};

class AuthRequiredError : public BackendError {
public:
    using BackendError::BackendError;
};

class ApiClient {
public:
    // Without a session the client makes its own (no retries, the identity
    // headers, verified TLS). The config's time-out bounds every phase of a
    // request (connect, each read) and the whole request too.
    explicit ApiClient(std::optional<FrontendConfig> config = std::nullopt,
                       std::optional<QString> access_token = std::nullopt,
                       std::shared_ptr<HttpSession> client = nullptr);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    void set_access_token(const std::optional<QString>& token);
    std::optional<QString> access_token() const;
    void close();
    const QString& base_url() const { return _base_url; }

    // Returns the decoded body, or null when the answer had none.
    utils::Json _request(const std::string& method, const QString& path,
                         const std::optional<utils::Json>& json_body = std::nullopt,
                         const std::optional<HeaderList>& params = std::nullopt, bool require_auth = true);
    [[noreturn]] static void _raise_for_status(long status, const std::string& reason,
                                               const std::optional<utils::Json>& payload);

    // Operations.
    utils::Json get_health();
    utils::Json get_public_config();
    utils::Json get_me();
    utils::Json update_profile(const std::optional<QString>& nickname = std::nullopt,
                               const std::optional<QString>& avatar_url = std::nullopt,
                               const std::optional<QString>& email = std::nullopt);
    utils::Json get_account_settings();
    // `fields`: an object of the named fields, sent unchanged.
    utils::Json update_account_settings(const utils::Json& fields);
    utils::Json get_entitlements();

    struct LiveChannelArgs {
        std::optional<QString> device_id;
        std::optional<QString> channel_name = QStringLiteral("默认观众入口");
        std::optional<QStringList> available_languages;
        std::optional<QString> default_language;
        std::optional<QString> title;
        std::optional<QString> script_fingerprint;
        std::optional<QString> script_id;
        std::optional<QString> qr_source = QStringLiteral("default");
        bool generate_qr_asset = false;
    };
    utils::Json ensure_live_channel(const LiveChannelArgs& args);
    utils::Json create_live_token(const std::optional<QString>& device_id,
                                  const std::optional<QStringList>& scope = std::nullopt);
    utils::Json get_active_toc_session(const std::optional<QString>& entry_code);
    utils::Json open_toc_session(const std::optional<QString>& entry_code,
                                 const std::optional<QString>& conflict_policy = QStringLiteral("reuse_active"),
                                 const std::optional<QString>& linked_live_session_id = std::nullopt,
                                 const std::optional<utils::Json>& toc_stub_summary = std::nullopt);
    [[noreturn]] void close_active_toc_session(const std::optional<QString>& entry_code,
                                               const QString& reason = QStringLiteral("operator_ended"));
    utils::Json exact_toc_target(const std::optional<QString>& entry_code,
                                 const std::optional<QString>& expected_toc_session_id, bool close = false,
                                 const QString& reason = QStringLiteral("operator_ended"));
    utils::Json revoke_active_toc_session(const std::optional<QString>& entry_code,
                                          const std::optional<QString>& reason = QStringLiteral("operator_revoked"));
    void logout();
    utils::Json refresh_access_token(const std::optional<QString>& refresh_token,
                                     const std::optional<QString>& device_id = QStringLiteral("tarvo-desktop"));
    void delete_account();

    // Every character but A-Z a-z 0-9 _ . - ~ as %XX of its UTF-8 bytes.
    static QString quote_path_segment(const QString& text);

private:
    QString _base_url;
    double _timeout_seconds;
    mutable std::mutex _token_mutex;
    std::optional<QString> _access_token;
    std::shared_ptr<HttpSession> _client;
    bool _owns_client = false;
};

}  // namespace tarvo::comm::userbackend
