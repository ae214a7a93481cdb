/*
 * Builds the envelopes exchanged with the worker and applies the two filters their contents pass
 * through. A command payload goes through validate_command_payload, which limits action, shape and
 * size but alters nothing; results, errors and events go through sanitize_value, which replaces
 * credentials and refuses nothing. The action sets are function-local statics, built on first use
 * and then only read, so calls share no changing state. field_text and envelope_generation serve
 * the receiving side and turn malformed fields into an empty text or -1 instead of throwing.
 */
#include "app/core/online_service/protocol.h"

#include <QRegularExpression>
#include <QString>
#include <climits>
#include <cmath>
#include <vector>

#include "app/utils/utf8.h"

namespace tarvo::core::online_service {

namespace {

ActionSet make_set(std::initializer_list<const char*> names) {
    ActionSet set;
    for (const char* n : names) set.insert(n);
    return set;
}

// Compiled once; Unicode properties make \b and \s judge any script.
const QRegularExpression& bearer_re() {
    static const QRegularExpression re(QStringLiteral(R"(\bbearer\s+[A-Za-z0-9._~+/=-]+)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& jwt_re() {
    // The third segment is optional, so a token without its signature still matches. The minimum
    // lengths leave short dotted text alone even when it starts with eyJ.
    static const QRegularExpression re(
        QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}(?:\.[A-Za-z0-9_-]{8,})?\b)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// These are searched for anywhere inside the normalized key, so "old_access_token_2" matches too.
// Plain "token" is not listed because it would also hit harmless names such as "token_count";
// _is_secret_key compares it whole.
const char* const SECRET_KEY_PARTS[] = {"access_token", "refresh_token", "provider_token", "controller_token",
                                        "session_nonce", "authorization", "app_secret", "cookie"};

// Text of a byte string: its bytes read as UTF-8, damaged sequences replaced.
std::string bytes_text(const Json& value) {
    const auto& bytes = value.get_binary();
    std::string raw(bytes.begin(), bytes.end());
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toStdString();
}

// Byte strings need their own branch, because dump would write them as a list of numbers in which
// redact_text could find no token. The replace handler keeps dump from throwing on invalid UTF-8,
// which sanitize_value relies on to never fail.
std::string text_form(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_binary()) return bytes_text(value);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t code_points(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character
        // counts once: "é" is the bytes C3 A9 and gives 1.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

const char* type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: return "discarded";
    default: return value.type_name();
    }
}

}  // namespace

const ActionSet& CONTROL_ACTIONS() {
    static const ActionSet set = make_set(
        {"bootstrap", "close_active_toc_session", "delete_account", "email_login_send_code", "email_login_verify",
         "ensure_live_channel", "exact_toc_target", "fetch_public_config", "get_account_settings",
         "get_active_toc_session", "get_entitlements", "live_end", "live_health", "live_start", "live_start_cancel",
         "login_with_oauth", "login_with_wechat", "logout", "open_toc_session", "refresh_entitlements",
         "refresh_profile", "update_profile"});
    return set;
}
const ActionSet& DISPLAY_ACTIONS() {
    static const ActionSet set = make_set({"live_push"});
    return set;
}
const ActionSet& QUOTA_ACTIONS() {
    static const ActionSet set = make_set({"beta_quota"});
    return set;
}
const ActionSet& BILLING_READ_ACTIONS() {
    static const ActionSet set = make_set({"billing_summary", "billing_statements"});
    return set;
}
// Starts from the read actions, so a new one added there is a billing action as well and
// OnlineServiceRuntime::execute routes it to run_billing.
const ActionSet& BILLING_ACTIONS() {
    static const ActionSet set = [] {
        ActionSet s = BILLING_READ_ACTIONS();
        s.insert(HANDOFF_ACTION);
        return s;
    }();
    return set;
}
const ActionSet& CAPTURE_ACTIONS() {
    static const ActionSet set = make_set({CAPTURE_UPLOAD_ACTION});
    return set;
}
const ActionSet& IMMEDIATE_ACTIONS() {
    static const ActionSet set = make_set({"cancel_oauth_login", "cancel_wechat_login"});
    return set;
}
// The union of the groups above. A new group has to be added to this list, or
// validate_command_payload refuses its actions.
const ActionSet& ALLOWED_ACTIONS() {
    static const ActionSet set = [] {
        ActionSet s;
        for (const ActionSet* part : {&CONTROL_ACTIONS(), &DISPLAY_ACTIONS(), &QUOTA_ACTIONS(), &BILLING_ACTIONS(),
                                      &CAPTURE_ACTIONS(), &IMMEDIATE_ACTIONS()}) {
            s.insert(part->begin(), part->end());
        }
        return s;
    }();
    return set;
}

// The bearer pass runs first and takes the whole credential, so "Bearer eyJ..." becomes "Bearer
// <redacted>" and the second pass is left with tokens that stand alone.
std::string redact_text(const std::string& text) {
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(bearer_re(), QStringLiteral("Bearer <redacted>"));
    out.replace(jwt_re(), QStringLiteral("<redacted-jwt>"));
    return out.toStdString();
}

std::string redact_text(const Json& value) { return redact_text(text_form(value)); }

bool _is_secret_key(const Json& key) {
    const QString normal = QString::fromStdString(text_form(key)).trimmed().toLower();
    // Tested before the parts, because addresses may have a credential's name in their key:
    // "cloudbase_auth_provider_token_url" contains "provider_token" and would otherwise reach the
    // console as "<redacted>".
    if (normal.endsWith(QLatin1String("_url"))) return false;
    if (normal == QLatin1String("token")) return true;
    for (const char* part : SECRET_KEY_PARTS) {
        if (normal.contains(QLatin1String(part))) return true;
    }
    return false;
}

Json sanitize_value(const Json& value, const Json& key) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out[it.key()] = sanitize_value(it.value(), Json(it.key()));
        }
        return out;
    }
    if (_is_secret_key(key)) {
        // Null and empty text hold nothing to hide, and keeping them lets the receiver tell an
        // absent credential from a hidden one.
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return value;
        return Json("<redacted>");
    }
    if (value.is_string()) return Json(redact_text(value.get_ref<const std::string&>()));
    if (value.is_null() || value.is_boolean() || value.is_number()) return value;
    if (value.is_array()) {
        Json out = Json::array();
        // Items are passed without a key. A list stored under a secret key never gets here, since
        // the test above has already replaced it whole.
        for (const auto& item : value) out.push_back(sanitize_value(item));
        return out;
    }
    return Json(redact_text(value));
}

