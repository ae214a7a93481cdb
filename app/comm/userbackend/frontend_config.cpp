/*
 * Builds the online side's settings record and converts it to and from JSON. Construction lays
 * environment variables over the member defaults; named values then go through set_field, which
 * checks the JSON kind before it assigns. Later, apply_public_config folds in a published payload
 * through tolerant readers, which answer none, false or a fallback where set_field would throw.
 * to_fields and from_fields are a pair, and their worker variants keep the secret out. A field's
 * name is spelled in several places that have to agree: field_names, set_field, to_fields and, for
 * some fields, the table of variables.
 */
#include "app/comm/userbackend/frontend_config.h"

#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tarvo::comm::userbackend {

namespace {
// The pointer refers into `payload` and is valid only while that value lives unchanged. A key
// present with JSON null gives a pointer to a null value, not nullptr, so callers still have to
// test the kind.
const utils::Json* member(const utils::Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

// Text of nothing but white space counts as absent: "  a " gives "a", while "   " gives none, as
// do a number and null.
std::optional<QString> text_field(const utils::Json& payload, const char* key) {
    const utils::Json* value = member(payload, key);
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The kind is tested before get<bool>(), which throws on any other kind. The number 1 and the text
// "true" therefore read as false.
bool true_field(const utils::Json& payload, const char* key) {
    const utils::Json* value = member(payload, key);
    return value && value->is_boolean() && value->get<bool>();
}
}  // namespace

std::optional<QString> editor_download_url_from(const utils::Json& payload) {
    return text_field(payload, "editor_download_url");
}
std::optional<QString> privacy_policy_url_from(const utils::Json& payload) {
    return text_field(payload, "privacy_policy_url");
}
std::optional<QString> billing_checkout_url_from(const utils::Json& payload) {
    return text_field(payload, "billing_checkout_url");
}

bool live_beta_open_from(const utils::Json& payload) { return true_field(payload, "live_beta_open"); }
bool billing_entry_enabled_from(const utils::Json& payload) { return true_field(payload, "billing_entry_enabled"); }
bool billing_checkout_handoff_enabled_from(const utils::Json& payload) {
    return true_field(payload, "billing_checkout_handoff_enabled");
}
bool email_login_enabled_from(const utils::Json& payload) { return true_field(payload, "email_login_enabled"); }

// Unlike true_field, this keeps a published false distinct from a key that is absent or of another
// kind.
std::optional<bool> live_service_open_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_service_open");
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<utils::OrderedMap<QString, QString>> live_service_notice_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_service_notice");
    if (!value) return std::nullopt;
    // A plain text is wrapped under the key "zh" so that the loop below serves both forms: "Hi"
    // becomes {"zh": "Hi"}. An array, number or null passes unwrapped and is turned away by the
    // next test.
    const utils::Json notice = value->is_string() ? utils::Json{{"zh", *value}} : *value;
    if (!notice.is_object()) return std::nullopt;
    utils::OrderedMap<QString, QString> texts;
    for (const auto& [key, text] : notice.items()) {
        // Keys match exactly, so "ZH" is skipped. An unusable entry drops only itself: {"zh": 5,
        // "en": "Hi"} still yields the "en" text.
        if ((key != "zh" && key != "en" && key != "fr") || !text.is_string()) continue;
        const QString trimmed = QString::fromStdString(text.get<std::string>()).trimmed();
        if (trimmed.isEmpty()) continue;
        // Cut by code points, never inside a surrogate pair.
        const QList<uint> points = trimmed.toUcs4();
        // The limit counts code points, not UTF-16 units: 501 characters outside the basic plane
        // take 1002 units and are cut to 500 characters, 1000 units. The cut comes after trimming,
        // so a shortened text may end in white space.
        texts.set(QString::fromStdString(key),
                  points.size() > 500 ? QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 500)
                                      : trimmed);
    }
    // A returned map has at least one text, so callers need not handle an empty one.
    if (texts.empty()) return std::nullopt;
    return texts;
}

QString live_admission_authority_from(const utils::Json& payload) {
    const utils::Json* value = member(payload, "live_admission_authority");
    // Compared without trimming or case folding: "Server" and " server" both fall to the client's
    // beta quota, as does a missing key.
    if (value && value->is_string() && value->get_ref<const std::string&>() == ADMISSION_SERVER)
        return QString::fromLatin1(ADMISSION_SERVER);
    return QString::fromLatin1(ADMISSION_CLIENT_BETA_QUOTA);
}

