/*
 * Fetches an account's beta quota from the meter service and turns the answer into a checked,
 * complete JSON record. run_beta_quota settles the base URL and the access token, asks a
 * QuotaClient, and passes the answer through BetaQuotaSnapshot, whose from_payload rejects
 * unusable required fields and fills in optional ones. The token is read again after the call, and
 * a changed token replaces the outcome with a "superseded" marker. Loading the module also
 * registers the functions that rebuild its HTTP errors from plain fields.
 */
#include "app/core/online_service/beta_quota.h"

#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/comm/meter_client.h"
#include "app/comm/side_lane_http.h"
#include "app/core/online_service/billing.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcBetaQuota, "app.core.online_service.beta_quota")

namespace tarvo::core::online_service {
namespace {

namespace http = comm::side_lane_http;

// The value as text; every empty value (null, false, zero, "") gives "".
QString loose_text(const Json& value) {
    if (!utils::json_truthy(value)) return {};
    return utils::identifier_text(value);
}

// Missing keys, explicit nulls and payloads that are no object all give the same static null, so
// callers need one test. The result is a reference into `payload`, which must outlive it.
const Json& member(const Json& payload, const std::string& key) {
    static const Json missing;
    if (!payload.is_object()) return missing;
    const auto it = payload.find(key);
    return it == payload.end() ? missing : *it;
}

// The limit counts code points, so a character outside the basic plane is not split into half a
// surrogate pair.
std::string cut(const QString& text, qsizetype limit) { return utils::code_point_left(text, limit).toStdString(); }

// Trimming comes before the cut, so leading spaces do not use up the limit. Text of spaces alone
// counts as absent.
std::optional<std::string> trimmed_cut(const Json& value, qsizetype limit) {
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return cut(text, limit);
}

// A given map replaces the process environment entirely; a name missing from it is not looked up
// elsewhere. `found` separates a variable set to empty text from one that is not set.
std::string env_lookup(const std::optional<std::map<std::string, std::string>>& environ, const char* name,
                       bool* found) {
    if (environ) {
        const auto it = environ->find(name);
        *found = it != environ->end();
        return *found ? it->second : std::string();
    }
    *found = qEnvironmentVariableIsSet(name);
    return *found ? qEnvironmentVariable(name).toStdString() : std::string();
}

// Adapts comm::MeterClient to the QuotaClient interface, so run_beta_quota can work with any
// client a factory supplies.
class MeterQuotaClient : public QuotaClient {
public:
    MeterQuotaClient(const std::string& base_url, std::pair<double, double> timeout)
        : _client(base_url, nullptr, timeout) {}
    Json get_beta_quota(const std::string& access_token, const std::optional<std::string>& live_session_id) override {
        return _client.get_beta_quota(access_token, live_session_id);
    }
    void close() override { _client.close(); }

private:
    comm::MeterClient _client;
};

}  // namespace

// Each rebuilder turns the plain fields of an error back into its typed exception. A missing
// status becomes 503, and a code that is not a string is dropped. Only the billing error also
// takes the payload.
void register_lane_error_rebuilders() {
    auto optional_code = [](const Json& code) {
        return code.is_string() ? std::optional<std::string>(code.get<std::string>()) : std::nullopt;
    };
    register_error_rebuilder("BetaQuotaHTTPError", [optional_code](const RebuiltErrorFields& f) {
        return std::make_exception_ptr(
            BetaQuotaHTTPError(static_cast<int>(f.status_code.value_or(503)), f.message, optional_code(f.code)));
    });
    register_error_rebuilder("BillingHTTPError", [optional_code](const RebuiltErrorFields& f) {
        return std::make_exception_ptr(BillingHTTPError(static_cast<int>(f.status_code.value_or(503)), f.message,
                                                        optional_code(f.code), f.payload));
    });
}

namespace {
// Registered when this module is loaded, in the console and the worker.
const bool lane_error_rebuilders_registered = (register_lane_error_rebuilders(), true);
}  // namespace

// Runs while the base class is being built, before the members exist, so it works from its
// arguments alone. Status 503 with "busy" gives "[503] busy".
std::string BetaQuotaHTTPError::text_of(int status_code, const std::string& message) {
    return "[" + std::to_string(status_code) + "] " + message;
}

// The base is initialised first and reads `message` before the member initialiser moves it away.
BetaQuotaHTTPError::BetaQuotaHTTPError(int status_code, std::string message, std::optional<std::string> code)
    : std::runtime_error(text_of(status_code, message)),
      _status_code(status_code),
      _message(std::move(message)),
      _code(std::move(code)) {}

// Values that are not strings go through loose_text, so null, false and zero become empty text and
// mean "no URL".
std::string normalize_meter_base_url(const Json& value) {
    if (value.is_string()) return normalize_meter_base_url(value.get<std::string>());
    return normalize_meter_base_url(loose_text(value).toStdString());
}

// Returns an empty string for everything it refuses, which callers read as "disabled".
std::string normalize_meter_base_url(const std::string& value) {
    const std::string text = QString::fromStdString(value).trimmed().toStdString();
    if (text.empty()) return {};
    const auto parts = http::split_url(text);
    if (!parts) {
        qCWarning(lcBetaQuota).noquote() << QStringLiteral("Ignoring malformed meter base URL");
        return {};
    }
    if (parts->host.empty()) {
        qCWarning(lcBetaQuota).noquote() << QStringLiteral("Ignoring meter base URL without host");
        return {};
    }
    // Plain http is accepted only for a loopback host; elsewhere the access token would travel
    // unencrypted. Trailing slashes are then removed, so a path ending in "/v1//" ends in "/v1".
    if (parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host))) {
        std::string result = text;
        while (!result.empty() && result.back() == '/') result.pop_back();
        return result;
    }
    qCWarning(lcBetaQuota).noquote()
        << QStringLiteral("Ignoring meter base URL that is not https: %1").arg(QString::fromStdString(parts->scheme));
    return {};
}

