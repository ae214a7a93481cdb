/*
 * Turns a backend's JSON reply into a session description and compares two of them. The factory
 * first insists on the three identifying fields, then reads the others through small helpers that
 * fall back to a default when a value is absent. Values of an unexpected JSON type are converted
 * where that is possible, and an unusable number raises std::invalid_argument.
 */
#include "app/core/online_service/models.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/core/online_service/protocol.h"

namespace tarvo::core::online_service {

namespace {

// A value that json_truthy rejects counts as absent, so a fallback replaces it and a required
// field is reported missing. The pointer leads into `payload` and is valid only while that lives
// unchanged.
const utils::Json* present(const utils::Json& payload, const char* key) {
    auto it = payload.find(key);
    if (it == payload.end() || !utils::json_truthy(*it)) return nullptr;
    return &*it;
}

// Booleans are handled before identifier_text and give capitalised words, unlike JSON's own "true"
// and "false".
QString text_form(const utils::Json& value) {
    if (value.is_string()) return utils::from_utf8(value.get_ref<const std::string&>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return utils::identifier_text(value);
}

QString text_or(const utils::Json& payload, const char* key, const QString& fallback) {
    const utils::Json* v = present(payload, key);
    return v ? text_form(*v) : fallback;
}

// Fractions are cut towards zero: 7.9 gives 7 and -7.9 gives -7. Text must be a whole decimal
// number once trimmed, so " 42 " gives 42 while "4.5" throws.
qint64 integer_of(const utils::Json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) {
        // The JSON library keeps large positive integers as unsigned; one above
        // 9223372036854775807 would turn negative in the signed read below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw std::invalid_argument(std::string("integer out of range for ") + key);
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Casting NaN, an infinity or a double outside the 64-bit range is undefined. The limit
        // lies slightly under 2^63, about 9.22e18, so each value that passes can be cast.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw std::invalid_argument(std::string("cannot convert ") + key + " to an integer");
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 v = utils::from_utf8(value.get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    // Text that is not a number or overflows also ends here. The replace handler keeps invalid
    // UTF-8 from making dump throw a different exception type.
    throw std::invalid_argument(std::string("invalid integer for ") + key + ": " +
                                value.dump(-1, ' ', false, utils::Json::error_handler_t::replace));
}

// The fallback covers absent values only; a revision of "abc" throws instead of quietly becoming
// 1.
qint64 integer_or(const utils::Json& payload, const char* key, qint64 fallback) {
    const utils::Json* v = present(payload, key);
    return v ? integer_of(*v, key) : fallback;
}

}  // namespace

// Stores its arguments unchecked; the required fields are enforced only in from_mapping.
OnlineLiveSessionInfo::OnlineLiveSessionInfo(QString session_handle, QString live_session_id, QString entry_code,
                                             QString status, QString session_type, QString ticket_claim_mode,
                                             qint64 next_revision, QStringList available_languages,
                                             QString snapshot_url, QString ws_url, qint64 server_time_ms,
                                             utils::Json raw)
    : _session_handle(std::move(session_handle)),
      _live_session_id(std::move(live_session_id)),
      _entry_code(std::move(entry_code)),
      _status(std::move(status)),
      _session_type(std::move(session_type)),
      _ticket_claim_mode(std::move(ticket_claim_mode)),
      _next_revision(next_revision),
      _available_languages(std::move(available_languages)),
      _snapshot_url(std::move(snapshot_url)),
      _ws_url(std::move(ws_url)),
      _server_time_ms(server_time_ms),
      _raw(std::move(raw)) {}

OnlineLiveSessionInfo OnlineLiveSessionInfo::from_mapping(const utils::Json& payload) {
    // A reply that is not an object is treated as an empty one, so it fails below with all three
    // required fields named.
    const utils::Json source = payload.is_object() ? payload : utils::Json::object();
    QStringList missing;
    // Collects every missing name before throwing: a reply with just `entry_code` reports
    // "session_handle, live_session_id".
    for (const char* key : {"session_handle", "live_session_id", "entry_code"}) {
        if (!present(source, key)) missing << QString::fromLatin1(key);
    }
    if (!missing.isEmpty())
        throw std::invalid_argument("online live response missing fields: " +
                                    missing.join(QStringLiteral(", ")).toStdString());

    QStringList languages;
    if (const utils::Json* list = present(source, "available_languages")) {
        if (list->is_array()) {
            for (const auto& item : *list) languages << text_form(item);
        } else {
            // A single value stands for a list of one.
            languages << text_form(*list);
        }
    }
    // Takes only a nested "raw" object, not the whole reply; anything else there gives an empty
    // object.
    auto raw_it = source.find("raw");
    utils::Json raw = raw_it != source.end() && raw_it->is_object() ? *raw_it : utils::Json::object();

    // The direct lookups rely on the check above, because indexing a const JSON object with a
    // missing key is undefined.
    return OnlineLiveSessionInfo(text_form(source["session_handle"]), text_form(source["live_session_id"]),
                                 text_form(source["entry_code"]),
                                 text_or(source, "status", QStringLiteral("standby")),
                                 text_or(source, "session_type", QString()),
                                 text_or(source, "ticket_claim_mode", QStringLiteral("none")),
                                 integer_or(source, "next_revision", 1), languages,
                                 text_or(source, "snapshot_url", QString()), text_or(source, "ws_url", QString()),
                                 integer_or(source, "server_time_ms", 0), std::move(raw));
}

// The server time and the raw object count too, so two replies about one session taken at
// different times compare unequal.
bool operator==(const OnlineLiveSessionInfo& a, const OnlineLiveSessionInfo& b) {
    return a._session_handle == b._session_handle && a._live_session_id == b._live_session_id &&
           a._entry_code == b._entry_code && a._status == b._status && a._session_type == b._session_type &&
           a._ticket_claim_mode == b._ticket_claim_mode && a._next_revision == b._next_revision &&
           a._available_languages == b._available_languages && a._snapshot_url == b._snapshot_url &&
           a._ws_url == b._ws_url && a._server_time_ms == b._server_time_ms && utils::json_equal(a._raw, b._raw);
}

}  // namespace tarvo::core::online_service