// ---- the record ----

namespace {
// Environment-backed fields and their variables.
struct EnvField {
    // Has to be a name that set_field knows; it ignores others without an error, and the variable
    // would then have no effect.
    const char* field;
    const char* variable;
};
// Shared by the constructor, from_fields and secret_environment_variables, so a new row reaches
// all three. Both loops that assign from it treat wechat_callback_port apart, because that field
// is a number.
constexpr EnvField ENV_FIELDS[] = {
    {"cloudbase_env_id", "CLOUDBASE_ENV_ID"},
    {"cloudbase_auth_client_id", "CLOUDBASE_AUTH_CLIENT_ID"},
    {"cloudbase_auth_access_key", "CLOUDBASE_AUTH_ACCESS_KEY"},
    {"cloudbase_auth_region", "CLOUDBASE_AUTH_REGION"},
    {"cloudbase_auth_signin_url", "CLOUDBASE_AUTH_SIGNIN_URL"},
    {"cloudbase_auth_provider_token_url", "CLOUDBASE_AUTH_PROVIDER_TOKEN_URL"},
    {"cloudbase_auth_api_base_url", "CLOUDBASE_AUTH_API_BASE_URL"},
    {"cloudbase_auth_provider_id", "CLOUDBASE_AUTH_PROVIDER_ID"},
    {"wechat_app_id", "WECHAT_APP_ID"},
    {"wechat_app_secret", "WECHAT_APP_SECRET"},
    {"wechat_callback_port", "WECHAT_CALLBACK_PORT"},
    {"token_store_path", "TARVO_TOKEN_STORE_PATH"},
};

std::optional<QString> env_text(const char* variable) {
    // Unset and empty differ: with CLOUDBASE_AUTH_REGION unset the region stays "ap-shanghai", but
    // a variable set to empty text replaces it with empty text.
    if (!qEnvironmentVariableIsSet(variable)) return std::nullopt;
    return qEnvironmentVariable(variable);  // verbatim: empty stays empty
}

// Surrounding white space and one leading sign are accepted: " +8080 " gives 8080. "80a", "8 0"
// and empty text throw, as does a number too large for int, for which toInt clears `ok`.
int parse_port(const QString& text) {
    const QString digits = text.trimmed();
    bool ok = false;
    const int port = digits.toInt(&ok, 10);
    bool plain = !digits.isEmpty();
    for (int i = 0; i < digits.size(); ++i) {
        // A sign is allowed only at index 0. A sign with no digits passes this scan but fails
        // toInt, so both tests are needed.
        const QChar c = digits[i];
        if (!(c.isDigit() || (i == 0 && (c == QLatin1Char('+') || c == QLatin1Char('-'))))) plain = false;
    }
    if (!ok || !plain) throw ConfigValueError("invalid literal for int() with base 10: '" + text.toStdString() + "'");
    return port;
}

// Null throws here, while empty text passes. The field's name goes into the message to show which
// value was wrong.
QString required_text(const utils::Json& value, const std::string& name) {
    if (!value.is_string()) throw std::invalid_argument(name + " must be text");
    return QString::fromStdString(value.get<std::string>());
}
// Null clears the field, whereas empty text is stored as it is; empty_text later treats the two
// alike.
std::optional<QString> optional_text(const utils::Json& value, const std::string& name) {
    if (value.is_null()) return std::nullopt;
    return required_text(value, name);
}
bool boolean(const utils::Json& value, const std::string& name) {
    if (!value.is_boolean()) throw std::invalid_argument(name + " must be a boolean");
    return value.get<bool>();
}
// Integers are widened, so 10 becomes 10.0; the text "10" throws.
double number(const utils::Json& value, const std::string& name) {
    if (!value.is_number() || value.is_boolean()) throw std::invalid_argument(name + " must be a number");
    return value.get<double>();
}

// None becomes JSON null, which optional_text turns back into none, so a round trip keeps none and
// empty text apart.
utils::Json text_json(const std::optional<QString>& text) { return text ? utils::Json(text->toStdString()) : utils::Json(); }

// Serves the message thrown by apply_public_config: an array payload makes it end in "got list".
const char* kind_name(const utils::Json& value) {
    switch (value.type()) {
    case utils::Json::value_t::null: return "NoneType";
    case utils::Json::value_t::array: return "list";
    case utils::Json::value_t::string: return "str";
    case utils::Json::value_t::boolean: return "bool";
    case utils::Json::value_t::number_float: return "float";
    case utils::Json::value_t::number_integer:
    case utils::Json::value_t::number_unsigned: return "int";
    default: return "object";
    }
}

// Nothing is trimmed, so a single space counts as present.
bool empty_text(const std::optional<QString>& text) { return !text || text->isEmpty(); }
}  // namespace