// A variable set to empty text switches the feature off, while an unset one selects the default
// URL. Testing the value alone would merge these two cases.
std::string resolve_meter_base_url(const std::optional<std::map<std::string, std::string>>& environ) {
    bool found = false;
    const std::string value = env_lookup(environ, METER_BASE_URL_ENV, &found);
    return normalize_meter_base_url(found ? value : std::string(DEFAULT_METER_BASE_URL));
}

// A configured URL that normalisation refuses counts as disabled, just like an empty one.
bool beta_quota_enabled(const std::optional<std::map<std::string, std::string>>& environ) {
    return !resolve_meter_base_url(environ).empty();
}

std::optional<std::string> coerce_end_reason(const Json& value) { return trimmed_cut(value, 128); }

// Accepts whole and fractional numbers and returns whole minutes. A missing or null optional field
// gives 0; a required one falls through to the number check and throws.
std::int64_t _minutes(const Json& payload, const std::string& key, bool required) {
    const Json& value = member(payload, key);
    if (value.is_null() && !required) return 0;
    if (value.is_boolean() || !value.is_number())
        throw std::invalid_argument("beta quota field " + key + " must be a number");
    // This branch must precede the signed one, because is_number_integer is also true for unsigned
    // values. A count above the signed 64-bit maximum would otherwise turn negative in the
    // conversion.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw std::invalid_argument("beta quota field " + key + " must be a number");
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < 0) throw std::invalid_argument("beta quota field " + key + " must be non-negative");
        return n;
    }
    const double d = value.get<double>();
    // The sign is tested before truncation, so -0.5 is refused rather than becoming 0, while 12.9
    // gives 12.
    if (std::isnan(d) || d < 0) throw std::invalid_argument("beta quota field " + key + " must be non-negative");
    // The bound below lies just under the signed 64-bit maximum of about 9.223e18, since
    // converting a larger double to the integer type is undefined behaviour.
    const double whole = std::trunc(d);
    // An infinity, or a count beyond 64 bits, is no usable minute count.
    if (!(whole < 9.2e18)) throw std::invalid_argument("beta quota field " + key + " must be a number");
    return static_cast<std::int64_t>(whole);
}

