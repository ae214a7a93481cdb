#pragma once
// The billing contract between the console and the server: notices in up to
// three languages, the generic error object of a refused request, and the
// per-show metering attribution of a live start or recovery result.
//
// Pure parsing: no Qt objects, no network, no clock, no logging. Every reader
// takes any decoded JSON value (null stands for "nothing at all") and never
// throws; what is missing, unknown or malformed comes back as no value, an
// empty list or MODE_UNKNOWN, never as an admission or a refusal. The
// online-service worker carries the same module.
#include <QString>
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"

namespace tarvo::core {

// Language code -> text, as the server publishes its notices.
using LanguageTexts = utils::OrderedMap<QString, QString>;

inline constexpr const char* NOTICE_LANGUAGES[] = {"zh", "en", "fr"};
inline constexpr const char* NOTICE_LEVELS[] = {"info", "warning", "error"};
// Entries of a notices array that are examined; later ones are never read.
inline constexpr int MAX_NOTICES = 5;
// Longest server text kept, in code points.
inline constexpr int MAX_TEXT_LENGTH = 500;

inline constexpr const char* MODE_BETA_QUOTA = "beta_quota";
inline constexpr const char* MODE_SHADOW = "shadow";
inline constexpr const char* MODE_ENFORCED = "enforced";
inline constexpr const char* MODE_UNKNOWN = "unknown";
// Modes a server answer can carry and that can be confirmed ("unknown" is not one).
bool is_session_mode(const QString& mode);

inline constexpr const char* ACTION_NONE = "none";
inline constexpr const char* ACTION_UPDATE_CLIENT = "update_client";
inline constexpr const char* ACTION_SIGN_IN = "sign_in";
inline constexpr const char* ACTION_CONTACT_SUPPORT = "contact_support";
bool is_action(const QString& action);

// A server notice: a level from NOTICE_LEVELS and at least one cleaned text,
// keyed in the order zh, en, fr.
struct Notice {
    QString level;
    LanguageTexts text;
    bool operator==(const Notice& other) const = default;
};
using NoticeList = std::vector<Notice>;

// The server's error object of a refused request.
struct Rejection {
    std::optional<QString> code;     // exactly as sent, non-empty
    std::optional<QString> message;  // cleaned
    std::optional<bool> retryable;   // none: the server did not say
    std::optional<QString> action;   // one of the action values
    NoticeList notices;

    // The notices' text for `language`, else the message.
    std::optional<QString> display_text(const QString& language) const;
    bool operator==(const Rejection& other) const = default;
};

// Collapses white space to single spaces and keeps the first 500 code
// points; no value for a non-string or a blank text.
std::optional<QString> clean_text(const utils::Json& value);

// The first five elements of a notices array, malformed ones skipped.
NoticeList notices_from(const utils::Json& value);

// The non-empty text for `language`, else the "zh" text; none for no or an
// empty map, or when neither gives a non-empty text. Texts are returned as
// published (no cleaning).
std::optional<QString> localized(const LanguageTexts* texts, const QString& language);
// Every notice's text for `language` (or its Chinese text), joined by one space.
std::optional<QString> notices_text(const NoticeList& notices, const QString& language);
// "error", else "warning", else "info" (also for no notices).
QString notices_level(const NoticeList& notices);

// A rejection for every JSON object, none for anything else.
std::optional<Rejection> rejection_from_error(const utils::Json& error);

// Errors that crossed a service boundary carry the server's answer as a
// payload: the billing, live backend and account backend HTTP errors, and
// any error type with this interface. Any other type has none.
class ErrorWithPayload {
public:
    virtual ~ErrorWithPayload() = default;
    virtual const utils::Json& payload() const = 0;
};
// The payload an error carries, or null when its type has none.
const utils::Json* error_payload(const std::exception& error);
// The rejection of the error object under the payload's "error" member.
std::optional<Rejection> rejection_from_payload(const utils::Json& payload);
std::optional<Rejection> rejection_from_exception(const std::exception& error);
std::optional<Rejection> rejection_from_exception(const std::exception_ptr& error);

// The attribution carried by one live start or recovery result: none when
// the result has no "billing" member (a legacy backend: beta quota), a
// member of the session modes, or MODE_UNKNOWN.
std::optional<QString> session_billing_mode(const utils::Json& raw, const QString& live_session_id);

// The account that wallet reads and attributions belong to: the account
// backend address and the user id. Compared by value.
using AttributionOwner = std::pair<QString, QString>;

// The first valid attribution per account and show; entries are only added.
class SessionAttribution {
public:
    // The mode the show runs under now; records the first valid one.
    QString confirm(const AttributionOwner& owner, const QString& live_session_id, const utils::Json& raw);
    // The confirmed mode, without parsing anything.
    std::optional<QString> mode(const AttributionOwner& owner, const QString& live_session_id) const;

private:
    std::map<std::pair<AttributionOwner, QString>, QString> _confirmed;
};

}  // namespace tarvo::core