// The member defaults are in place before the loop runs, so each variable that is set replaces one
// of them. A ConfigValueError from the port leaves the constructor and no record is made.
FrontendConfig::FrontendConfig() {
    for (const EnvField& entry : ENV_FIELDS) {
        const std::optional<QString> value = env_text(entry.variable);
        const std::string field = entry.field;
        if (field == "wechat_callback_port") {
            // The fallback "80" applies only to an unset variable; one set to empty text reaches
            // parse_port and throws.
            wechat_callback_port = parse_port(value.value_or(QStringLiteral("80")));
            continue;
        }
        if (!value) continue;  // unset: the built-in default stays
        set_field(field, value->toStdString());
    }
}

// Gives the order in which from_fields assigns, and decides which names from_env and
// from_worker_fields let through. A given field that is missing here is dropped by all three, even
// if set_field knows it.
const std::vector<std::string>& FrontendConfig::field_names() {
    static const std::vector<std::string> names = {
        "api_base_url", "request_timeout_seconds", "cloudbase_env_id", "cloudbase_auth_client_id",
        "cloudbase_auth_access_key", "cloudbase_auth_region", "cloudbase_auth_signin_url",
        "cloudbase_auth_provider_token_url", "cloudbase_auth_api_base_url", "privacy_policy_url",
        "email_login_enabled", "google_login_enabled", "apple_login_enabled", "oauth_login_bridge_url",
        "live_beta_open", "billing_entry_enabled", "billing_checkout_url", "billing_checkout_handoff_enabled",
        "live_service_open", "live_service_notice", "live_admission_authority", "editor_download_url",
        "cloudbase_auth_provider_id", "wechat_app_id", "wechat_app_secret", "wechat_oauth_scope",
        "wechat_callback_host", "wechat_callback_port", "wechat_callback_path", "wechat_login_timeout_seconds",
        "token_store_path"};
    return names;
}

// to_worker_fields and secret_environment_variables follow this list, but from_worker_fields
// spells out wechat_app_secret itself, so a further secret has to be added there too.
const std::vector<std::string>& FrontendConfig::secret_field_names() {
    static const std::vector<std::string> names = {"wechat_app_secret"};
    return names;
}

const std::vector<std::string>& FrontendConfig::secret_environment_variables() {
    // Built once, on the first call, by looking up each secret field in the table:
    // wechat_app_secret gives WECHAT_APP_SECRET. A secret without a row there adds nothing.
    static const std::vector<std::string> variables = [] {
        std::vector<std::string> out;
        for (const std::string& field : secret_field_names())
            for (const EnvField& entry : ENV_FIELDS)
                if (field == entry.field) out.emplace_back(entry.variable);
        return out;
    }();
    return variables;
}

// missing_public_config_fields tests the same fields by hand in the same order, so the two have to
// change together.
const std::vector<std::string>& FrontendConfig::required_public_fields() {
    static const std::vector<std::string> names = {"wechat_app_id", "cloudbase_env_id", "cloudbase_auth_access_key"};
    return names;
}

