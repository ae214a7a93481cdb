// Live session start (journaled before it crosses the process boundary),
// display pushes, end and health probe.
#include "app/comm/userbackend/api_client.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/core/user_session_private.h"

namespace tarvo::core {

using namespace user_session_detail;
using online_service::LiveStartIntents;
using utils::Json;

namespace {
// Starts, feeds and ends live sessions through the worker. A start first obtains a journal record,
// checks that it belongs to the current account and API origin, and only then submits the record's
// intent id; the answer is merged with the journaled parameters and producer state before the
// caller sees it. The producer state is saved separately and read back when a start answer
// arrives. Display pushes, ends and health probes are plain submissions, except that ends are
// counted while outstanding.
LiveStartIntents journal_of(const comm::userbackend::FrontendConfig& config) {
    return LiveStartIntents(config.token_store_path, config.api_base_url);
}

// Missing, empty and non-object values all become {}, so intents started without a snapshot or
// display config carry the same parameters.
Json mapping_or_empty(const std::optional<Json>& value) {
    return value && value->is_object() && !value->empty() ? *value : Json::object();
}
}  // namespace

// Returns the journal record at once, while the session itself arrives later through on_success.
// std::nullopt means nothing was submitted and on_error, if given, has already been called.
std::optional<Json> UserSession::start_live_session(LiveSessionHandler on_success, ErrorHandler on_error,
                                                    const LiveStartRequest& request) {
    if (!is_authenticated()) {
        if (on_error) on_error(_auth_required());
        return std::nullopt;
    }
    const Json parameters{
        {"current_script_snapshot", mapping_or_empty(request.current_script_snapshot)},
        {"mode", utils::to_utf8(request.mode)},
        {"session_type", utils::to_utf8(request.session_type)},
        {"ticket_claim_mode", utils::to_utf8(request.ticket_claim_mode)},
        {"display_config", mapping_or_empty(request.display_config)},
        {"replace_existing", request.replace_existing},
        {"display_state_mode", "materialized-full-state-v1"},
        {"controller_lifetime_protocol", "deliberate-takeover-v1"},
    };
    // A request that names an intent id resumes that recorded intent; without one, begin supplies
    // the record. On a resume the parameters built above are not used, since the journal keeps the
    // original ones.
    const Json given_id = request.intent ? member(*request.intent, "intent_id") : Json(nullptr);
    const bool resume = utils::json_truthy(given_id);
    std::optional<Json> record;
    try {
        const LiveStartIntents journal = journal_of(_config);
        const std::optional<UserProfile> profile = current_profile();
        const QString owner = profile ? profile->user_id : QString();
        // A refused intent must be retired before `begin` could pick it again.
        if (!resume && !_pending_retirements.empty()) _retry_pending_retirements(owner);
        if (!resume)
            record = journal.begin(owner, request.live_base_url, request.entry_code, parameters, !request.recovery_only);
        else
            record = journal.get(utils::identifier_text(given_id));
        // A recovery-only request must not turn into a fresh start, so a missing record gets its
        // own error, carrying the requested id or an empty string when none was given.
        if (!record && request.recovery_only)
            throw online_service::LiveControlDispositionError(
                "MISSING_CONTEXT", resume ? utils::to_utf8(utils::identifier_text(given_id)) : std::string());
        // Guards resumed intents above all: an id kept from an earlier account or another API
        // origin must not be started under the present one.
        if (!record || utils::json_optional_text(member(*record, "owner_id")).value_or(QString()) != owner ||
            utils::json_optional_text(member(*record, "api_origin")).value_or(QString()) != journal.api_origin())
            throw std::invalid_argument("Original start owner is no longer current");
    } catch (...) {
        if (on_error) on_error(std::current_exception());
        return std::nullopt;
    }
    // Captured before submitting, so the error path can tell whether the failure still concerns
    // the signed-in account.
    const AccountScope scope = account_scope();
    const Json kept = *record;
    const QString intent_id = utils::identifier_text(member(kept, "intent_id"));
    QPointer<UserSession> self(this);
    // Rebuilds the worker's answer into session info. Anything thrown on the way, including a
    // journal failure, is routed to on_error, so it does not escape into the code that delivers
    // answers.
    auto ok = [self, kept, intent_id, on_success, on_error](const Json& value) {
        if (!value.is_object()) {
            if (on_error) on_error(invalid_value(QStringLiteral("联机服务返回的 session 无效")));
            return;
        }
        try {
            if (!self) return;
            Json copy = value;
            const Json raw = member(value, "raw");
            // Ensures "raw" is an object before members are added to it; a missing or malformed
            // one is replaced by {}.
            copy["raw"] = raw.is_object() && !raw.empty() ? raw : Json::object();
            copy["raw"]["start_intent_parameters"] = member(kept, "parameters");
            // Read again instead of using the kept record, because save_live_producer_state may
            // have changed the producer state while the start was under way.
            const std::optional<Json> now = journal_of(self->_config).get(intent_id);
            if (!now) throw std::runtime_error("Unknown local start intent");
            copy["raw"]["producer_state"] = member(*now, "producer_state");
            copy["raw"]["intent_id"] = utils::to_utf8(intent_id);
            if (on_success) on_success(online_service::OnlineLiveSessionInfo::from_mapping(copy));
        } catch (...) {
            if (on_error) on_error(std::current_exception());
        }
    };
    auto err = [self, scope, on_error](std::exception_ptr error) {
        const auto* auth = error_as<comm::userbackend::AuthRequiredError>(error);
        // The owner check only says another account made the intent.
        const bool owner_refusal = auth && auth->code() == QStringLiteral("LIVE_START_OWNER_REQUIRED");
        // Decided before on_error runs. An owner refusal is excluded because it does not mean the
        // current sign-in is invalid, and a failure from an earlier scope must not affect the
        // present account.
        const bool auth_failed = auth && !owner_refusal && self && self->account_scope() == scope;
        if (on_error) on_error(error);
        // Checked a second time because on_error may have destroyed the session or changed the
        // account. The empty handler keeps the caller from being told of the same error twice.
        if (auth_failed && self && self->account_scope() == scope)
            self->_authenticated_error(error, [](std::exception_ptr) {});
    };
    // Only the intent id and the scope are sent; the start parameters stay in the journal record.
    _submit(QStringLiteral("live_start"), Json{{"intent_id", utils::to_utf8(intent_id)}, {"scope", Json::array({"live:control"})}},
            ok, err, LIVE_START_TIMEOUT);
    return record;
}

// Writes synchronously to the journal. A later start answer for the same intent returns this state
// in its raw data.
void UserSession::save_live_producer_state(const QString& intent_id, const QString& live_session_id,
                                           const Json& state) {
    journal_of(_config).save_producer(intent_id, live_session_id, state);
}

// Sends one display state, with its texts keyed by language. There is no local sign-in check or
// retry here; the caller supplies the revision and handles a failed push.
void UserSession::push_live_display_state(ResultHandler on_success, ErrorHandler on_error,
                                          const LiveDisplayPush& push) {
    Json texts = Json::object();
    for (const auto& [language, text] : push.display_texts) texts[utils::to_utf8(language)] = utils::to_utf8(text);
    const Json payload{
        {"session_handle", utils::to_utf8(push.session_handle)},
        {"revision", push.revision},
        {"cue_id", utils::to_utf8(push.cue_id)},
        {"cue_index", push.cue_index},
        {"display_texts", texts},
        {"materialized_state", push.materialized_state.value_or(Json(nullptr))},
        {"text_color", utils::to_json(push.text_color)},
    };
    _submit(QStringLiteral("live_push"), payload, std::move(on_success), std::move(on_error), LIVE_PUSH_TIMEOUT);
}

// Both outcomes lower the counter raised here, so a failed or timed-out end cannot hold up the
// exit for good.
void UserSession::end_live_session(ResultHandler on_success, ErrorHandler on_error, const QString& session_handle,
                                   const QString& reason) {
    // Counted until its answer (or failure) arrives: the exit waits for it.
    ++_live_ends_in_flight;
    QPointer<UserSession> self(this);
    // Shared by both handlers and run before the caller's own, so a handler that looks at the
    // counter no longer finds this end in it. The guarded pointer covers a session destroyed in
    // the meantime.
    auto settle = [self] {
        if (self) --self->_live_ends_in_flight;
    };
    _submit(
        QStringLiteral("live_end"),
        Json{{"session_handle", utils::to_utf8(session_handle)}, {"reason", utils::to_utf8(reason)}},
        [settle, ok = std::move(on_success)](const Json& value) {
            settle();
            if (ok) ok(value);
        },
        [settle, err = std::move(on_error)](std::exception_ptr error) {
            settle();
            if (err) err(error);
        },
        LIVE_END_TIMEOUT);
}

// Needs no sign-in, so a live backend can be probed before anyone has logged in.
void UserSession::live_health(const QString& live_base_url, ResultHandler on_success, ErrorHandler on_error) {
    _submit(QStringLiteral("live_health"), Json{{"live_base_url", utils::to_utf8(live_base_url)}},
            std::move(on_success), std::move(on_error));
}

}  // namespace tarvo::core