// Only a real JSON boolean counts; 1 or "true" gives the default.
bool _flag(const Json& payload, const std::string& key, bool default_value) {
    const Json& value = member(payload, key);
    return value.is_boolean() ? value.get<bool>() : default_value;
}

// An absent session is a normal answer and gives no value instead of an error. Inside an object
// nothing is required: flags fall back to false, and a numeric id is taken as text.
std::optional<BetaQuotaSession> BetaQuotaSession::from_payload(const Json& payload) {
    if (!payload.is_object()) return std::nullopt;
    BetaQuotaSession session;
    session.live_session_id = cut(loose_text(member(payload, "live_session_id")), MAX_SESSION_ID_LENGTH);
    session.known = _flag(payload, "known", false);
    session.end_requested = _flag(payload, "end_requested", false);
    session.ended = _flag(payload, "ended", false);
    session.end_reason = coerce_end_reason(member(payload, "end_reason"));
    return session;
}

Json BetaQuotaSession::to_payload() const {
    Json out = Json::object();
    out["live_session_id"] = live_session_id;
    out["known"] = known;
    out["end_requested"] = end_requested;
    out["ended"] = ended;
    // The key is written as null when there is no reason, so the record has the same keys each
    // time and from_payload reads the null back as absent.
    out["end_reason"] = end_reason ? Json(*end_reason) : Json();
    return out;
}

BetaQuotaSnapshot BetaQuotaSnapshot::from_payload(const Json& payload) {
    if (!payload.is_object()) throw std::invalid_argument("beta quota response is not an object");
    // can_start has no default: guessing either way would wrongly allow or refuse a start, so the
    // whole answer is rejected.
    if (!member(payload, "can_start").is_boolean())
        throw std::invalid_argument("beta quota field can_start must be a boolean");
    BetaQuotaSnapshot snapshot;
    snapshot.can_start = member(payload, "can_start").get<bool>();
    const std::string level = loose_text(member(payload, "warn_level")).trimmed().toLower().toStdString();
    if (level.empty()) {
        // The warning level is treated leniently. Case and outer spaces are ignored, and a missing
        // or unknown level becomes "none", so a level this program does not know cannot make the
        // quota figures unusable. The comparison uses std::string because WARN_LEVELS holds C
        // strings, and comparing two pointers would compare addresses.
        snapshot.warn_level = "none";
    } else if (std::find_if(WARN_LEVELS.begin(), WARN_LEVELS.end(), [&](const char* l) { return level == l; }) !=
               WARN_LEVELS.end()) {
        snapshot.warn_level = level;
    } else {
        qCInfo(lcBetaQuota).noquote()
            << QStringLiteral("Unknown beta quota warn_level: %1").arg(QString::fromStdString(level));
        snapshot.warn_level = "none";
    }
    // Quota and remaining minutes must be present, whereas a missing used count becomes 0. The
    // three figures are taken as sent and not checked against each other.
    snapshot.quota_minutes = _minutes(payload, "quota_minutes", true);
    snapshot.used_minutes = _minutes(payload, "used_minutes", false);
    snapshot.remaining_minutes = _minutes(payload, "remaining_minutes", true);
    snapshot.quota_tier = trimmed_cut(member(payload, "quota_tier"), 32);
    // Both switches default to true, so an answer that omits them keeps the limits in force.
    snapshot.hard_stop_enabled = _flag(payload, "hard_stop_enabled", true);
    snapshot.start_block_enabled = _flag(payload, "start_block_enabled", true);
    snapshot.session = BetaQuotaSession::from_payload(member(payload, "session"));
    return snapshot;
}