// The value is checked before the assignment, so a throw leaves the field as it was. A name that
// matches no branch is ignored. Null is accepted for optional fields and throws for the others.
void FrontendConfig::set_field(const std::string& name, const utils::Json& value) {
    if (name == "api_base_url") api_base_url = required_text(value, name);
    else if (name == "request_timeout_seconds") request_timeout_seconds = number(value, name);
    else if (name == "cloudbase_env_id") cloudbase_env_id = optional_text(value, name);
    else if (name == "cloudbase_auth_client_id") cloudbase_auth_client_id = optional_text(value, name);
    else if (name == "cloudbase_auth_access_key") cloudbase_auth_access_key = optional_text(value, name);
    else if (name == "cloudbase_auth_region") cloudbase_auth_region = required_text(value, name);
    else if (name == "cloudbase_auth_signin_url") cloudbase_auth_signin_url = optional_text(value, name);
    else if (name == "cloudbase_auth_provider_token_url") cloudbase_auth_provider_token_url = optional_text(value, name);
    else if (name == "cloudbase_auth_api_base_url") cloudbase_auth_api_base_url = optional_text(value, name);
    else if (name == "privacy_policy_url") privacy_policy_url = optional_text(value, name);
    else if (name == "email_login_enabled") email_login_enabled = boolean(value, name);
    else if (name == "google_login_enabled") google_login_enabled = boolean(value, name);
    else if (name == "apple_login_enabled") apple_login_enabled = boolean(value, name);
    else if (name == "oauth_login_bridge_url") oauth_login_bridge_url = optional_text(value, name);
    else if (name == "live_beta_open") live_beta_open = boolean(value, name);
    else if (name == "billing_entry_enabled") billing_entry_enabled = boolean(value, name);
    else if (name == "billing_checkout_url") billing_checkout_url = optional_text(value, name);
    else if (name == "billing_checkout_handoff_enabled") billing_checkout_handoff_enabled = boolean(value, name);
    else if (name == "live_service_open") {
        // Null means "not published" and has to be caught first, since boolean() rejects it.
        if (value.is_null()) live_service_open.reset();
        else live_service_open = boolean(value, name);
    } else if (name == "live_service_notice") {
        if (value.is_null()) {
            live_service_notice.reset();
        } else {
            if (!value.is_object()) throw std::invalid_argument(name + " must be a mapping");
            // Filled aside and assigned last, so one text of the wrong kind leaves the old notice
            // whole. Unlike live_service_notice_from, nothing is filtered, trimmed or cut here,
            // which lets a notice from to_fields come back unchanged.
            utils::OrderedMap<QString, QString> texts;
            for (const auto& [key, text] : value.items())
                texts.set(QString::fromStdString(key), required_text(text, name));
            live_service_notice = texts;
        }
    } else if (name == "live_admission_authority") live_admission_authority = required_text(value, name);
    else if (name == "editor_download_url") editor_download_url = optional_text(value, name);
    else if (name == "cloudbase_auth_provider_id") cloudbase_auth_provider_id = required_text(value, name);
    else if (name == "wechat_app_id") wechat_app_id = optional_text(value, name);
    else if (name == "wechat_app_secret") wechat_app_secret = optional_text(value, name);
    else if (name == "wechat_oauth_scope") wechat_oauth_scope = required_text(value, name);
    else if (name == "wechat_callback_host") wechat_callback_host = required_text(value, name);
    else if (name == "wechat_callback_port") {
        // Text follows the same rules as the variable and can throw ConfigValueError, itself a
        // std::invalid_argument. A JSON number written as 80.0 is a float and is rejected.
        if (value.is_string()) wechat_callback_port = parse_port(QString::fromStdString(value.get<std::string>()));
        else if (value.is_number_integer()) wechat_callback_port = value.get<int>();
        else throw std::invalid_argument(name + " must be an integer");
    } else if (name == "wechat_callback_path") wechat_callback_path = required_text(value, name);
    else if (name == "wechat_login_timeout_seconds") wechat_login_timeout_seconds = number(value, name);
    else if (name == "token_store_path") token_store_path = optional_text(value, name);
}

FrontendConfig FrontendConfig::from_fields(const utils::Json& fields) {
    if (!fields.is_object()) throw std::invalid_argument("fields must be a mapping");
    // The private tag bypasses the default constructor, which reads every variable in the table
    // and would throw over a malformed port variable even when `fields` supplies the port.
    FrontendConfig config{NoEnvironment{}};
    // Environment-backed fields that were not given read their variable.
    for (const EnvField& entry : ENV_FIELDS) {
        // Presence decides, not content: a field given as null still blocks its variable.
        // from_worker_fields relies on this.
        if (fields.contains(entry.field)) continue;
        const std::optional<QString> value = env_text(entry.variable);
        if (std::string(entry.field) == "wechat_callback_port") {
            config.wechat_callback_port = parse_port(value.value_or(QStringLiteral("80")));
        } else if (value) {
            config.set_field(entry.field, value->toStdString());
        }
    }
    // Walks the known names rather than the input, so unknown keys are never looked at. When
    // several values are wrong, the first in field_names order is the one that throws.
    for (const std::string& name : field_names())
        if (const auto it = fields.find(name); it != fields.end()) config.set_field(name, *it);
    return config;
}

