/*
 * Sends wallet requests for the signed-in account and turns the replies into typed results. A call
 * to run_billing flows through route, the token read, the base address check, one HTTP exchange
 * with a capped body, and then either a JSON object or a BillingHTTPError built from
 * _error_payload. The caller maps that error to a wallet outcome with classify_wallet_error, or
 * turns a summary reply into a BillingSnapshot. No state is kept between requests, but the access
 * token is read again at the end, and a changed token replaces both result and error with a
 * superseded marker.
 */
#include "app/core/online_service/billing.h"

#include <QDateTime>

#include <array>
#include <cctype>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include "app/comm/client_headers.h"
#include "app/core/billing_purchase_routes.h"

namespace tarvo::core::online_service {
namespace {

namespace http = comm::side_lane_http;

constexpr std::int64_t INT64_TOP = std::numeric_limits<std::int64_t>::max();

// Returns a shared null for a missing key and for a payload that is not an object, so lookups can
// be chained without checks in between. The result refers into the payload, which must therefore
// outlive it; do not pass a temporary whose member is kept.
const Json& member(const Json& payload, const std::string& key) {
    static const Json missing;
    if (!payload.is_object()) return missing;
    const auto it = payload.find(key);
    return it == payload.end() ? missing : *it;
}

// A JSON integer (no fraction, no exponent, not a boolean) that fits 64 bits.
std::optional<std::int64_t> json_int(const Json& value) {
    // Unsigned values must be tested first, because is_number_integer is also true for them and a
    // direct read as int64 would wrap. 9223372036854775808 gives none here instead of a negative
    // number.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_TOP)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The millisecond fraction is kept on purpose, since parse_retry_after rounds the remaining time
// up from it.
double wall_clock_now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // lets one month formula serve every year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get a floor. Year -1,
    // reached from January of year 0, gives era -1 and year 399 of that era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With m unsigned, adding -3 wraps around and still yields the right small number, so March
    // becomes 0 and January 10. For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306,
    // doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Seconds since the epoch of an RFC 5322 date-time with a definite zone.
std::optional<double> parse_rfc5322(const std::string& text) {
    // Commas separate like blanks and empty pieces are dropped, so "Sun, 06 Nov 1994 08:49:37 GMT"
    // becomes six tokens. No token is empty, which is what makes the later look at zone_text[0]
    // valid.
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back(current);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto all_digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    static const std::array<const char*, 7> days = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static const std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    // The weekday name is optional and only skipped; it is not compared with the date.
    if (i < tokens.size() &&
        std::find(days.begin(), days.end(), lower(tokens[i])) != days.end())
        ++i;
    // Exactly day, month, year, time and zone must remain, so the five index reads below stay in
    // bounds. A date without a zone has four tokens and is refused here.
    if (tokens.size() - i != 5) return std::nullopt;
    const std::string& day_text = tokens[i];
    const std::string month_text = lower(tokens[i + 1]);
    const std::string& year_text = tokens[i + 2];
    const std::string& time_text = tokens[i + 3];
    const std::string zone_text = tokens[i + 4];
    // The length limits also keep std::stoi from throwing on overflow, since digits alone would
    // not bound the value.
    if (!all_digits(day_text) || day_text.size() > 2 || !all_digits(year_text) || year_text.size() < 2 ||
        year_text.size() > 4)
        return std::nullopt;
    const auto month_it = std::find(months.begin(), months.end(), month_text);
    if (month_it == months.end()) return std::nullopt;
    const unsigned month = static_cast<unsigned>(month_it - months.begin()) + 1;
    const unsigned day = static_cast<unsigned>(std::stoi(day_text));
    std::int64_t year = std::stoi(year_text);
    // "49" is read as 2049 and "50" as 1950, while a three-digit "101" becomes 2001. This has to
    // come before the leap-year test below, which needs the full year.
    if (year_text.size() == 2) year += year < 50 ? 2000 : 1900;  // obsolete two-digit years
    else if (year_text.size() == 3) year += 1900;
    static const std::array<unsigned, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned last = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day < 1 || day > last) return std::nullopt;
    // hh:mm or hh:mm:ss
    std::vector<std::string> clock;
    std::string piece;
    for (char c : time_text) {
        if (c == ':') {
            clock.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no colon after it and is added here. A trailing colon as in "08:49:"
    // therefore leaves an empty third part, which the digit check refuses.
    clock.push_back(piece);
    if (clock.size() < 2 || clock.size() > 3) return std::nullopt;
    for (const auto& part : clock)
        if (!all_digits(part) || part.size() != 2) return std::nullopt;
    const int hour = std::stoi(clock[0]);
    const int minute = std::stoi(clock[1]);
    const int second = clock.size() == 3 ? std::stoi(clock[2]) : 0;
    // Second 60 is accepted for leap seconds; the final sum simply carries it into the next
    // minute.
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    int offset_minutes = 0;
    if ((zone_text[0] == '+' || zone_text[0] == '-') && zone_text.size() == 5 && all_digits(zone_text.substr(1))) {
        const int hh = std::stoi(zone_text.substr(1, 2));
        const int mm = std::stoi(zone_text.substr(3, 2));
        if (mm > 59) return std::nullopt;
        // "-0000" stands for an unknown local zone.
        if (zone_text[0] == '-' && hh == 0 && mm == 0) return std::nullopt;
        offset_minutes = (zone_text[0] == '+' ? 1 : -1) * (hh * 60 + mm);
    } else {
        static const std::map<std::string, int> zones = {{"ut", 0},     {"utc", 0},    {"gmt", 0},    {"z", 0},
                                                         {"est", -300}, {"edt", -240}, {"cst", -360}, {"cdt", -300},
                                                         {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}};
        const auto it = zones.find(lower(zone_text));
        if (it == zones.end()) return std::nullopt;
        offset_minutes = it->second;
    }
    const std::int64_t days_since = days_from_civil(year, month, day);
    // The zone offset is subtracted because it says how far local time is ahead of UTC: 10:00 at
    // +0200 has an offset of 120 minutes and gives 08:00 UTC.
    return static_cast<double>(days_since * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60);
}

// Text is used as it is, because dump would put JSON quotes around it and they would end up in the
// query. Other values use their JSON form, so the number 5 becomes "5". The caller does the URL
// encoding.
std::string query_value(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

}  // namespace

// std::runtime_error is a virtual base, so this most derived class must initialize it; the text
// the middle class passes to it is ignored for this object. A null or empty payload is stored as
// an empty object.
BillingHTTPError::BillingHTTPError(int status_code, const std::string& message, std::optional<std::string> code,
                                   const Json& payload)
    : std::runtime_error(text_of(status_code, message)),
      BetaQuotaHTTPError(status_code, message, std::move(code)),
      _payload(payload.is_null() || payload.empty() ? Json::object() : payload) {}

// The value is checked again on each read, since a payload handed to the constructor need not come
// from _error_payload. A negative, fractional or textual value gives none.
std::optional<std::int64_t> BillingHTTPError::retry_after() const {
    if (!_payload.is_object()) return std::nullopt;
    const auto value = json_int(member(_payload, "retry_after"));
    if (!value || *value < 0) return std::nullopt;
    return value;
}

std::string classify_wallet_error(const std::exception& exc) {
    const auto* error = dynamic_cast<const BillingHTTPError*>(&exc);
    if (!error) return WALLET_UNKNOWN;
    static const std::map<std::string, std::string> code_states = {
        {"BILLING_ACCOUNT_NOT_PROVISIONED", WALLET_NONE},
        {"BILLING_TRIAL_NOT_ENROLLED", WALLET_FORBIDDEN},
        {"BILLING_READ_DISABLED", WALLET_UNAVAILABLE}};
    static const std::map<int, std::string> status_states = {
        {401, WALLET_AUTH}, {403, WALLET_FORBIDDEN}, {429, WALLET_RATE_LIMITED}, {503, WALLET_UNAVAILABLE}};
    // A known error code takes precedence over the status, because it is more specific: a 403 with
    // BILLING_READ_DISABLED is "unavailable", not "forbidden". An unlisted code falls through to
    // the status table.
    if (error->code()) {
        const auto it = code_states.find(*error->code());
        if (it != code_states.end()) return it->second;
    }
    const auto it = status_states.find(error->status_code());
    return it == status_states.end() ? std::string(WALLET_UNKNOWN) : it->second;
}

// The explicit optional string selects the text overload; the call would otherwise not be certain
// to leave this one.
std::optional<std::int64_t> parse_retry_after(const Json& value, std::optional<double> now) {
    if (!value.is_string()) return std::nullopt;
    return parse_retry_after(std::optional<std::string>(value.get<std::string>()), now);
}

std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& value, std::optional<double> now) {
    if (!value) return std::nullopt;
    const std::string text = http::trim(*value);
    if (text.empty()) return std::nullopt;
    // Only plain digits count as delta seconds. A signed value such as "-5" goes on to the date
    // parser, which refuses it.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t result = 0;
        for (char c : text) {
            const int digit = c - '0';
            // The test runs before the multiplication because signed overflow is undefined. With
            // 922337203685477580 collected so far, a next digit of 7 still fits exactly, while an
            // 8 returns the maximum.
            if (result > (INT64_TOP - digit) / 10) return INT64_TOP;  // saturates, never wraps
            result = result * 10 + digit;
        }
        return result;
    }
    const std::optional<double> when = parse_rfc5322(text);
    if (!when) return std::nullopt;
    const double delta = *when - (now ? *now : wall_clock_now());
    // Rounds a part of a second up so that a retry does not come early: 60.2 seconds left gives
    // 61, and exactly 60 stays 60.
    const double rounded = std::trunc(delta + 0.999);
    // Written as a negated comparison so that a date in the past, or one due now, gives 0.
    if (!(rounded > 0)) return 0;
    // Converting a double beyond the int64 range is undefined, so the limit lies a little below
    // the maximum of about 9.22e18.
    if (rounded >= 9.2e18) return INT64_TOP;
    return static_cast<std::int64_t>(rounded);
}

// Works as an allowlist for actions and for the fields each may carry. A new query field must be
// added to its set here, or the whole request is refused rather than the field being dropped.
BillingRoute route(const std::string& action, const Json& payload) {
    static const std::map<std::string, std::pair<std::string, std::set<std::string>>> routes = {
        {"billing_summary", {"/me/billing/summary", {}}},
        {"billing_statements", {"/me/billing/live-statements", {"cursor", "live_session_id"}}},
        {"billing_checkout_handoff", {"/me/billing/checkout-handoffs", {}}}};
    const auto it = routes.find(action);
    if (it == routes.end()) throw std::invalid_argument("invalid billing command");
    if (!payload.is_null() && !payload.is_object()) throw std::invalid_argument("invalid billing command");
    if (payload.is_object()) {
        for (const auto& [key, value] : payload.items()) {
            (void)value;
            if (!it->second.second.count(key)) throw std::invalid_argument("invalid billing command");
        }
    }
    // The hand-off is the one POST. Its field set is empty, so a payload that got this far has
    // nothing to send and the body is always an empty object.
    if (action == HANDOFF_ACTION) return {"POST", it->second.first, Json::object()};
    return {"GET", it->second.first, payload.is_object() ? payload : Json::object()};
}

// A given reader fully replaces the policy's reader: when it returns none, the policy is not asked
// and the configured address applies. The core:: prefix is needed because the parameter hides the
// function of the same name. run_billing checks the address afterwards.
std::string billing_api_base_url(const LaneRuntime& runtime, const EnvOverride& env_override) {
    std::optional<std::string> value;
    if (env_override) {
        value = env_override(API_BASE_URL_ENV);
    } else if (const auto policy = core::env_override(API_BASE_URL_ENV)) {
        value = policy->toStdString();
    }
    if (value && !value->empty()) return *value;
    return runtime.read_api_base_url();
}

// Copies only a text code and an array of notices from the reply, so other server details do not
// travel with the error. An unreadable, non-object or too deeply nested body still gives an empty
// "error" object, and the status is reported either way.
Json _error_payload(long status, const std::optional<std::string>& retry_after_header, const std::string& raw) {
    Json error = Json::object();
    if (!raw.empty() && !utils::json_nesting_exceeds(raw)) {
        // With exceptions switched off, malformed text comes back as a discarded value, which the
        // next line tests.
        const Json data = Json::parse(raw, nullptr, false);
        if (!data.is_discarded() && data.is_object()) {
            const Json& inner = member(data, "error");
            if (inner.is_object()) {
                const Json& code = member(inner, "code");
                if (code.is_string()) error["code"] = code;
                const Json& notices = member(inner, "notices");
                if (notices.is_array()) error["notices"] = notices;
            }
        }
    }
    Json result = Json::object();
    result["error"] = std::move(error);
    // The header counts only for a 429; a Retry-After on a 503, for example, is ignored. An
    // unreadable header leaves the field out instead of setting it to 0.
    if (status == 429) {
        const auto seconds = parse_retry_after(retry_after_header);
        if (seconds) result["retry_after"] = *seconds;
    }
    return result;
}

// An overdraft outranks a low balance. With an overdraft, 10 minutes until the stop is "critical"
// and 11 is "warn"; a missing estimate also stays at "warn".
std::string BillingSnapshot::warn_level() const {
    if (overdraft_warning) {
        if (!minutes_until_stop) return "warn";
        return *minutes_until_stop <= 10 ? "critical" : "warn";
    }
    return low_balance ? "warn" : "none";
}

// Amounts, flags, organization status and the session list are required, and the first bad one
// throws. The fields formal, session, quota_tier, quota_minutes and used_minutes are not read from
// the reply and keep their defaults.
BillingSnapshot BillingSnapshot::from_payload(const Json& data, const std::optional<std::string>& live_session_id) {
    if (!data.is_object() || member(data, "unit") != Json("LIVE_MIN")) throw std::invalid_argument("invalid wallet");
    BillingSnapshot snapshot;
    // The pointers and the key names below are paired by position, so both lists must change
    // together. Position 0 has to stay "available", because the loop lets only that amount be
    // negative.
    std::int64_t* amounts[] = {&snapshot.available, &snapshot.frozen, &snapshot.debt,
                               &snapshot.admission_min_minutes};
    const char* amount_keys[] = {"available", "frozen", "debt", "admission_min_minutes"};
    for (int i = 0; i < 4; ++i) {
        const auto value = json_int(member(data, amount_keys[i]));
        if (!value || (i > 0 && *value < 0)) throw std::invalid_argument("invalid wallet amount");
        *amounts[i] = *value;
    }
    bool* flags[] = {&snapshot.can_start, &snapshot.low_balance, &snapshot.admission_enforced};
    const char* flag_keys[] = {"can_start", "low_balance", "admission_enforced"};
    for (int i = 0; i < 3; ++i) {
        const Json& value = member(data, flag_keys[i]);
        if (!value.is_boolean()) throw std::invalid_argument("invalid wallet state");
        *flags[i] = value.get<bool>();
    }
    const Json& org = member(data, "org_status");
    if (!(org == Json("active") || org == Json("suspended") || org == Json("closed")))
        throw std::invalid_argument("invalid organization");
    snapshot.org_status = org.get<std::string>();
    const Json& sessions = member(data, "active_sessions");
    if (!sessions.is_array()) throw std::invalid_argument("invalid sessions");
    // Without a session id this is null, which matches only an entry whose own id is null or
    // absent. The first match wins.
    const Json wanted = live_session_id ? Json(*live_session_id) : Json();
    const Json* entry = nullptr;
    for (const Json& element : sessions) {
        if (element.is_object() && member(element, "live_session_id") == wanted) {
            entry = &element;
            break;
        }
    }
    if (entry) {
        // A missing or null estimate means unknown and is accepted, but one that is present must
        // be an integer of 0 or more. The overdraft flag is read more leniently: whatever is not
        // exactly true counts as false.
        const Json& stop = member(*entry, "minutes_until_stop");
        if (!stop.is_null()) {
            const auto value = json_int(stop);
            if (!value || *value < 0) throw std::invalid_argument("invalid stop estimate");
            snapshot.minutes_until_stop = value;
        }
        snapshot.overdraft_warning = member(*entry, "overdraft_warning") == Json(true);
    }
    return snapshot;
}

bool BillingSnapshot::operator==(const BillingSnapshot& o) const {
    return available == o.available && frozen == o.frozen && debt == o.debt && can_start == o.can_start &&
           low_balance == o.low_balance && admission_min_minutes == o.admission_min_minutes &&
           admission_enforced == o.admission_enforced && org_status == o.org_status &&
           minutes_until_stop == o.minutes_until_stop && overdraft_warning == o.overdraft_warning &&
           formal == o.formal && session == o.session && quota_tier == o.quota_tier &&
           quota_minutes == o.quota_minutes && used_minutes == o.used_minutes;
}

// Mixes in the same fields that operator== compares. A field added there belongs here too, and one
// left out of the comparison must not be hashed, or equal snapshots could get different hashes.
std::size_t BillingSnapshot::hash_value() const {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (std::int64_t v : {available, frozen, debt, admission_min_minutes, quota_minutes, used_minutes})
        mix(std::hash<std::int64_t>()(v));
    for (bool v : {can_start, low_balance, admission_enforced, overdraft_warning, formal}) mix(v ? 1 : 2);
    mix(std::hash<std::string>()(org_status));
    mix(std::hash<std::string>()(quota_tier));
    // The constant 7 marks a missing estimate. A clash with a real value only costs a hash
    // collision, as equality still tells the two apart.
    mix(minutes_until_stop ? std::hash<std::int64_t>()(*minutes_until_stop) : 7);
    mix(std::hash<std::string>()(session.dump()));
    return h;
}

Json run_billing(const LaneRuntime& runtime, const std::string& action, const Json& payload,
                 const BillingTransport& session_factory, const EnvOverride& env_override) {
    // Runs first, so a bad command is refused before the token is read or any traffic is sent.
    const BillingRoute target = route(action, payload);
    const std::optional<LaneToken> token = runtime.read_token();
    const std::string access = token ? token->access_token : std::string();
    // An absent token leaves access empty, and the short circuit then keeps token->expired from
    // being reached. The local 401 has the same type as a server's, so classify_wallet_error
    // reports both as "auth".
    if (access.empty() || token->expired)
        throw BillingHTTPError(401, "Sign-in required", std::string("unauthorized"));

    std::string base = billing_api_base_url(runtime, env_override);
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto parts = http::split_url(base);
    // The bearer token is sent to this address, hence https or a loopback host only. A query or
    // fragment is refused because the route path is appended to the text and would land inside it.
    const bool safe = parts && parts->username.empty() && (!parts->password || parts->password->empty()) &&
                      parts->query.empty() && parts->fragment.empty() && !parts->host.empty() &&
                      (parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_host(parts->host)));
    if (!safe) throw std::invalid_argument("unsafe billing endpoint");

