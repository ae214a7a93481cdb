#pragma once
// The one record of every endpoint, time-out and sign-in setting of the
// online side. A value comes from an explicit argument, else the process
// environment (read once, verbatim, at construction), else the built-in
// default; apply_public_config then writes what the account backend
// publishes at "/public-config". The readers below take the published
// switches, links and notices out of any JSON value without ever failing.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"

namespace tarvo::comm::userbackend {

// A mapping's field as trimmed non-empty text, else none; no host check.
std::optional<QString> editor_download_url_from(const utils::Json& payload);
std::optional<QString> privacy_policy_url_from(const utils::Json& payload);
std::optional<QString> billing_checkout_url_from(const utils::Json& payload);

// Who admits a new live session.
inline constexpr const char* ADMISSION_SERVER = "server";
inline constexpr const char* ADMISSION_CLIENT_BETA_QUOTA = "client_beta_quota";

// The switches; each accepts any value and never fails.
// True only for the JSON literal true.
bool live_beta_open_from(const utils::Json& payload);
bool billing_entry_enabled_from(const utils::Json& payload);
bool billing_checkout_handoff_enabled_from(const utils::Json& payload);
bool email_login_enabled_from(const utils::Json& payload);
// A JSON boolean as it is; anything else is none (not published).
std::optional<bool> live_service_open_from(const utils::Json& payload);
// "zh"/"en"/"fr" texts, trimmed, non-empty, cut to 500 code points; a
// plain text is the "zh" entry. None when nothing survives.
std::optional<utils::OrderedMap<QString, QString>> live_service_notice_from(const utils::Json& payload);
// "server" only for exactly that text; otherwise the client's beta quota.
QString live_admission_authority_from(const utils::Json& payload);

// The deployed account backend; the host is a build setting.
#ifndef TARVO_ACCOUNT_BACKEND_HOST
#define TARVO_ACCOUNT_BACKEND_HOST "api.pelsa.app"
#endif
inline constexpr const char* DEFAULT_API_BASE_URL = "https://" TARVO_ACCOUNT_BACKEND_HOST "/api/user";

// A WECHAT_CALLBACK_PORT that is not a decimal integer.
class ConfigValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct FrontendConfig {
    QString api_base_url = QString::fromLatin1(DEFAULT_API_BASE_URL);
    double request_timeout_seconds = 10.0;
    std::optional<QString> cloudbase_env_id;
    std::optional<QString> cloudbase_auth_client_id;
    std::optional<QString> cloudbase_auth_access_key;
    QString cloudbase_auth_region = QStringLiteral("ap-shanghai");
    std::optional<QString> cloudbase_auth_signin_url;
    std::optional<QString> cloudbase_auth_provider_token_url;
    std::optional<QString> cloudbase_auth_api_base_url;
    std::optional<QString> privacy_policy_url;
    bool email_login_enabled = false;
    bool google_login_enabled = false;
    bool apple_login_enabled = false;
    std::optional<QString> oauth_login_bridge_url;
    bool live_beta_open = false;
    bool billing_entry_enabled = false;
    std::optional<QString> billing_checkout_url;
    bool billing_checkout_handoff_enabled = false;
    std::optional<bool> live_service_open;
    std::optional<utils::OrderedMap<QString, QString>> live_service_notice;
    QString live_admission_authority = QString::fromLatin1(ADMISSION_CLIENT_BETA_QUOTA);
    std::optional<QString> editor_download_url;
    QString cloudbase_auth_provider_id = QStringLiteral("wx_open");
    std::optional<QString> wechat_app_id;
    std::optional<QString> wechat_app_secret;
    QString wechat_oauth_scope = QStringLiteral("snsapi_login");
    QString wechat_callback_host = QStringLiteral("127.0.0.1");
    int wechat_callback_port = 80;
    QString wechat_callback_path = QStringLiteral("/wechat/callback");
    double wechat_login_timeout_seconds = 180.0;
    std::optional<QString> token_store_path;

    // Defaults and the environment (ConfigValueError for a bad port).
    FrontendConfig();
    // Named values (a JSON object of field name -> value) replace the
    // defaults; a given field's variable is not read. Names that are not
    // fields are ignored; a value of the wrong kind throws
    // std::invalid_argument.
    static FrontendConfig from_fields(const utils::Json& fields);
    // Constructs from defaults and the environment, then writes every
    // override that names a field and is not null, in order.
    static FrontendConfig from_env(const std::vector<std::pair<std::string, utils::Json>>& overrides = {});

    static const std::vector<std::string>& field_names();
    static const std::vector<std::string>& required_public_fields();  // PUBLIC_CONFIG_REQUIRED_FIELDS
    // The record's secret fields, which never reach the worker: not in its
    // configuration and not in its environment.
    static const std::vector<std::string>& secret_field_names();
    // The environment variables the secret fields are read from.
    static const std::vector<std::string>& secret_environment_variables();
    // All 31 fields in declaration order.
    utils::Json to_fields() const;
    // The mapping handed to the worker: every field but the secret ones.
    utils::Json to_worker_fields() const;
    // The worker's record: the named fields it knows, never the secret.
    static FrontendConfig from_worker_fields(const utils::Json& fields);

    QStringList missing_public_config_fields() const;

    // Writes the public fields of `payload` (a JSON object; anything else
    // throws std::invalid_argument before any field changes). With
    // `overwrite` off, only empty fields are filled. Returns the names of
    // the fields written.
    QStringList apply_public_config(const utils::Json& payload, bool overwrite = true);

private:
    struct NoEnvironment {};
    explicit FrontendConfig(NoEnvironment) {}
    void set_field(const std::string& name, const utils::Json& value);
};

}  // namespace tarvo::comm::userbackend
