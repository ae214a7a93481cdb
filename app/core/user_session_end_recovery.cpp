// The console's side of the end of a start intent: local stop, durable
// retirement of refused starts, and the reconciliation that keeps asking
// the worker to cancel stopped intents until the live backend confirms.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

#include "app/core/online_service/live_start_intents.h"
#include "app/core/user_session.h"
#include "app/core/user_session_private.h"
#include "app/core/user_session_retirements.h"
#include "app/utils/atomic_file.h"

namespace tarvo::core {

using namespace user_session_detail;
using online_service::LiveStartIntents;
using online_service::StartIntentChange;
using utils::Json;

namespace {

// Keeps a stopped or refused start intent from being forgotten before it is settled. Stopping
// marks the journal record "stopped" and puts the intent in a watched set; reconciliation then
// resends the cancel until an answer or the journal shows a final disposition with no cleanup
// pending, which takes the intent out of the set. Refusal marks a record "rejected" instead, and
// if the journal cannot take that, the intent goes into a mapping of intent to owner, mirrored in
// a file beside the journal, for a later retry. Remote answers count only while the account scope
// that requested them is current.
LiveStartIntents journal_of(const comm::userbackend::FrontendConfig& config) {
    return LiveStartIntents(config.token_store_path, config.api_base_url);
}

// A member that is missing or not a string reads as empty text, so the state and owner comparisons
// below simply fail to match instead of throwing.
QString text_of(const Json& record, const char* key) {
    const Json value = member(record, key);
    return value.is_string() ? utils::from_utf8(value.get<std::string>()) : QString();
}

// States after which an intent can count as over remotely. "stopped" is absent because it records
// only the local decision, and the cancel must still be confirmed.
const std::set<std::string>& final_dispositions() {
    static const std::set<std::string> names = {"ended", "cancelled", "expired", "superseded"};
    return names;
}

// Both halves must be present and well typed. {"disposition": "ended", "cleanup_pending": false}
// is complete; the same disposition with cleanup_pending true, or without that member, is not, so
// the intent stays watched and is asked about again.
bool remote_end_complete(const Json& value) {
    if (!value.is_object()) return false;
    const Json disposition = member(value, "disposition");
    const Json pending = member(value, "cleanup_pending");
    return disposition.is_string() && final_dispositions().count(disposition.get<std::string>()) &&
           pending.is_boolean() && !pending.get<bool>();
}

}  // namespace

// Ends an intent locally first, then asks the worker to cancel it if cancel_remote is set. The
// journal is updated before anything is submitted, so a cancel that fails leaves a stopped record
// behind for reconcile_stopped_live_intents to pick up.
void UserSession::stop_live_start_intent(const Json& intent, bool cancel_remote) {
    const QString intent_id = utils::identifier_text(member(intent, "intent_id"));
    const LiveStartIntents journal = journal_of(_config);
    const std::optional<Json> record = journal.get(intent_id);
    // A retired intent is never stopped, watched or cancelled.
    if (record && text_of(*record, "state") == QLatin1String("rejected")) return;
    StartIntentChange change;
    change.state = QStringLiteral("stopped");
    journal.update(intent_id, change);
    // Watched even when no cancel is sent from here, so the reconciliation also follows an intent
    // that was stopped only locally.
    _end_recovery_watched.insert(intent_id);
    if (!cancel_remote) return;
    const AccountScope scope = account_scope();
    QPointer<UserSession> self(this);
    // Not marked in flight: a tick may send a second cancel meanwhile.
    _submit(
        QStringLiteral("live_start_cancel"), Json{{"intent_id", utils::to_utf8(intent_id)}},
        [self, intent_id, scope](const Json& answer) {
            if (self) self->_notify_remote_end(intent_id, scope, answer);
        },
        [](std::exception_ptr) {
            qCInfo(lcUserSession).noquote() << QStringLiteral("Original start cancellation remains pending");
        },
        LIVE_START_CANCEL_TIMEOUT);
}

// Returns true when the journal dealt with the refusal and false when it was only queued. A queued
// refusal is retried by start_live_session before it begins a new intent; neither outcome throws a
// journal error to the caller.
bool UserSession::reject_live_start_intent(const Json& intent) {
    const std::optional<UserProfile> profile = current_profile();
    const QString owner = profile ? profile->user_id : QString();
    const QString intent_id = utils::identifier_text(member(intent, "intent_id"));
    try {
        _retire_intent(intent_id);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcUserSession).noquote()
            << QStringLiteral("Could not record the refused start intent; retrying before the next start")
            << error.what();
    } catch (...) {
        qCCritical(lcUserSession).noquote()
            << QStringLiteral("Could not record the refused start intent; retrying before the next start");
    }
    // The owner is stored with the intent because the retry may run after another account has
    // signed in, and it must then leave this entry alone.
    _pending_retirements.set(intent_id, owner);
    _save_pending_retirements();
    return false;
}

