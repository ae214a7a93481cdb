#pragma once
// Shared by the controller's source files only: the module logger and the
// small readers of the facade and of mappings.
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/core/billing_contract.h"
#include "app/i18n/i18n.h"
#include "app/models/models.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::live {

Q_DECLARE_LOGGING_CATEGORY(lcLiveSession)

namespace detail {

inline QString as_text(const QString& value) { return value; }
inline QString as_text(const std::string& value) { return utils::from_utf8(value); }
inline QString as_text(const char* value) { return QString::fromUtf8(value); }

// The entry of a mapping, or null when the value is no mapping or lacks it.
inline const utils::Json& entry(const utils::Json& mapping, const char* key) {
    static const utils::Json null_value;
    if (!mapping.is_object()) return null_value;
    const auto it = mapping.find(key);
    return it == mapping.end() ? null_value : *it;
}

// The entry when it is a mapping, else an empty mapping.
inline utils::Json mapping_entry(const utils::Json& mapping, const char* key) {
    const utils::Json& value = entry(mapping, key);
    return value.is_object() ? value : utils::Json::object();
}

// Readers of server answers (untrusted values; they never throw):
// the entry code (under "live_channel") and address (under "entry_token")
// of a channel answer;
std::pair<QString, QString> channel_entry(const utils::Json& payload);
// the server's revision in a stale-revision body: the first present value
// of "current_revision" at the top, under "details", "error" and
// "error"/"details", else the last one looked at;
utils::Json server_revision_value(const utils::Json& body);
// whether an end answer confirms the remote end ("completed", else "ok",
// exactly true).
bool end_confirmed(const std::optional<utils::Json>& answer);

// The cue the attached player shows (a SubtitlePlayer, or any object with a
// "current_cue" property); null without a player or cue.
models::CuePtr current_cue_of(QObject* player);

// Text form of a server value; absent, null, empty, zero and false give "".
QString text_form(const utils::Json& value);

// The end reason of a show whose live-minute quota is used up.
QString beta_quota_end_reason();
// coerce_end_reason of the quota lane, as text.
std::optional<QString> coerced_end_reason(const utils::Json& value);

// A translated text with placeholder values.
inline i18n::LocalizedText tr_values(const char* source, i18n::TextValues values) {
    return i18n::tr(QString::fromUtf8(source), values);
}

// Language code -> "text" of each entry of a materialized state's "states".
utils::Json texts_of_states(const utils::Json& state);

// The code, the body and the server rejection an error carries, whichever
// kind of error it is; none, null and none when it carries none.
std::optional<QString> error_code(const std::exception_ptr& error);
utils::Json error_payload(const std::exception_ptr& error);
std::optional<Rejection> error_rejection(const std::exception_ptr& error);

// The message of an error, and the name of its kind without namespaces.
QString error_message(const std::exception_ptr& error);
QString error_type_name(const std::exception_ptr& error);

}  // namespace detail
}  // namespace tarvo::core::live