// Writes the same keys that from_payload reads, so a snapshot survives a round trip. A missing
// tier or session becomes null.
Json BetaQuotaSnapshot::to_payload() const {
    Json out = Json::object();
    out["quota_minutes"] = quota_minutes;
    out["used_minutes"] = used_minutes;
    out["remaining_minutes"] = remaining_minutes;
    out["can_start"] = can_start;
    out["warn_level"] = warn_level;
    out["quota_tier"] = quota_tier ? Json(*quota_tier) : Json();
    out["hard_stop_enabled"] = hard_stop_enabled;
    out["start_block_enabled"] = start_block_enabled;
    out["session"] = session ? session->to_payload() : Json();
    return out;
}

// An id that is too long is dropped, not cut, because a shortened id could name a different
// session. The quota request then goes out without a session id.
std::optional<std::string> requested_live_session_id(const Json& payload) {
    const Json& value = member(payload, "live_session_id");
    if (!value.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    const qsizetype length = utils::code_point_length(text);
    if (length < 1 || length > static_cast<qsizetype>(MAX_SESSION_ID_LENGTH)) return std::nullopt;
    return text.toStdString();
}

QuotaClientFactory meter_client_factory() {
    return [](const std::string& base_url, std::pair<double, double> timeout) -> std::unique_ptr<QuotaClient> {
        return std::make_unique<MeterQuotaClient>(base_url, timeout);
    };
}

// The configuration and token checks come before a client is created, so a disabled service or a
// signed-out account causes no network traffic.
Json run_beta_quota(const LaneRuntime& runtime, const Json& payload, const QuotaClientFactory& client_factory) {
    const std::string base_url = resolve_meter_base_url();
    if (base_url.empty()) throw BetaQuotaUnavailable("beta quota is disabled: meter base URL is empty");
    const std::optional<LaneToken> token = runtime.read_token();
    const std::string access = token ? token->access_token : std::string();
    if (access.empty()) throw BetaQuotaUnavailable("beta quota requires a signed-in account");
    // A non-empty access string implies that `token` holds a value, which is why it can be
    // dereferenced here but not above the previous check.
    if (token->expired) throw BetaQuotaUnavailable("access token expired; waiting for the control lane to refresh it");
    const std::optional<std::string> live_session_id = requested_live_session_id(payload);

    const QuotaClientFactory& factory = client_factory ? client_factory : meter_client_factory();
    std::unique_ptr<QuotaClient> client =
        factory(base_url, {METER_CONNECT_TIMEOUT_SECONDS, METER_READ_TIMEOUT_SECONDS});
    // Closes the client on every way out, including exceptions and the early returns below. It is
    // declared after `client` and therefore destroyed first, while the pointer is still valid.
    struct Closer {
        QuotaClient* c;
        ~Closer() {
            if (c) c->close();
        }
    } closer{client.get()};

    Json answer;
    try {
        answer = client->get_beta_quota(access, live_session_id);
    } catch (...) {
        // The account may have changed or its token been renewed during the call. An error such as
        // a refused old token then says nothing about the current one, so it is replaced by the
        // marker; with an unchanged token it goes on to the caller.
        if (runtime.access_token() != access) return Json{{"superseded", true}};
        throw;
    }
    // The same test on success keeps figures fetched with an old token from being shown for the
    // current one. It precedes parsing, so a malformed outdated answer does not raise an error
    // either.
    if (runtime.access_token() != access) return Json{{"superseded", true}};
    const BetaQuotaSnapshot snapshot = BetaQuotaSnapshot::from_payload(answer);
    qCDebug(lcBetaQuota).noquote() << QStringLiteral("beta quota: tier=%1 quota=%2 remaining=%3 level=%4 can_start=%5")
                                          .arg(snapshot.quota_tier ? QString::fromStdString(*snapshot.quota_tier)
                                                                   : QStringLiteral("None"))
                                          .arg(snapshot.quota_minutes)
                                          .arg(snapshot.remaining_minutes)
                                          .arg(QString::fromStdString(snapshot.warn_level))
                                          .arg(snapshot.can_start ? QStringLiteral("True") : QStringLiteral("False"));
    // The caller gets the checked snapshot, not the raw answer: unknown fields are gone, defaults
    // are filled in and minutes are whole numbers.
    return snapshot.to_payload();
}

}  // namespace tarvo::core::online_service