FrontendConfig FrontendConfig::from_env(const std::vector<std::pair<std::string, utils::Json>>& overrides) {
    // The environment is read in full first, so a malformed WECHAT_CALLBACK_PORT throws even when
    // an override names the port.
    FrontendConfig config;
    const auto& names = field_names();
    for (const auto& [name, value] : overrides) {
        // Null means "no override" here, whereas in from_fields it clears an optional field: a
        // null wechat_app_id leaves the environment's value standing. If a name occurs twice, the
        // later non-null value wins.
        if (value.is_null()) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        config.set_field(name, value);
    }
    return config;
}

// Fields holding none are written as null rather than left out, so from_fields on the result reads
// no environment variable. The secret is included in plain text; use to_worker_fields for what
// goes to the worker.
utils::Json FrontendConfig::to_fields() const {
    utils::Json out = utils::Json::object();
    out["api_base_url"] = api_base_url.toStdString();
    out["request_timeout_seconds"] = request_timeout_seconds;
    out["cloudbase_env_id"] = text_json(cloudbase_env_id);
    out["cloudbase_auth_client_id"] = text_json(cloudbase_auth_client_id);
    out["cloudbase_auth_access_key"] = text_json(cloudbase_auth_access_key);
    out["cloudbase_auth_region"] = cloudbase_auth_region.toStdString();
    out["cloudbase_auth_signin_url"] = text_json(cloudbase_auth_signin_url);
    out["cloudbase_auth_provider_token_url"] = text_json(cloudbase_auth_provider_token_url);
    out["cloudbase_auth_api_base_url"] = text_json(cloudbase_auth_api_base_url);
    out["privacy_policy_url"] = text_json(privacy_policy_url);
    out["email_login_enabled"] = email_login_enabled;
    out["google_login_enabled"] = google_login_enabled;
    out["apple_login_enabled"] = apple_login_enabled;
    out["oauth_login_bridge_url"] = text_json(oauth_login_bridge_url);
    out["live_beta_open"] = live_beta_open;
    out["billing_entry_enabled"] = billing_entry_enabled;
    out["billing_checkout_url"] = text_json(billing_checkout_url);
    out["billing_checkout_handoff_enabled"] = billing_checkout_handoff_enabled;
    out["live_service_open"] = live_service_open ? utils::Json(*live_service_open) : utils::Json();
    // A notice without entries goes out as an empty object, which stays distinct from the null for
    // none.
    if (live_service_notice) {
        utils::Json notice = utils::Json::object();
        for (const auto& [key, text] : *live_service_notice) notice[key.toStdString()] = text.toStdString();
        out["live_service_notice"] = notice;
    } else {
        out["live_service_notice"] = nullptr;
    }
    out["live_admission_authority"] = live_admission_authority.toStdString();
    out["editor_download_url"] = text_json(editor_download_url);
    out["cloudbase_auth_provider_id"] = cloudbase_auth_provider_id.toStdString();
    out["wechat_app_id"] = text_json(wechat_app_id);
    out["wechat_app_secret"] = text_json(wechat_app_secret);
    out["wechat_oauth_scope"] = wechat_oauth_scope.toStdString();
    out["wechat_callback_host"] = wechat_callback_host.toStdString();
    out["wechat_callback_port"] = wechat_callback_port;
    out["wechat_callback_path"] = wechat_callback_path.toStdString();
    out["wechat_login_timeout_seconds"] = wechat_login_timeout_seconds;
    out["token_store_path"] = text_json(token_store_path);
    return out;
}

// Keys are erased rather than set to null, so the mapping does not show whether a secret was set.
// from_worker_fields has to fill that gap itself.
utils::Json FrontendConfig::to_worker_fields() const {
    utils::Json out = to_fields();
    for (const std::string& name : secret_field_names()) out.erase(name);
    return out;
}

// A secret found in `fields` is discarded. Other environment-backed fields that are left out still
// fall back to this process's variables through from_fields.
FrontendConfig FrontendConfig::from_worker_fields(const utils::Json& fields) {
    if (!fields.is_object()) throw std::invalid_argument("fields must be a mapping");
    utils::Json known = utils::Json::object();
    for (const std::string& name : field_names())
        if (name != "wechat_app_secret" && fields.contains(name)) known[name] = fields.at(name);
    // Given as none, so the worker's own WECHAT_APP_SECRET is never read.
    known["wechat_app_secret"] = nullptr;
    FrontendConfig config = from_fields(known);
    config.wechat_app_secret.reset();
    return config;
}