// Rejects only a record that is still "pending" and has no live session. In the other cases it
// returns normally, which both callers take as settled: there is nothing left to retire, so the
// entry need not be kept.
void UserSession::_retire_intent(const QString& intent_id) {
    const LiveStartIntents journal = journal_of(_config);
    const std::optional<Json> record = journal.get(intent_id);
    if (!record || text_of(*record, "state") != QLatin1String("pending")) return;
    // An intent that already has a live session did start, so it must not be written off as
    // refused.
    if (utils::json_truthy(member(*record, "live_session_id"))) return;
    StartIntentChange change;
    change.state = QStringLiteral("rejected");
    // Set together with the state, marking the record as having no remote cleanup outstanding.
    change.cleanup_completed = 1;
    journal.update(intent_id, change);
}

// Lets a journal error escape on purpose: start_live_session catches it and refuses the new start,
// so no new intent is begun while an earlier refusal is unrecorded.
void UserSession::_retry_pending_retirements(const QString& owner_id) {
    // Iterates over a copy because the loop removes entries from the mapping.
    const std::vector<std::pair<QString, QString>> entries(_pending_retirements.begin(), _pending_retirements.end());
    for (const auto& [intent_id, owner] : entries) {
        if (owner != owner_id) continue;
        _retire_intent(intent_id);  // the first journal error ends the loop
        // Removed and saved one entry at a time. If the second of three retirements throws, the
        // first is already gone from memory and the file, and the other two remain for the next
        // attempt.
        _pending_retirements.remove(intent_id);
        _save_pending_retirements();
    }
}

QString UserSession::_pending_retirements_path() const {
    const QFileInfo journal(journal_of(_config).path());
    return journal.dir().filePath(QString::fromLatin1(PENDING_RETIREMENTS_FILE_NAME));
}

// A missing file is the normal empty case and is not logged, since saving an empty mapping deletes
// the file. An unreadable, oversized or unparsable file also gives an empty mapping, but with a
// warning.
utils::OrderedMap<QString, QString> UserSession::_load_pending_retirements() const {
    const QString path = _pending_retirements_path();
    QFile file(path);
    if (!file.exists()) return {};
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        // Checked before reading, so an oversized file is never loaded into memory; a file of
        // exactly the limit is accepted.
        if (file.size() > MAX_PENDING_RETIREMENTS_BYTES) throw std::runtime_error("file too large");
        const QByteArray bytes = file.readAll();
        return parse_pending_retirements(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception& error) {
        qCWarning(lcUserSession).noquote() << QStringLiteral("Pending start retirements are unreadable")
                                           << error.what();
        return {};
    }
}

