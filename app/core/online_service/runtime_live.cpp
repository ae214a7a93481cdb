// Live sessions: the record table, the durable start with its ownership
// proof and cancellation, display-state pushes and the end.
#include "app/core/online_service/runtime.h"

#include <QUuid>

#include <algorithm>
#include <filesystem>

#include "app/core/billing_contract.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/online_service/runtime_private.h"

namespace tarvo::core::online_service {

using comm::LiveBackendAuthError;
using comm::LiveBackendClient;
using comm::LiveBackendHTTPError;
using comm::StartLiveSessionResult;
using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::TokenStoreError;

namespace {

// In _live_start these names do double duty: a match ends the start, and the same text is written
// to the journal as the intent's state.
const std::set<std::string>& terminal_dispositions() {
    static const std::set<std::string> names = {"ended", "cancelled", "expired", "superseded"};
    return names;
}

// The unsigned char parameter matters because std::toupper is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string upper(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// A value that is not a string reads as empty text, so the state checks below treat a missing,
// null or numeric state as matching no known name.
std::string str(const Json& record, const char* key) {
    const Json v = payload_values::value(record, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

QString qstr(const Json& record, const char* key) { return utils::from_utf8(str(record, key)); }

// Text form of a value as the messages show it; an absent one reads "None".
std::string shown(const Json& value) {
    // Strings skip dump(), which would put quotes round them in the message.
    if (value.is_null()) return "None";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// A negative count reads as zero, so it can neither block a retire nor lower the total in
// stability_snapshot.
int counter(const LiveRecord& record) { return std::max(0, record.active_pushes); }

// One answer serves both an unknown handle and a record that is already closing, so a caller
// cannot tell the two apart.
[[noreturn]] void raise_unavailable() {
    throw LiveBackendAuthError(401, QStringLiteral("Online live session is unavailable."),
                               Json{{"code", "INVALID_CONTROLLER_TOKEN"}});
}

// The server's machine-readable code of an error that crossed a backend.
std::optional<QString> error_code(const std::exception_ptr& error) {
    // An exception_ptr gives no access to its object, so the error is thrown again here just to be
    // caught by type. Errors outside the two families yield no code.
    try {
        std::rethrow_exception(error);
    } catch (const LiveBackendHTTPError& e) {
        return e.code();
    } catch (const BackendError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> error_payload(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LiveBackendHTTPError& e) {
        return e.payload();
    } catch (const BackendError& e) {
        return e.payload();
    } catch (...) {
        return std::nullopt;
    }
}

// The same error with `key` set in its payload: the refusal annotation
// travels with the error to the console.
template <typename E>
bool rethrow_live_with(const std::exception_ptr& error, const Json& payload) {
    // Returns false when the error is not an E, so the caller can try the next type. When it is,
    // the function leaves by throwing the rebuilt error: the catch (...) below belongs to the same
    // try and does not see what a sibling handler throws.
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        // The handler also catches classes derived from E. Rebuilding one of those as a plain E
        // would lose its real type, so only an exact match goes on.
        if (typeid(e) != typeid(E)) return false;
        throw E(e.status_code(), e.message(), payload);
    } catch (...) {
        return false;
    }
}

// Same scheme as rethrow_live_with, for the errors whose constructor also takes the code and the
// cause; both are carried over so that only the payload changes.
template <typename E>
bool rethrow_backend_with(const std::exception_ptr& error, const Json& payload) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        if (typeid(e) != typeid(E)) return false;
        throw E(e.status_code(), e.code(), e.message(), payload, e.cause());
    } catch (...) {
        return false;
    }
}

// The first exact type match throws and ends the sequence; the false results need no check. An
// error of a type not listed here reaches the last line and goes on unchanged, without the new
// payload.
[[noreturn]] void rethrow_with_payload(const std::exception_ptr& error, const Json& payload) {
    rethrow_live_with<comm::LiveBackendAuthError>(error, payload);
    rethrow_live_with<comm::LiveBackendPermissionError>(error, payload);
    rethrow_live_with<comm::LiveBackendConflictError>(error, payload);
    rethrow_live_with<comm::LiveBackendGoneError>(error, payload);
    rethrow_live_with<comm::LiveBackendRateLimitError>(error, payload);
    rethrow_live_with<comm::LiveBackendHTTPError>(error, payload);
    rethrow_backend_with<AuthRequiredError>(error, payload);
    rethrow_backend_with<BackendError>(error, payload);
    std::rethrow_exception(error);
}

}  // namespace

// ---- live records ----

void OnlineServiceRuntime::_install_live_record(const QString& handle, LiveRecordPtr record) {
    // Retires the records already in the table and adds the new one under a single lock. Idle
    // records are erased now, while one with a push in flight is only marked and stays until that
    // push finishes. With one idle and one busy record, the table afterwards holds the busy one,
    // closing, and the new one.
    std::vector<LiveRecordPtr> to_close;
    {
        std::lock_guard guard(_lock);
        // The walk goes over a copy because the loop erases from _live_sessions, which would
        // invalidate its iterators. The copied pointers still refer to the same records, so
        // setting closing takes effect in the table.
        const auto entries = _live_sessions;
        for (const auto& entry : entries) {
            const QString& old_handle = entry.first;
            const LiveRecordPtr& old = entry.second;
            old->closing = true;
            if (counter(*old) != 0) continue;
            auto it = std::find_if(_live_sessions.begin(), _live_sessions.end(),
                                   [&h = old_handle](const auto& e) { return e.first == h; });
            if (it == _live_sessions.end()) continue;
            to_close.push_back(it->second);
            _live_sessions.erase(it);
        }
        auto same = std::find_if(_live_sessions.begin(), _live_sessions.end(),
                                 [&](const auto& e) { return e.first == handle; });
        if (same != _live_sessions.end())
            same->second = std::move(record);
        else
            _live_sessions.emplace_back(handle, std::move(record));
    }
    // Clients are closed after the lock is released, so a slow close does not hold up pushes,
    // lookups or snapshots that need the table.
    for (const auto& old : to_close) _close_push_client(old);
}

// A null or otherwise falsy handle becomes empty text and goes through the same search. Closing
// records are skipped even though they may still be in the table, which stops new pushes on a
// retired session while the old ones run out.
LiveRecordPtr OnlineServiceRuntime::_live_record(const Json& session_handle) {
    const QString handle = utils::json_truthy(session_handle) ? utils::identifier_text(session_handle) : QString();
    LiveRecordPtr found;
    {
        std::lock_guard guard(_lock);
        for (const auto& [h, record] : _live_sessions)
            if (h == handle && !record->closing) found = record;
    }
    if (!found) raise_unavailable();
    return found;
}

// Safe to repeat in the sense that an unknown handle changes nothing. A busy record is only marked
// closing here; the last push to finish then erases it and closes its client.
void OnlineServiceRuntime::_drop_live_handle(const QString& handle) {
    LiveRecordPtr to_close;
    {
        std::lock_guard guard(_lock);
        auto it = std::find_if(_live_sessions.begin(), _live_sessions.end(),
                               [&](const auto& e) { return e.first == handle; });
        if (it != _live_sessions.end()) {
            it->second->closing = true;
            if (counter(*it->second) == 0) {
                to_close = it->second;
                _live_sessions.erase(it);
            }
        }
    }
    // The pointer is still null when the handle was not found or a push is in flight, and
    // _close_push_client returns at once for null.
    _close_push_client(to_close);
}

// Errors from close() are swallowed because this runs inside catch blocks, by way of
// _drop_live_handle and the push's finish step. An exception escaping from here would replace the
// error being reported there.
void OnlineServiceRuntime::_close_push_client(const LiveRecordPtr& record) {
    if (!record) return;
    try {
        if (record->push_client) record->push_client->close();
    } catch (...) {
    }
}

// Includes records that are closing but still wait for a push, so a handle from this list can
// still be refused by _live_record.
std::vector<QString> OnlineServiceRuntime::_live_handles() {
    std::lock_guard guard(_lock);
    std::vector<QString> handles;
    for (const auto& entry : _live_sessions) handles.push_back(entry.first);
    return handles;
}

// Counts are taken under one lock, so current and retired always add up to live_records. Three
// records, one of them closing with two pushes in flight, give 3 live, 2 current, 1 retired and 2
// active pushes.
Json OnlineServiceRuntime::stability_snapshot() {
    std::vector<LiveRecordPtr> records;
    int current = 0, retired = 0, pushes = 0;
    {
        std::lock_guard guard(_lock);
        for (const auto& entry : _live_sessions) records.push_back(entry.second);
        for (const auto& r : records) {
            (r->closing ? retired : current) += 1;
            pushes += counter(*r);
        }
    }
    return Json{{"live_records", static_cast<int>(records.size())},
                {"current_live_records", current},
                {"retired_live_records", retired},
                {"active_pushes", pushes}};
}

// ---- display-state push ----

Json OnlineServiceRuntime::op_live_push(const Json& payload) {
    // Sends one display state through the record's own client. The lock is held only for the
    // bookkeeping before and after, not during the network call, so pushes can overlap and the
    // count has to track them.
    const QString handle = payload_values::text(payload, "session_handle");
    const LiveRecordPtr record = _live_record(Json(utils::to_utf8(handle)));
    {
        std::lock_guard guard(_lock);
        // From here until finish runs, a retire that sees this count only marks the record and
        // leaves its client open.
        record->active_pushes = counter(*record) + 1;
    }
    // Whichever of the push and a retire brings a retired record to no
    // push in flight removes it and closes its client; never both.
    auto finish = [&] {
        LiveRecordPtr to_close;
        {
            std::lock_guard guard(_lock);
            // With two pushes in flight on a dropped handle, the first to finish brings the count
            // from 2 to 1 and leaves the record alone; the second brings it to 0, erases it and
            // closes the client.
            record->active_pushes = std::max(0, counter(*record) - 1);
            if (record->closing && record->active_pushes == 0) {
                auto it = std::find_if(_live_sessions.begin(), _live_sessions.end(),
                                       [&](const auto& e) { return e.first == handle; });
                if (it != _live_sessions.end()) {
                    to_close = it->second;
                    _live_sessions.erase(it);
                }
            }
        }
        _close_push_client(to_close);
    };
    Json reply;
    try {
        LiveBackendClient::PushArgs args;
        // The session id and controller token come from the stored record, so the caller needs to
        // hold only the handle.
        args.live_session_id = record->result.live_session_id;
        args.controller_token = record->result.controller_token;
        const Json revision = payload_values::value(payload, "revision");
        // A missing, null or zero revision is sent as 0 without going through the integer
        // conversion; cue_index below follows the same rule.
        args.revision = utils::json_truthy(revision) ? comm::json_to_integer(revision) : 0;
        args.cue_id = payload_values::text(payload, "cue_id");
        const Json cue_index = payload_values::value(payload, "cue_index");
        args.cue_index = utils::json_truthy(cue_index) ? comm::json_to_integer(cue_index) : 0;
        const Json texts = payload_values::value(payload, "display_texts");
        args.display_texts = utils::json_truthy(texts) ? texts : Json::object();
        const Json materialized = payload_values::value(payload, "materialized_state");
        // Tested for null rather than truthiness, unlike the fields above: an empty object, or an
        // empty text_color, is passed on as a given value, and only null leaves the field unset.
        if (!materialized.is_null()) args.materialized_state = materialized;
        const Json color = payload_values::value(payload, "text_color");
        if (!color.is_null()) args.text_color = utils::identifier_text(color);
        const auto result = record->push_client->push_display_state(args);
        reply = Json{{"ok", result.ok},
                     {"accepted_revision", result.accepted_revision},
                     {"duplicate", result.duplicate},
                     {"server_time_ms", result.server_time_ms},
                     {"raw", result.raw}};
    } catch (...) {
        // The count must come down on failure too. Otherwise it would never reach zero again and a
        // retired record would stay in the table with its client open.
        finish();
        throw;
    }
    finish();
    return reply;
}

// ---- live end ----

void OnlineServiceRuntime::_validate_end_receipt(const Json& result, const QString& session_id) {
    // Accepts a receipt only if it names this session and protocol and says exactly one of two
    // things: completed true with cleanup_pending false, or the reverse. Two equal flags
    // contradict each other, and a missing one is not a boolean, so both cases are reported as an
    // unknown outcome.
    const Json completed = payload_values::value(result, "completed");
    const Json pending = payload_values::value(result, "cleanup_pending");
    const bool valid = payload_values::value(result, "end_protocol") == Json(END_PROTOCOL) &&
                       payload_values::value(result, "accepted") == Json(true) &&
                       payload_values::value(result, "live_session_id") == Json(utils::to_utf8(session_id)) &&
                       completed.is_boolean() && pending.is_boolean() && completed != pending;
    if (!valid) throw ApiError("Remote end outcome remains unknown");
}

Json OnlineServiceRuntime::op_live_end(const Json& payload) {
    // Ends the session remotely and retires the handle whatever the server answers. If the journal
    // write below fails, the error leaves before the try block: nothing has been sent and the
    // handle stays in use.
    const QString handle = payload_values::text(payload, "session_handle");
    const LiveRecordPtr record = _live_record(Json(utils::to_utf8(handle)));
    const QString session_id = record->result.live_session_id;
    const LiveStartIntents journal(config);
    // Stopped before anything leaves the worker: a crash from here on is
    // finished by the start cancellation at the next bootstrap.
    journal.update(record->intent_id, {.state = QStringLiteral("stopped"), .live_session_id = session_id});
    Json receipt;
    try {
        // Uses a separate client with the end timeout, so the record's push client keeps serving
        // pushes already in flight.
        LiveBackendClient end_client(record->base_url, nullptr, END_TIMEOUT, false);
        QString reason = payload_values::text(payload, "reason");
        if (reason.isEmpty()) reason = QStringLiteral("operator_ended");
        receipt = end_client.end_session_v2(session_id, record->result.controller_token, reason);
        _validate_end_receipt(receipt, session_id);
        // Only a completed end closes the intent. With cleanup still pending, the journal stays at
        // stopped, which leaves the intent open for op_live_start_cancel.
        if (receipt["completed"] == Json(true))
            journal.update(record->intent_id, {.state = QStringLiteral("ended"), .cleanup_completed = 1});
    } catch (...) {
        // After a failed end the handle is gone as well, so a second op_live_end with it gets the
        // unavailable error. What remains to finish the job is the stopped entry in the journal.
        _drop_live_handle(handle);
        throw;
    }
    _drop_live_handle(handle);
    return receipt;
}

// ---- ownership and start cancellation ----

void OnlineServiceRuntime::_assert_start_owner(const Json& intent) {
    // The intent must belong to the configured API origin, the loaded profile and the current
    // token all at once. An intent owned by user 7 is refused if the profile says 7 but the token
    // says 8. The error code set here is the one _live_start looks for when deciding whether to
    // clear the login.
    const Json profile_user = profile && profile->is_object() ? payload_values::value(*profile, "user_id") : Json();
    const std::string profile_owner = utils::json_truthy(profile_user) ? utils::to_utf8(utils::identifier_text(profile_user)) : "";
    const std::string token_owner = token && token->user_id ? utils::to_utf8(*token->user_id) : "";
    const std::string configured = utils::to_utf8(normalized_origin(config.api_base_url));
    const std::string owner = str(intent, "owner_id");
    if (str(intent, "api_origin") != configured || owner != profile_owner || owner != token_owner)
        throw AuthRequiredError(401, QStringLiteral("LIVE_START_OWNER_REQUIRED"),
                                QStringLiteral("Original start host must authenticate to recover this intent"));
}

// Stops a start using only the journal and the signed-in account, with no need for a live record
// or its controller token, so it also works once the table has been lost to a restart.
Json OnlineServiceRuntime::op_live_start_cancel(const Json& payload) {
    const LiveStartIntents journal(config);
    const auto intent = journal.get(payload_values::text(payload, "intent_id"));
    if (!intent) throw ApiError("Unknown local start intent");
    _assert_start_owner(*intent);
    _maybe_refresh_token();
    // Checked again because the refresh can change the token the first check looked at. The live
    // token requested next must be for the intent's owner.
    _assert_start_owner(*intent);
    const Json live_token = client->create_live_token(_get_device_id(), QStringList{QStringLiteral("live:control")});
    const QString bearer = payload_values::text(live_token, "access_token");
    if (bearer.isEmpty()) throw ApiError("live token response has no access_token");
    const QString intent_id = qstr(*intent, "intent_id");
    Json answer;
    {
        LiveBackendClient live(qstr(*intent, "live_origin"), nullptr, END_TIMEOUT, false);
        const QString session_id = qstr(*intent, "live_session_id");
        // A recorded session id means the start got as far as a session, which has to be ended and
        // must return a full end receipt. Without one, only the intent itself is cancelled.
        if (!session_id.isEmpty()) {
            answer = live.end_start_intent(*intent, bearer);
            _validate_end_receipt(answer, session_id);
        } else {
            // The returned capabilities are not used, but an error from this call stops the
            // cancellation before it is sent.
            live.start_capabilities(bearer);
            answer = live.cancel_start_intent(*intent, bearer);
        }
    }
    // Applies to both branches: an answer about another intent must not close this one in the
    // journal.
    if (payload_values::value(answer, "protocol") != Json(START_PROTOCOL) ||
        payload_values::value(answer, "intent_id") != Json(utils::to_utf8(intent_id)))
        throw ApiError("Cancellation returned a different intent");
    const Json pending = payload_values::value(answer, "cleanup_pending");
    if (!pending.is_boolean()) throw ApiError("Cancellation cleanup acknowledgement remains unknown");
    const Json disposition = payload_values::value(answer, "disposition");
    // The journal is closed only for a terminal disposition with nothing left to clean up. An
    // answer of cancelled with cleanup_pending true is returned to the caller, but the entry stays
    // as it is so the cancellation can be repeated.
    if (disposition.is_string() && terminal_dispositions().count(disposition.get<std::string>()) &&
        pending == Json(false))
        journal.update(intent_id, {.state = QStringLiteral("cancelled"), .cleanup_completed = 1});
    return answer;
}

// ---- health and the durable start ----

Json OnlineServiceRuntime::op_live_health(const Json& payload) {
    // Needs no login and no live record. The two probes run in order, and an error from the first
    // means the second is not asked and no partial reply is returned.
    LiveBackendClient health(payload_values::text(payload, "live_base_url"), nullptr, HEALTH_TIMEOUT, false);
    Json reply = Json::object();
    reply["healthz"] = health.healthz();
    reply["readyz"] = health.readyz();
    return reply;
}

// Progress lives out here so that the handler can still see which stage _live_start had reached
// when it threw. The annotation step either throws an enriched error itself or returns, in which
// case the original goes on.
Json OnlineServiceRuntime::op_live_start(const Json& payload) {
    StartProgress progress;
    progress.intent_id = payload_values::text(payload, "intent_id");
    try {
        return _live_start(payload, progress);
    } catch (...) {
        _annotate_start_refusal(progress);
        throw;
    }
}

// Must be called from inside a catch block, since it picks up the error with
// std::current_exception. It returns without effect unless the refusal is final and the journal
// shows a start that is still pending with no session.
void OnlineServiceRuntime::_annotate_start_refusal(StartProgress& progress) {
    const std::exception_ptr error = std::current_exception();
    const auto payload = error_payload(error);
    if (!payload || !payload->is_object()) return;
    const auto rejection = rejection_from_payload(*payload);
    // Only an explicit false counts as final. A rejection that leaves retryable unset does not
    // equal false and is not annotated.
    if (!rejection || rejection->retryable != std::optional<bool>(false)) return;
    std::optional<Json> record;
    try {
        record = LiveStartIntents(config).get(progress.intent_id);
    } catch (...) {
        // A journal that cannot be read must not hide the start error, so the caller is left to
        // rethrow the original.
        return;
    }
    if (!record || utils::json_truthy(payload_values::value(*record, "live_session_id")) || str(*record, "state") != "pending")
        return;
    Json annotated = *payload;
    const Json submitted = payload_values::value(*record, "submitted");
    // Once registration or recovery has begun, a refusal concerns the intent itself. Before that,
    // never_sent is claimed only if the journal has no submission mark and registration_marked is
    // 1: for example, a refusal of the live token on a first attempt.
    if (progress.stage == QLatin1String("intent"))
        annotated["intent_refusal"] = "intent_refused";
    else if (!utils::json_truthy(submitted) && payload_values::value(*record, "registration_marked") == Json(1))
        annotated["intent_refusal"] = "never_sent";
    else
        return;
    rethrow_with_payload(error, annotated);
}

Json OnlineServiceRuntime::_live_start(const Json& payload, StartProgress& progress) {
    // Works from the journal entry, not from the payload, so a repeated call continues the same
    // intent. The order is owner check, live token, capabilities, registration, recovery, journal
    // update and only then a local record; each step relies on what the one before it proved.
    const LiveStartIntents journal(config);
    auto found = journal.get(payload_values::text(payload, "intent_id"));
    if (!found) throw ApiError("A persisted original start intent is required");
    Json record = *found;
    const std::string intent_id = str(record, "intent_id");
    const QString qintent_id = utils::from_utf8(intent_id);
    _assert_start_owner(record);
    const std::string state = str(record, "state");
    // Active is let through as well as pending, so an intent whose session already runs can be
    // attached to again. Any other state is refused under its upper-case name; a stopped one first
    // has its cancellation carried out, and if that fails its error is the one the caller sees.
    if (state != "active" && state != "pending") {
        if (state == "stopped") op_live_start_cancel(Json{{"intent_id", intent_id}});
        throw LiveControlDispositionError(upper(state), intent_id);
    }

    Json live_token;
    try {
        _maybe_refresh_token();
        _assert_start_owner(record);
        // An absent scope and an empty list are kept apart: without an array the optional stays
        // unset, while [] passes an empty list.
        std::optional<QStringList> scope;
        const Json given = payload_values::value(payload, "scope");
        if (given.is_array()) {
            QStringList list;
            for (const Json& s : given) list << utils::identifier_text(s);
            scope = list;
        }
        live_token = client->create_live_token(_get_device_id(), scope);
    } catch (const AuthRequiredError& error) {
        // Only the owner check's own refusal leaves the saved login alone.
        if (error.code() != QStringLiteral("LIVE_START_OWNER_REQUIRED")) {
            try {
                // These two kinds of cleanup failure are only logged, so the login refusal itself
                // still reaches the caller through the throw below.
                _clear_auth();
            } catch (const TokenStoreError& cleanup) {
                qCWarning(lcOnlineRuntime).noquote()
                    << QStringLiteral("Expired live-start credentials still need cleanup: %1").arg(describe(cleanup));
            } catch (const std::filesystem::filesystem_error& cleanup) {
                qCWarning(lcOnlineRuntime).noquote()
                    << QStringLiteral("Expired live-start credentials still need cleanup: %1").arg(describe(cleanup));
            }
        }
        throw;
    }
    const QString bearer = payload_values::text(live_token, "access_token");
    if (bearer.isEmpty()) throw ApiError("live token response has no access_token");

    // The origin recorded with the intent is used, so a repeated start goes back to the server
    // that may already know it.
    const QString base_url = qstr(record, "live_origin");
    const Json parameters = payload_values::value(record, "parameters");
    const bool wants_a1 = payload_values::value(parameters, "display_state_mode") == Json(A1_DISPLAY_STATE_MODE);
    StartLiveSessionResult result;
    Json observation;
    {
        LiveBackendClient start(base_url, nullptr, START_TIMEOUT, false);
        const Json caps = start.start_capabilities(bearer);
        // Checked before registration, so a server without this protocol is never sent the intent
        // by this call.
        if (payload_values::value(caps, "controller_lifetime_protocol") != Json(CONTROLLER_LIFETIME_PROTOCOL))
            throw LiveControlDispositionError("UNSUPPORTED", intent_id);
        if (wants_a1) {
            const Json modes = payload_values::value(caps, "display_state_modes");
            const bool offered = modes.is_array() && std::find(modes.begin(), modes.end(), Json(A1_DISPLAY_STATE_MODE)) != modes.end();
            if (!offered) throw ApiError("A1 display state is unsupported; no legacy fallback");
        }
        record = journal.update(qintent_id, {.device_id = _get_device_id()});
        // The state is read again from the updated entry because a stop may have been written
        // while the token and capability requests were under way.
        if (str(record, "state") != "active" && str(record, "state") != "pending")
            throw ApiError("Start was stopped before submission");

        const Json submitted = payload_values::value(record, "submitted");
        // An intent already marked as submitted goes straight to recovery, as does one whose
        // parameters do not ask for this lifetime protocol.
        if (submitted != Json(INTENT_SUBMITTED) &&
            payload_values::value(payload_values::value(record, "parameters"), "controller_lifetime_protocol") ==
                Json(CONTROLLER_LIFETIME_PROTOCOL)) {
            // Marked before it is sent: a crash here resends, never forgets.
            if (!utils::json_truthy(submitted)) record = journal.update(qintent_id, {.submitted = INTENT_SUBMISSION_MARKED});
            // Set before the request so that a final refusal of the registration is reported as
            // intent_refused.
            progress.stage = QStringLiteral("intent");
            const Json registered = start.register_start_intent(record, bearer, _get_device_id());
            if (payload_values::value(registered, "protocol") != Json(START_PROTOCOL) ||
                payload_values::value(registered, "intent_id") != Json(intent_id))
                throw ApiError("Registration returned a different intent");
            // Written only after the reply has named this protocol and intent. A failure before
            // this point leaves the lower mark, and the next start registers again.
            journal.update(qintent_id, {.submitted = INTENT_SUBMITTED});
        }

        progress.stage = QStringLiteral("intent");
        Json outcome;
        try {
            // The session comes from this call, not from the registration reply, so a first start
            // and a repeated one take the same path from here on.
            outcome = start.recover_start_intent(qintent_id, bearer);
        } catch (...) {
            if (error_code(std::current_exception()) == QStringLiteral("CONTROLLER_POLICY_REQUIRED")) {
                // Recorded so that the next start of this intent is refused by the state check at
                // the top, without another request.
                journal.update(qintent_id, {.state = QStringLiteral("unsupported")});
                throw LiveControlDispositionError("UNSUPPORTED", intent_id);
            }
            throw;
        }
        if (payload_values::value(outcome, "protocol") != Json(START_PROTOCOL) ||
            payload_values::value(outcome, "intent_id") != Json(intent_id))
            throw ApiError("Start recovery returned a different intent");
        if (payload_values::value(outcome, "controller_lifetime_protocol") != Json(CONTROLLER_LIFETIME_PROTOCOL))
            throw ApiError("Start recovery did not prove controller lifetime policy");

        const Json disposition = payload_values::value(outcome, "disposition");
        // A disposition that is not a string becomes empty text and ends up in the recovery
        // pending error; null is shown there as None.
        const std::string disposition_text = disposition.is_string() ? disposition.get<std::string>() : "";
        if (disposition_text != "active") {
            if (terminal_dispositions().count(disposition_text)) {
                // The server states the outcome twice and both must agree: ended is accepted only
                // together with ENDED. A mismatch throws before the journal is touched.
                if (payload_values::value(outcome, "control_disposition") != Json(upper(disposition_text)))
                    throw ApiError("Inconsistent controller disposition");
                journal.update(qintent_id, {.state = utils::from_utf8(disposition_text)});
                std::vector<QString> same_intent;
                {
                    // Handles are collected first and dropped after the lock is released, because
                    // _drop_live_handle takes the same lock and erases from the table being walked
                    // here.
                    std::lock_guard guard(_lock);
                    for (const auto& [h, r] : _live_sessions)
                        if (r->intent_id == qintent_id) same_intent.push_back(h);
                }
                for (const QString& h : same_intent) _drop_live_handle(h);
                throw LiveControlDispositionError(upper(disposition_text), intent_id,
                                                  payload_values::value(outcome, "observation"),
                                                  payload_values::value(outcome, "end_reason"),
                                                  payload_values::value(outcome, "error"));
            }
            throw ApiError("Original start recovery pending: " + shown(disposition));
        }
        if (payload_values::value(outcome, "control_disposition") != Json("CURRENT"))
            throw ApiError("Original control authority remains unvalidated");
        const Json result_map = payload_values::value(outcome, "result");
        result = StartLiveSessionResult::from_mapping(utils::json_truthy(result_map) ? result_map : Json::object());
        observation = payload_values::value(outcome, "observation");

        if (wants_a1) {
            const Json display_config = payload_values::value(result.raw, "display_config");
            if (payload_values::value(display_config, "display_state_mode") != Json(A1_DISPLAY_STATE_MODE))
                throw ApiError("Recovered session did not enforce A1");
            // A next revision above 1 needs the producer_state kept in the journal, which is read
            // afresh here. With next_revision 1 the check is skipped; with 5 and no producer_state
            // the start fails before the intent becomes active.
            if (result.next_revision > 1) {
                const auto current = journal.get(qintent_id);
                if (!current || !utils::json_truthy(payload_values::value(*current, "producer_state")))
                    throw ApiError("Original producer presentation is unavailable; cannot publish");
            }
        }

        record = journal.update(qintent_id, {.state = QStringLiteral("active"), .live_session_id = result.live_session_id});
        // The update asks for active, but the state it returns decides. If a stop got in first,
        // the session just obtained is cancelled remotely and no local record is installed.
        if (str(record, "state") != "active") {
            start.cancel_start_intent(record, bearer);
            throw ApiError("Start was stopped while its result was in flight");
        }
    }

    // Id128 gives 32 hex digits without braces or hyphens. The handle is new for each successful
    // start, so attaching to the same intent again yields a different one and retires the old.
    const QString handle = QUuid::createUuid().toString(QUuid::Id128).toLower();
    auto live = std::make_shared<LiveRecord>();
    live->result = result;
    live->base_url = base_url;
    live->push_client = std::make_shared<LiveBackendClient>(base_url, nullptr, PUSH_TIMEOUT, false);
    live->intent_id = qintent_id;
    _install_live_record(handle, live);

    Json raw = Json::object();
    for (auto it = result.raw.begin(); it != result.raw.end(); ++it) {
        static const std::set<std::string> secret = {"refresh_token", "controller_token", "session_nonce", "access_token"};
        // Credentials are left out of the reply. The controller token stays in the live record,
        // where op_live_push and op_live_end read it.
        if (!secret.count(it.key())) raw[it.key()] = it.value();
    }
    // Set after the copy, so these values replace any the server sent under the same keys.
    raw["intent_id"] = intent_id;
    raw["control_observation"] = observation;
    raw["controller_lifetime_protocol"] = CONTROLLER_LIFETIME_PROTOCOL;
    return Json{{"session_handle", utils::to_utf8(handle)},
                {"live_session_id", utils::to_utf8(result.live_session_id)},
                {"entry_code", utils::to_utf8(result.entry_code)},
                {"status", utils::to_utf8(result.status)},
                {"session_type", utils::to_utf8(result.session_type)},
                {"ticket_claim_mode", utils::to_utf8(result.ticket_claim_mode)},
                {"next_revision", result.next_revision},
                {"available_languages", utils::to_json(result.available_languages)},
                {"snapshot_url", utils::to_utf8(result.snapshot_url)},
                {"ws_url", utils::to_utf8(result.ws_url)},
                {"server_time_ms", result.server_time_ms},
                {"raw", raw}};
}

}  // namespace tarvo::core::online_service