// Works from cheap to costly: action name and outer type, then a walk over all values, then the
// display rules, and last the encoded size. The first broken rule throws, so callers get either a
// complete copy or nothing.
Json validate_command_payload(const std::string& action, const Json& payload) {
    if (!ALLOWED_ACTIONS().count(action)) throw PayloadRejected("online service action is not allowed: " + action);
    if (!payload.is_object()) throw PayloadRejected("online service payload must be a mapping");
    Json copy = payload;  // nested containers are copied too: JSON values own their children

    // Iterative walk, so a deep payload is stopped by the depth rule rather
    // than by the call stack.
    std::vector<std::pair<const Json*, int>> stack;
    // The stack points into copy, so copy must stay unchanged until the walk ends.
    stack.emplace_back(&copy, 1);
    std::size_t items = 0;
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        // Scalars have a depth too: a text inside the 24th nested mapping sits at depth 25 and is
        // refused, so a container at depth 24 passes only when empty.
        if (depth > MAX_NESTING_DEPTH) throw PayloadRejected("online service payload nesting is too deep");
        if (value->is_object()) {
            // The size is added before the children are pushed, so one huge container is refused
            // before the stack grows. The sum runs over the whole payload: lists of 60000 and
            // 50000 items fail together at 110000.
            items += value->size();
            if (items > MAX_CONTAINER_ITEMS) throw PayloadRejected("online service payload contains too many items");
            for (auto it = value->begin(); it != value->end(); ++it) {
                if (code_points(it.key()) > MAX_TEXT_LENGTH)
                    throw PayloadRejected("online service payload key is too long");
                stack.emplace_back(&it.value(), depth + 1);
            }
        } else if (value->is_array()) {
            items += value->size();
            if (items > MAX_CONTAINER_ITEMS) throw PayloadRejected("online service payload contains too many items");
            for (const auto& item : *value) stack.emplace_back(&item, depth + 1);
        } else if (value->is_string()) {
            if (code_points(value->get_ref<const std::string&>()) > MAX_TEXT_LENGTH)
                throw PayloadRejected("online service payload text is too long");
        } else if (!(value->is_null() || value->is_boolean() || value->is_number())) {
            throw PayloadRejected(std::string("online service payload contains unsupported ") + type_name(*value));
        }
    }

    const bool display = DISPLAY_ACTIONS().count(action) > 0;
    if (display) {
        // The contains test keeps operator[] from inserting a null member into the copy that is
        // returned. A missing or false-like value is checked as an empty mapping, while the copy
        // keeps what was sent.
        Json texts = copy.contains("display_texts") ? copy["display_texts"] : Json();
        if (!utils::json_truthy(texts)) texts = Json::object();
        if (!texts.is_object()) throw PayloadRejected("display_texts must be a mapping");
        if (texts.size() > MAX_DISPLAY_LANGUAGES) throw PayloadRejected("display-state contains too many languages");
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            if (code_points(it.key()) > MAX_DISPLAY_LANGUAGE_KEY_LENGTH)
                throw PayloadRejected("display-state language key is too long");
            if (!it.value().is_string()) throw PayloadRejected("display-state text must be a string");
            if (code_points(it.value().get_ref<const std::string&>()) > MAX_DISPLAY_TEXT_LENGTH)
                throw PayloadRejected("display-state text is too long");
        }
    }

    std::string encoded;
    try {
        // The strict handler throws on invalid UTF-8, which the walk above does not look for. The
        // encoded text is used for its length only.
        encoded = copy.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        throw PayloadRejected(std::string("online service payload is not JSON-safe: ") + e.what());
    }
    // The byte limit can bite although each single limit holds: 32 languages of 65536 characters
    // make at least 2097152 bytes, while a display payload may have 524288.
    const std::size_t limit = display ? MAX_DISPLAY_PAYLOAD_BYTES : MAX_COMMAND_PAYLOAD_BYTES;
    if (encoded.size() > limit)
        throw PayloadRejected("online service payload exceeds " + std::to_string(limit) + " bytes");
    return copy;
}

