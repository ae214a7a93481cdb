/*
 * Converts the backend's JSON answers into result structs, supplying defaults for optional members
 * and refusing answers that lack required ones. Each from_mapping first insists on an object, then
 * reads members through get, which yields null for an absent key, so absent and null mostly take
 * the same default. The unconverted answer is kept in raw.
 */
#include "app/comm/live_backend_results.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/comm/live_backend_errors.h"

namespace tarvo::comm {

// Strings come back without quotes, anything else as compact JSON, so 12 gives "12" and true gives
// "true".
QString json_to_text(const utils::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, utils::Json::error_handler_t::replace));
}

// Accepts integers, floats and decimal strings: 3.9 gives 3, -3.9 gives -3 and " 42 " gives 42,
// while "3.5", booleans, null, arrays and objects throw std::invalid_argument.
std::int64_t json_to_integer(const utils::Json& value) {
    if (value.is_number_integer()) {
        // Values above INT64_MAX fit the unsigned form alone and would turn negative in the
        // conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw std::invalid_argument("integer out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // The bounds lie just inside the 64-bit range, about 9.22e18, because casting a double
        // outside it is undefined. NaN and infinity are caught by the same test.
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18)
            throw std::invalid_argument("cannot convert float to integer");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const qlonglong parsed = text.toLongLong(&ok, 10);
        if (ok) return parsed;
        throw std::invalid_argument("invalid literal for int() with base 10");
    }
    throw std::invalid_argument("value cannot be converted to an integer");
}

namespace {
// A static object, so that get can return a reference that stays valid after the call.
const utils::Json& null_json() {
    static const utils::Json none;
    return none;
}
// The result may point into data and must not outlive it. Absent and null look the same here;
// where the difference matters, has is asked first.
const utils::Json& get(const utils::Json& data, const char* key) {
    const auto it = data.find(key);
    return it == data.end() ? null_json() : *it;
}
bool has(const utils::Json& data, const char* key) { return data.find(key) != data.end(); }

QString text_or(const utils::Json& value, const QString& fallback) {
    return utils::json_truthy(value) ? json_to_text(value) : fallback;
}
// The fallback replaces a value that json_truthy rejects; a value that passes but cannot be
// converted throws instead of falling back.
std::int64_t integer_or(const utils::Json& value, std::int64_t fallback) {
    return utils::json_truthy(value) ? json_to_integer(value) : fallback;
}
void require_object(const utils::Json& data) {
    if (!data.is_object()) throw LiveBackendPayloadError("response is not a JSON object");
}
}  // namespace

// Needs the session id, entry code, controller token and nonce, since a caller cannot drive the
// session without them. The remaining members have defaults, such as status "standby" and
// next_revision 1.
StartLiveSessionResult StartLiveSessionResult::from_mapping(const utils::Json& data) {
    require_object(data);
    QStringList missing;
    // Collects all the absent names before throwing, so one error lists them together.
    for (const char* key : {"live_session_id", "entry_code", "controller_token", "session_nonce"})
        if (!utils::json_truthy(get(data, key))) missing << QString::fromLatin1(key);
    if (!missing.isEmpty())
        throw LiveBackendPayloadError("start_session response missing fields: " + missing.join(QStringLiteral(", ")).toStdString());
    const utils::Json& ws_member = get(data, "ws");
    // A "ws" member of another type is replaced by an empty object, which keeps the lookup of its
    // url simple.
    const utils::Json ws = ws_member.is_object() ? ws_member : utils::Json::object();

    StartLiveSessionResult result;
    result.live_session_id = json_to_text(get(data, "live_session_id"));
    result.entry_code = json_to_text(get(data, "entry_code"));
    result.status = text_or(get(data, "status"), QStringLiteral("standby"));
    result.session_type = text_or(get(data, "session_type"), QString());
    result.ticket_claim_mode = text_or(get(data, "ticket_claim_mode"), QStringLiteral("none"));
    result.controller_token = json_to_text(get(data, "controller_token"));
    result.session_nonce = json_to_text(get(data, "session_nonce"));
    result.next_revision = integer_or(get(data, "next_revision"), 1);
    const utils::Json& languages = get(data, "available_languages");
    if (utils::json_truthy(languages)) {
        // Outside the contract a non-list is refused rather than walked.
        if (!languages.is_array()) throw LiveBackendPayloadError("available_languages is not a list");
        for (const utils::Json& language : languages) {
            // Numbers are accepted and turned into text; booleans, null and nested values are
            // refused.
            if (!(language.is_string() || language.is_number()))
                throw LiveBackendPayloadError("available_languages holds a value that is not text");
            result.available_languages << json_to_text(language);
        }
    }
    result.snapshot_url = text_or(get(data, "snapshot_url"), QString());
    const utils::Json& ws_url = get(data, "ws_url");
    // The top-level ws_url comes first, then ws.url, then an empty string.
    result.ws_url = utils::json_truthy(ws_url) ? json_to_text(ws_url) : text_or(get(ws, "url"), QString());
    result.server_time_ms = integer_or(get(data, "server_time_ms"), 0);
    result.raw = data;
    return result;
}

PushDisplayStateResult PushDisplayStateResult::from_mapping(const utils::Json& data) {
    require_object(data);
    // Presence decides, not value: {"revision": 7} gives 7, but {"accepted_revision": null,
    // "revision": 7} gives 0, because the null is chosen and then defaulted.
    const utils::Json& revision = has(data, "accepted_revision") ? get(data, "accepted_revision")
                                  : has(data, "revision")        ? get(data, "revision")
                                                                 : null_json();
    PushDisplayStateResult result;
    // An answer without "ok" counts as success, while a null one counts as failure; has is what
    // separates the two.
    result.ok = has(data, "ok") ? utils::json_truthy(get(data, "ok")) : true;
    result.accepted_revision = integer_or(revision, 0);
    result.duplicate = has(data, "duplicate") && utils::json_truthy(get(data, "duplicate"));
    result.server_time_ms = integer_or(get(data, "server_time_ms"), 0);
    result.raw = data;
    return result;
}

// Only the session id is required. An absent status becomes empty text and an absent "ok" counts
// as success.
EndLiveSessionResult EndLiveSessionResult::from_mapping(const utils::Json& data) {
    require_object(data);
    if (!utils::json_truthy(get(data, "live_session_id"))) throw LiveBackendPayloadError("end response missing live_session_id");
    EndLiveSessionResult result;
    result.ok = has(data, "ok") ? utils::json_truthy(get(data, "ok")) : true;
    result.live_session_id = json_to_text(get(data, "live_session_id"));
    result.status = text_or(get(data, "status"), QString());
    const utils::Json& server_time = get(data, "server_time_ms");
    // Falls back to ended_at_ms, then to 0: {"ended_at_ms": 1500} without a server time gives
    // 1500.
    result.server_time_ms = utils::json_truthy(server_time) ? json_to_integer(server_time)
                                                    : integer_or(get(data, "ended_at_ms"), 0);
    result.raw = data;
    return result;
}

}  // namespace tarvo::comm