    http::Request request;
    request.method = target.method;
    for (const auto& [name, value] : comm::client_headers(QStringLiteral("BillingClient")))
        request.headers.emplace_back(name.toStdString(), value.toStdString());
    request.headers.emplace_back("Authorization", "Bearer " + access);
    request.url = base + target.path;
    if (target.method == "GET") {
        std::string query;
        for (const auto& [key, value] : target.fields.items()) {
            if (value.is_null()) continue;  // a null field is left out of the query
            query += (query.empty() ? "?" : "&") + http::url_encode(key) + "=" + http::url_encode(query_value(value));
        }
        request.url += query;
    } else {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = target.fields.dump();
    }
    request.connect_timeout = BILLING_CONNECT_TIMEOUT_SECONDS;
    request.read_timeout = BILLING_READ_TIMEOUT_SECONDS;
    request.total_timeout = BILLING_TOTAL_TIMEOUT_SECONDS;
    request.chunk_bytes = BILLING_CHUNK_BYTES;

    try {
        std::string buffer;
        bool too_large = false;
        // The chunk is added before the size check, so a body of exactly 262144 bytes passes and
        // the next byte stops the read. The flag records why it stopped.
        const http::ChunkReader reader = [&](const char* data, std::size_t size) {
            buffer.append(data, size);
            if (buffer.size() > BILLING_MAX_RESPONSE_BYTES) {
                too_large = true;
                return false;
            }
            return true;
        };
        const http::Response response = session_factory ? session_factory(request, reader) : http::perform(request, reader);
        // Checked before the status, so an oversized error reply is reported as too large and not
        // as an HTTP error.
        if (too_large) throw std::invalid_argument("billing response too large");
        // Redirect statuses count as failures too, since only a status below 300 is parsed as a
        // wallet answer.
        if (response.status >= 300) {
            Json error_payload = _error_payload(response.status, response.header("retry-after"), buffer);
            std::optional<std::string> code;
            const Json& c = member(member(error_payload, "error"), "code");
            if (c.is_string()) code = c.get<std::string>();
            throw BillingHTTPError(static_cast<int>(response.status), "Billing request failed", code, error_payload);
        }
        if (utils::json_nesting_exceeds(buffer)) throw std::invalid_argument("billing response is nested too deeply");
        Json parsed;
        // Parse errors are turned into std::invalid_argument, the type the other checks of the
        // reply use.
        try {
            parsed = Json::parse(buffer);
        } catch (const Json::parse_error& e) {
            throw std::invalid_argument(e.what());
        }
        if (!parsed.is_object()) throw std::invalid_argument("invalid billing response");
        // Compared only after the reply is read and parsed, so an answer for the previous sign-in
        // is not shown to the new one.
        if (runtime.access_token() != access) return Json{{"superseded", true}};
        return parsed;
    } catch (...) {
        // Failures are dropped in the same way: a 401 for a token that has since been replaced
        // says nothing about the current one. With an unchanged token the original exception goes
        // on with its type intact.
        if (runtime.access_token() != access) return Json{{"superseded", true}};
        throw;
    }
}

}  // namespace tarvo::core::online_service