namespace {

// The members every envelope of one operation starts with, in wire order.
Json operation_envelope(const char* kind, const std::string& operation_id, long long generation,
                        const std::string& action) {
    Json env = Json::object();
    env["protocol"] = PROTOCOL_VERSION;
    env["kind"] = kind;
    env["operation_id"] = operation_id;
    env["generation"] = generation;
    env["action"] = action;
    return env;
}

}  // namespace

Json command_envelope(const std::string& operation_id, long long generation, const std::string& action,
                      const Json& payload, double deadline) {
    // Checked first, so a refused payload leaves no half-built envelope. The payload travels
    // unredacted here, unlike those of the result and event builders.
    Json checked = validate_command_payload(action, payload);
    Json env = operation_envelope("command", operation_id, generation, action);
    env["payload"] = std::move(checked);
    env["deadline"] = deadline;
    return env;
}

Json result_envelope(const std::string& operation_id, long long generation, const std::string& action,
                     const Json& payload) {
    Json env = operation_envelope("result", operation_id, generation, action);
    env["payload"] = sanitize_value(payload);
    return env;
}

Json error_envelope(const std::string& operation_id, long long generation, const std::string& action,
                    const Json& error) {
    Json env = operation_envelope("error", operation_id, generation, action);
    env["error"] = sanitize_value(error);
    return env;
}

// An event belongs to a generation rather than to an operation, so it has neither an operation id
// nor an action.
Json event_envelope(long long generation, const std::string& event, const Json& payload) {
    Json env = Json::object();
    env["protocol"] = PROTOCOL_VERSION;
    env["kind"] = "event";
    env["generation"] = generation;
    env["event"] = event;
    env["payload"] = sanitize_value(payload);
    return env;
}

Json shutdown_envelope(long long generation) {
    Json env = Json::object();
    env["protocol"] = PROTOCOL_VERSION;
    env["kind"] = "shutdown";
    env["generation"] = generation;
    return env;
}

std::string field_text(const Json& mapping, const char* key) {
    if (!mapping.is_object()) return {};
    auto it = mapping.find(key);
    if (it == mapping.end() || !utils::json_truthy(*it)) return {};
    return text_form(*it);
}

long long envelope_generation(const Json& envelope) {
    if (!envelope.is_object()) return -1;
    auto it = envelope.find("generation");
    // Only a JSON integer counts: true, 3.0 or "3" are no generation.
    if (it == envelope.end() || !it->is_number_integer()) return -1;
    // Values above LLONG_MAX are held as unsigned and would turn negative in the conversion below;
    // 9223372036854775808 is refused here instead.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
        return -1;
    const long long value = it->get<long long>();
    return value > 0 ? value : -1;
}

}  // namespace tarvo::core::online_service
