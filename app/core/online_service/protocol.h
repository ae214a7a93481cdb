#pragma once
// The envelopes that cross between the console and the online-service
// worker, the closed list of actions, the limits every command payload is
// checked against, and the credential redaction applied to everything the
// worker sends back. Free of Qt Gui; both programs use it.
//
// Plain values are JSON values (`utils::Json`); a byte string is a JSON
// binary value. Every operation here is reentrant and keeps no state.
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>

#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

using Json = utils::Json;
using ActionSet = std::set<std::string>;

inline constexpr int PROTOCOL_VERSION = 1;
// Largest compact-JSON size of a command payload (bytes); more is refused.
inline constexpr std::size_t MAX_COMMAND_PAYLOAD_BYTES = 4194304;
inline constexpr std::size_t MAX_DISPLAY_PAYLOAD_BYTES = 524288;
// The payload mapping itself is depth 1.
inline constexpr int MAX_NESTING_DEPTH = 24;
// Items of all mappings and lists of one payload together.
inline constexpr std::size_t MAX_CONTAINER_ITEMS = 100000;
// Longest text value or key, in code points.
inline constexpr std::size_t MAX_TEXT_LENGTH = 1048576;
inline constexpr std::size_t MAX_DISPLAY_LANGUAGES = 32;
inline constexpr std::size_t MAX_DISPLAY_TEXT_LENGTH = 65536;
inline constexpr std::size_t MAX_DISPLAY_LANGUAGE_KEY_LENGTH = 64;

inline constexpr const char* CAPTURE_UPLOAD_ACTION = "capture_upload_tick";
inline constexpr const char* CAPTURE_LANE_NAME = "online-capture";
inline constexpr int CAPTURE_MAILBOX_CAPACITY = 1;

// The wallet's actions; the checkout hand-off is the one single-flight action.
inline constexpr const char* HANDOFF_ACTION = "billing_checkout_handoff";
inline constexpr const char* QUOTA_LANE_NAME = "online-quota";
inline constexpr int QUOTA_MAILBOX_CAPACITY = 1;

const ActionSet& CONTROL_ACTIONS();
const ActionSet& DISPLAY_ACTIONS();
const ActionSet& QUOTA_ACTIONS();
const ActionSet& BILLING_READ_ACTIONS();
const ActionSet& BILLING_ACTIONS();
const ActionSet& CAPTURE_ACTIONS();
const ActionSet& IMMEDIATE_ACTIONS();
const ActionSet& ALLOWED_ACTIONS();

// The one error kind of the payload check; `what()` is the reason.
class PayloadRejected : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The value's text form with bearer credentials and token-shaped strings
// replaced. Text is taken as it is; other values by their compact JSON.
std::string redact_text(const Json& value);
std::string redact_text(const std::string& text);

// A copy of `value` that carries no credential: values stored under a secret
// key become "<redacted>" (null and empty text stay), texts are redacted,
// byte strings become their redacted text. Never fails.
Json sanitize_value(const Json& value, const Json& key = Json(""));

// True when a value stored under `key` is a credential.
bool _is_secret_key(const Json& key);

// A copy of the payload's top-level items once every size and shape rule
// holds; otherwise throws PayloadRejected with the reason.
Json validate_command_payload(const std::string& action, const Json& payload);

// The builders. `command_envelope` fails exactly as the payload check does.
Json command_envelope(const std::string& operation_id, long long generation, const std::string& action,
                      const Json& payload, double deadline);
Json result_envelope(const std::string& operation_id, long long generation, const std::string& action,
                     const Json& payload);
Json error_envelope(const std::string& operation_id, long long generation, const std::string& action,
                    const Json& error);
Json event_envelope(long long generation, const std::string& event, const Json& payload = Json());
Json shutdown_envelope(long long generation);

// The text form of an envelope field: text unchanged, a number as its decimal
// text, missing or false-like values as the empty text.
std::string field_text(const Json& mapping, const char* key);
// `generation` when it is a positive JSON integer; anything else (missing,
// a boolean, a fraction, text, zero or less) gives -1.
long long envelope_generation(const Json& envelope);

}  // namespace tarvo::core::online_service