void UserSession::_save_pending_retirements() {
    const QString path = _pending_retirements_path();
    try {
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error("could not create the journal folder");
        // Nothing pending is represented by no file at all, which the loader reads back as an
        // empty mapping.
        if (_pending_retirements.empty()) {
            if (QFile::exists(path) && !QFile::remove(path)) throw std::runtime_error("could not delete the file");
            return;
        }
        const utils::AtomicWriteResult written =
            utils::write_file_atomic(path.toStdString(), write_pending_retirements(_pending_retirements));
        if (!written) throw std::runtime_error(written.error);
    } catch (const std::exception& error) {
        // The mapping in memory still governs the starts of this run.
        qCWarning(lcUserSession).noquote() << QStringLiteral("Could not persist pending start retirements")
                                           << error.what();
    }
}

// The scope is the one captured when the request was made. After an account change the answer is
// dropped without a signal, and the intent stays watched.
void UserSession::_notify_remote_end(const QString& intent_id, const AccountScope& scope, const Json& value) {
    if (!(scope == account_scope())) return;
    const bool complete = remote_end_complete(value);
    emit remote_end_status_changed(intent_id, complete);
    if (complete) _end_recovery_watched.erase(intent_id);
}

// One reconciliation pass. It gathers stopped intents of the signed-in user plus watched ones that
// still lack confirmed cleanup, then submits a cancel for each that has none outstanding from an
// earlier pass. A journal error abandons the pass before any cancel is submitted.
void UserSession::reconcile_stopped_live_intents() {
    const std::optional<UserProfile> profile = current_profile();
    if (!is_authenticated() || !profile) return;
    const LiveStartIntents journal = journal_of(_config);
    const AccountScope scope = account_scope();
    std::vector<Json> work;
    try {
        work = journal.stopped(profile->user_id);
        // Copied because _notify_remote_end erases from the set while this loop runs.
        const std::set<QString> watched = _end_recovery_watched;
        for (const QString& intent_id : watched) {
            const std::optional<Json> record = journal.get(intent_id);
            if (!record || text_of(*record, "owner_id") != profile->user_id ||
                text_of(*record, "api_origin") != journal.api_origin())
                continue;
            const Json cleanup = member(*record, "cleanup_completed");
            // The journal already knows the cleanup is done, so the answer is built locally and no
            // request is sent. A state of "ended" becomes a complete end, which is announced and
            // unwatched.
            if (cleanup.is_number_integer() && cleanup.get<std::int64_t>() == 1) {
                _notify_remote_end(intent_id, scope,
                                   Json{{"disposition", member(*record, "state")}, {"cleanup_pending", false}});
            } else if (final_dispositions().count(utils::to_utf8(text_of(*record, "state")))) {
                // The state is final but cleanup is not confirmed, so the worker is asked again.
                work.push_back(*record);
            }
        }
    } catch (const std::exception& error) {
        qCInfo(lcUserSession).noquote() << QStringLiteral("Pending end journal is unavailable") << error.what();
        return;
    }
    QPointer<UserSession> self(this);
    for (const Json& record : work) {
        const QString intent_id = text_of(record, "intent_id");
        _end_recovery_watched.insert(intent_id);
        // Keeps passes from stacking cancels for one intent, and also absorbs a record that was
        // gathered twice in this pass.
        if (_end_recovery_inflight.count(intent_id)) continue;
        _end_recovery_inflight.insert(intent_id);
        _submit(
            QStringLiteral("live_start_cancel"), Json{{"intent_id", utils::to_utf8(intent_id)}},
            [self, intent_id, scope](const Json& answer) {
                if (!self) return;
                // Cleared before the answer is judged, so an incomplete or dropped answer still
                // lets the next pass ask again.
                self->_end_recovery_inflight.erase(intent_id);
                self->_notify_remote_end(intent_id, scope, answer);
            },
            [self, intent_id](std::exception_ptr) {
                if (self) self->_end_recovery_inflight.erase(intent_id);
            },
            LIVE_START_CANCEL_TIMEOUT);
    }
}

}  // namespace tarvo::core