// Unset and empty fields are reported alike; an empty list means that each tested field holds some
// text.
QStringList FrontendConfig::missing_public_config_fields() const {
    QStringList missing;
    if (empty_text(wechat_app_id)) missing << QStringLiteral("wechat_app_id");
    if (empty_text(cloudbase_env_id)) missing << QStringLiteral("cloudbase_env_id");
    if (empty_text(cloudbase_auth_access_key)) missing << QStringLiteral("cloudbase_auth_access_key");
    return missing;
}

// Three rules apply. Identifiers change only when the payload holds usable text; with `overwrite`
// on, links and flags follow the payload even where it is silent; the server's switches are
// touched only with `overwrite` on. So an empty object with `overwrite` on keeps wechat_app_id,
// clears privacy_policy_url and turns email_login_enabled off.
QStringList FrontendConfig::apply_public_config(const utils::Json& payload, bool overwrite) {
    if (!payload.is_object())
        throw std::invalid_argument(std::string("public_config payload must be dict, got ") + kind_name(payload));
    QStringList written;
    // Required identifiers: non-empty text only, taken verbatim.
    const auto identifier = [&](std::optional<QString>* optional_field, QString* plain_field, const char* name) {
        const utils::Json* value = member(payload, name);
        // A missing, empty or wrong-kind identifier keeps the old one even with `overwrite` on, so
        // a partial payload cannot wipe the identifiers.
        if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return;
        const bool present = optional_field ? !empty_text(*optional_field) : !plain_field->isEmpty();
        if (!overwrite && present) return;
        const QString text = QString::fromStdString(value->get<std::string>());
        if (optional_field) *optional_field = text;
        else *plain_field = text;
        written << QString::fromLatin1(name);
    };
    identifier(&wechat_app_id, nullptr, "wechat_app_id");
    identifier(&cloudbase_env_id, nullptr, "cloudbase_env_id");
    identifier(&cloudbase_auth_access_key, nullptr, "cloudbase_auth_access_key");
    identifier(nullptr, &cloudbase_auth_provider_id, "cloudbase_auth_provider_id");

    const auto link = [&](std::optional<QString>& field, std::optional<QString> value, const char* name) {
        if (!overwrite && !empty_text(field)) return;
        // None is assigned as well, and the name is still listed, so the result tells which fields
        // were assigned, not which ones changed.
        field = std::move(value);
        written << QString::fromLatin1(name);
    };
    const auto flag = [&](bool& field, bool value, const char* name) {
        // With `overwrite` off, false counts as empty and takes the payload's value, while true
        // stays.
        if (!overwrite && field) return;
        field = value;
        written << QString::fromLatin1(name);
    };
    link(privacy_policy_url, privacy_policy_url_from(payload), "privacy_policy_url");
    flag(email_login_enabled, email_login_enabled_from(payload), "email_login_enabled");
    flag(google_login_enabled, true_field(payload, "google_login_enabled"), "google_login_enabled");
    flag(apple_login_enabled, true_field(payload, "apple_login_enabled"), "apple_login_enabled");
    link(oauth_login_bridge_url, text_field(payload, "oauth_login_bridge_url"), "oauth_login_bridge_url");
    flag(live_beta_open, live_beta_open_from(payload), "live_beta_open");
    // Switches only the server decides: never kept from an earlier value.
    if (overwrite) {
        // A payload silent on these resets them: billing flags to false, link, service state and
        // notice to none, authority to "client_beta_quota".
        billing_entry_enabled = billing_entry_enabled_from(payload);
        billing_checkout_url = billing_checkout_url_from(payload);
        billing_checkout_handoff_enabled = billing_checkout_handoff_enabled_from(payload);
        live_service_open = live_service_open_from(payload);
        live_service_notice = live_service_notice_from(payload);
        live_admission_authority = live_admission_authority_from(payload);
        written << QStringLiteral("billing_entry_enabled") << QStringLiteral("billing_checkout_url")
                << QStringLiteral("billing_checkout_handoff_enabled") << QStringLiteral("live_service_open")
                << QStringLiteral("live_service_notice") << QStringLiteral("live_admission_authority");
    }
    link(editor_download_url, editor_download_url_from(payload), "editor_download_url");
    return written;
}

}  // namespace tarvo::comm::userbackend
