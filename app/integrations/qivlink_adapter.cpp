/*
 * Turns player cue changes into published envelopes and answers a remote go-to-line request by
 * moving that same player. A cue change refreshes the runtime's loaded project, builds a line
 * reference checked against the open document, publishes it, and then publishes the anchors at the
 * line left and the line entered. A goto request is validated and compared with a locally built
 * reference before the jump; its correlation waits in a shared field, which the cue-change path
 * consumes while the jump is still running. Handlers are registered on construction, and start()
 * supplies the default sink only once the runtime has started.
 */
#include "app/integrations/qivlink_adapter.h"

#include <QLoggingCategory>
#include <algorithm>

#include "app/core/player.h"
#include "app/models/script_contract.h"
#include "app/utils/character_manager.h"
#include "app/version/version.h"

Q_LOGGING_CATEGORY(lcQivLink, "app.integrations.qivlink_adapter")

namespace tarvo::integrations::qivlink {

using models::CueList;
using models::CuePtr;
using models::SubtitleDocument;
using utils::to_json;
using vexlink::SchemaError;

namespace {

// Line ids are compared as text throughout, so cue 12 matches "12" but not "012".
QString id_text(const models::Cue& cue) { return QString::number(cue.id); }

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Entries overwrite keys already in the target, and a value that is not an object leaves the
// target unchanged.
void merge_into(Json& target, const Json& entries) {
    if (!entries.is_object()) return;
    for (auto it = entries.begin(); it != entries.end(); ++it) target[it.key()] = it.value();
}

}  // namespace

LinkPlayer link_player(core::SubtitlePlayer* player) {
    LinkPlayer link;
    // A null list becomes nullopt, which lets _cues() fall back to script_data; an empty list is
    // returned as it is and causes no fallback.
    link.cues = [player]() -> std::optional<CueList> {
        if (!player->cues) return std::nullopt;
        return *player->cues;
    };
    link.current_cue = [player] { return player->current_cue(); };
    link.connect_cue_changed = [player](std::function<void(CuePtr)> slot) {
        // Direct: a jump made from the command handler publishes its line
        // change before the handler returns.
        return QObject::connect(player, &core::SubtitlePlayer::cueChanged, player, std::move(slot),
                                Qt::DirectConnection);
    };
    // QObject::disconnect returns false for a connection that is already gone, for example because
    // the player was destroyed. The throw reports this, and detach() logs it and carries on.
    link.disconnect_cue_changed = [](const QMetaObject::Connection& connection) {
        if (!QObject::disconnect(connection)) throw std::runtime_error("cueChanged was not connected");
    };
    link.switch_to_cue = [player](const CuePtr& cue, const QString& reason) { player->switch_to_cue(cue, reason); };
    link.go = [player](int index, const QString& reason) { player->go(index, reason); };
    return link;
}

std::unique_ptr<VexLinkRuntime> create_qivlink_runtime(const std::optional<QString>& app_version,
                                                      const QStringList& trusted_source_instance_ids) {
    vexlink::RuntimeConfig config;
    config.app = QString::fromLatin1(APP_ID);
    config.app_version = app_version && !app_version->isEmpty() ? *app_version : version::get_app_version();
    config.capabilities = {
        {QStringLiteral("publish"),
         {QString::fromLatin1(SCRIPT_CAPABILITY), QString::fromLatin1(SCRIPT_ANCHOR_CAPABILITY)}},
        {QStringLiteral("command"), {QString::fromLatin1(SUBTITLE_GOTO_CAPABILITY)}},
        {QStringLiteral("query"), {QString::fromLatin1(SCRIPT_CAPABILITY)}},
    };
    config.trusted_source_instance_ids = trusted_source_instance_ids;
    return vexlink::make_runtime(config);
}

PelsaVexLinkAdapter::PelsaVexLinkAdapter(LinkPlayer player_in, AdapterOptions options)
    : player(std::move(player_in)), script_data(options.script_data) {
    // The runtime must be in place before the registrations below. Both registered callbacks
    // capture this, so the adapter has to stay at one address, which the deleted copy operations
    // ensure.
    runtime = options.runtime ? std::move(options.runtime) : create_qivlink_runtime();
    event_sink = std::move(options.event_sink);
    runtime->register_command(QString::fromLatin1(SUBTITLE_GOTO_CAPABILITY),
                              [this](const Envelope& envelope) { return handle_goto_line(envelope); });
    runtime->register_snapshot(QString::fromLatin1(SCRIPT_CAPABILITY), [this] { return build_script_snapshot_payload(); });
    // The project is handed over without an announcement, and before attaching, so the runtime
    // knows it by the time a cue change can arrive.
    refresh_loaded_project(false);
    if (options.auto_attach) attach();
}

PelsaVexLinkAdapter::~PelsaVexLinkAdapter() {
    // The player may outlive the adapter: its signal must not reach a
    // destroyed adapter.
    detach();
}

// ---- lifecycle ----

void PelsaVexLinkAdapter::attach() {
    // A second connection would publish each line change twice, so repeated calls do nothing.
    if (_attached) return;
    if (!player.connect_cue_changed) throw AttributeError("player must expose cueChanged.connect");
    _connection = player.connect_cue_changed([this](CuePtr cue) { on_cue_changed(cue); });
    _attached = true;
}

void PelsaVexLinkAdapter::detach() {
    if (!_attached) return;
    // A failed disconnect is only logged, so the state below is still reset and a later attach()
    // can connect again.
    if (player.disconnect_cue_changed) {
        try {
            player.disconnect_cue_changed(_connection);
        } catch (const std::exception& error) {
            qCDebug(lcQivLink).noquote() << QStringLiteral("VexLink cueChanged disconnect ignored") << error_text(error);
        }
    }
    _connection = {};
    _attached = false;
}

QString PelsaVexLinkAdapter::start() {
    // The script may have been opened or replaced since construction, so the project is refreshed
    // before the runtime starts.
    refresh_loaded_project(false);
    QString endpoint = runtime->start();
    // A sink given by the caller is kept. The default is installed only after runtime->start() has
    // returned, so a start that throws leaves the sink empty.
    if (!event_sink) event_sink = [this](const Envelope& envelope) { _send_over_runtime(envelope); };
    return endpoint;
}

// Only the runtime stops here. The player connection and the sink stay in place, so cue changes
// still reach on_cue_changed() until detach().
void PelsaVexLinkAdapter::stop() { runtime->stop(); }

void PelsaVexLinkAdapter::_send_over_runtime(const Envelope& envelope) { runtime->send_envelope(envelope); }

// ---- published events ----

std::optional<Envelope> PelsaVexLinkAdapter::on_cue_changed(const CuePtr& cue) {
    // The project is refreshed first, so that a script swapped since the last cue is known to the
    // runtime before a line from it is published.
    refresh_loaded_project(true);
    Json line_ref;
    // A cue that cannot be referenced is recorded and not published, and _last_line_id keeps its
    // value. If 4 was published, 5 fails and 6 succeeds, the edges published are "after" 4 and
    // "before" 6.
    try {
        line_ref = build_line_ref(cue);
    } catch (const std::exception& error) {
        _record_line_ref_incomplete(cue, error_text(error));
        return std::nullopt;
    }
    Json payload = Json::object();
    payload["line_ref"] = line_ref;
    // The correlation is used once: resetting it keeps the operator's next line change from being
    // attributed to an earlier command.
    if (_pending_command_correlation) {
        merge_into(payload, *_pending_command_correlation);
        _pending_command_correlation.reset();
    }
    Envelope envelope = runtime->publish_event(QString::fromLatin1(SCRIPT_CAPABILITY),
                                               QStringLiteral("script.line_changed"), payload);
    // Recorded before the sink is called, so the envelope is kept even if the sink throws.
    published_events.push_back(envelope);
    if (event_sink) event_sink(envelope);
    const QString current = cue ? id_text(*cue) : QString();
    // Selecting the same line again publishes another line change but no anchor edges. The id is
    // updated after the edges because _publish_anchor_edges() needs the line being left.
    if (!current.isEmpty() && (!_last_line_id || *_last_line_id != current)) {
        _publish_anchor_edges(_last_line_id, current);
        _last_line_id = current;
    }
    return envelope;
}

void PelsaVexLinkAdapter::_publish_anchor_edges(const std::optional<QString>& previous_line_id,
                                                const QString& current_line_id) {
    // Without a document there are no anchors to look up, so the boundary passes silently.
    SubtitleDocument* document = _document();
    if (!document) return;
    auto group = [&](const QString& line_id, const char* edge) {
        std::vector<models::ScriptAnchor> found;
        for (const models::ScriptAnchor& anchor : document->anchors)
            if (anchor.line_id == line_id && anchor.edge == QLatin1String(edge)) found.push_back(anchor);
        // Ordering by anchor_id makes the publishing order independent of the document's order.
        // The comparison is textual, so "a10" comes before "a2".
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.anchor_id < b.anchor_id; });
        return found;
    };
    std::vector<models::ScriptAnchor> candidates;
    // "After" anchors of the line left come before "before" anchors of the line entered. A jump
    // from 4 to 9 gives those of 4 and then of 9, and nothing for the lines between; the first
    // line has no predecessor and gives only its "before" anchors.
    if (previous_line_id) candidates = group(*previous_line_id, "after");
    for (models::ScriptAnchor& anchor : group(current_line_id, "before")) candidates.push_back(std::move(anchor));

    for (const models::ScriptAnchor& anchor : candidates) {
        Json anchor_ref;
        try {
            anchor_ref = models::script_anchor_ref(*document, anchor);
        } catch (const std::exception& error) {
            // One anchor that cannot be referenced costs only its own event: it is noted in
            // diagnostics and the loop goes on. An empty status is written as "broken" in this
            // record.
            Json record = Json::object();
            record["event"] = "anchor_event_not_published";
            record["anchor_id"] = to_json(anchor.anchor_id);
            record["anchor_status"] = to_json(anchor.status.isEmpty() ? QStringLiteral("broken") : anchor.status);
            record["reason"] = to_json(error_text(error));
            diagnostics.push_back(std::move(record));
            continue;
        }
        Json payload = Json::object();
        payload["anchor_ref"] = anchor_ref;
        payload["anchor_status"] = to_json(anchor.status);
        payload["edge"] = to_json(anchor.edge);
        Envelope envelope = runtime->publish_event(QString::fromLatin1(SCRIPT_ANCHOR_CAPABILITY),
                                                   QStringLiteral("script.anchor_reached"), payload, false);
        published_events.push_back(envelope);
        if (event_sink) event_sink(envelope);
    }
}

Json PelsaVexLinkAdapter::build_script_snapshot_payload() {
    refresh_loaded_project(true);
    // A player without current_cue is treated like one with no current line, and both raise
    // SchemaError instead of giving an empty snapshot.
    const CuePtr cue = player.current_cue ? player.current_cue() : nullptr;
    if (!cue) throw SchemaError(QStringLiteral("snapshot.script requires a current cue"));
    Json payload = Json::object();
    payload["line_ref"] = build_line_ref(cue);
    payload["generated_at"] = to_json(vexlink::utc_now_iso());
    return payload;
}

// ---- the go-to-line command ----

HandlerResult PelsaVexLinkAdapter::handle_goto_line(const Envelope& envelope) {
    // A payload that is not an object is treated as empty, so it ends in line_ref_missing below.
    const Json payload = envelope.payload.is_object() ? envelope.payload : Json::object();
    const auto incoming_it = payload.find("line_ref");
    if (incoming_it == payload.end() || !incoming_it->is_object()) {
        HandlerResult result;
        result.code = QStringLiteral("line_ref_missing");
        return result;
    }
    const Json incoming = *incoming_it;
    vexlink::LineRef parsed;
    // Parsing validates the reference and yields the line id. The binding check later compares the
    // reference as received, not this parsed form.
    try {
        parsed = vexlink::LineRef::from_dict(incoming);
    } catch (const std::exception& error) {
        HandlerResult result;
        result.code = QStringLiteral("line_ref_invalid");
        result.message = error_text(error);
        return result;
    }
    const std::optional<int> index = _find_cue_index_by_line_id(parsed.line_id);
    if (!index) {
        HandlerResult result;
        result.code = QStringLiteral("line_not_found");
        result.details = Json{{"line_ref", incoming}};
        return result;
    }
    // _cues() returns a fresh copy on each call, so the index found above is checked against this
    // list's size. A position out of range gives a null cue, which build_line_ref() rejects and
    // which is answered as line_ref_incomplete.
    const CueList cues = _cues();
    const CuePtr cue = *index < static_cast<int>(cues.size()) ? cues[*index] : nullptr;
    Json local;
    try {
        local = build_line_ref(cue, *index);
    } catch (const std::exception& error) {
        _record_line_ref_incomplete(cue, error_text(error));
        HandlerResult result;
        result.code = QStringLiteral("line_ref_incomplete");
        result.message = error_text(error);
        return result;
    }
    // The flag accepts any JSON type: null, false, 0, "", [] and {} mean off, and everything else
    // means on. The number 1 therefore sets it, and so does the text "no".
    bool override_flag = false;
    if (const auto it = payload.find("override_line_ref_mismatch"); it != payload.end()) {
        const Json& v = *it;
        override_flag = !(v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
                          (v.is_number() && v.get<double>() == 0.0) || (v.is_string() && v.get<std::string>().empty()) ||
                          ((v.is_array() || v.is_object()) && v.empty()));
    }
    const QString mode = runtime->config().mode.isEmpty() ? QStringLiteral("rehearsal") : runtime->config().mode;
    // The decision is made before the player is touched, so a refused command leaves the current
    // line where it was.
    const vexlink::BindingDecision decision = vexlink::evaluate_line_binding(incoming, local, mode, false, override_flag);
    if (!decision.allowed) {
        HandlerResult result;
        result.code = decision.code.isEmpty() ? QStringLiteral("line_ref_mismatch") : decision.code;
        result.message = decision.message;
        // Both references are returned so that the sender can see where they differ.
        result.details = Json{{"line_ref", incoming}, {"local_line_ref", local}};
        return result;
    }
    Json correlation = Json::object();
    correlation["related_message_id"] = to_json(envelope.message_id);
    if (const auto it = payload.find("execution_context"); it != payload.end() && it->is_object())
        correlation["execution_context"] = *it;
    // This must be set before the jump. The cue signal is delivered directly, so on_cue_changed()
    // runs inside _jump_to_cue() and attaches this correlation to the resulting event.
    _pending_command_correlation = correlation;
    try {
        _jump_to_cue(cue, *index);
    } catch (...) {
        // The correlation may already have been consumed, or replaced by another command, during
        // the jump. Only this command's own value is withdrawn before the error goes on to the
        // caller.
        if (_pending_command_correlation && *_pending_command_correlation == correlation)
            _pending_command_correlation.reset();
        throw;
    }
    Json details = Json::object();
    details["line_ref"] = local;
    details["line_index"] = *index;
    details["binding_strength"] = to_json(decision.strength);
    // The decision's details are merged last, so an entry named line_ref, line_index or
    // binding_strength would replace the one set above.
    if (decision.details && decision.details->is_object() && !decision.details->empty())
        merge_into(details, *decision.details);
    HandlerResult result;
    result.ok = true;
    result.details = details;
    return result;
}

void PelsaVexLinkAdapter::_jump_to_cue(const CuePtr& cue, int index) {
    const QString reason = QString::fromLatin1(GOTO_REASON);
    // Switching by cue is preferred because it does not depend on a position; go(index) serves
    // players that lack it.
    if (player.switch_to_cue) {
        player.switch_to_cue(cue, reason);
        return;
    }
    if (player.go) {
        player.go(index, reason);
        return;
    }
    throw AttributeError("player must expose switch_to_cue(cue, reason) or go(index, reason)");
}

// ---- references ----

Json PelsaVexLinkAdapter::build_line_ref(const CuePtr& cue, std::optional<int> line_index) {
    SubtitleDocument& document = _require_document_contract();
    const QString script_id = document.doc_uuid.value_or(QString());
    if (script_id.isEmpty()) throw SchemaError(QStringLiteral("missing script_id"));
    if (!cue) throw SchemaError(QStringLiteral("missing line_id"));
    const QString line_id = id_text(*cue);
    // The cue usually comes from the player's list, which can differ from the open document. It is
    // therefore looked up by id in the document instead of being taken as current.
    CuePtr revision_cue;
    if (document.cues) {
        for (const CuePtr& candidate : *document.cues) {
            if (candidate && id_text(*candidate) == line_id) {
                revision_cue = candidate;
                break;
            }
        }
    }
    if (!revision_cue) throw SchemaError(QStringLiteral("line_id is not part of the current script revision"));
    // A matching id is not enough. If cue 7 was changed in the document while the player still
    // holds the old one, the context hashes differ and no reference is made.
    if (models::line_context_hash(*revision_cue) != models::line_context_hash(*cue))
        throw SchemaError(QStringLiteral("line context is not part of the current script revision"));
    Json mapping = Json::object();
    mapping["script_id"] = to_json(script_id);
    mapping["line_id"] = to_json(line_id);
    mapping["line_hash"] = to_json(_line_hash(*cue));
    const std::optional<QString> version = _script_version();
    const std::optional<QString> hash = _script_hash();
    // Version, hash and index are left out when unknown, not written as null.
    if (version) mapping["script_version"] = to_json(*version);
    if (hash) mapping["script_hash"] = to_json(*hash);
    if (!line_index) line_index = _find_cue_index(cue);
    if (line_index) mapping["line_index"] = *line_index;
    // The mapping passes through LineRef, so one that it rejects raises here, and callers receive
    // the form LineRef itself writes.
    return vexlink::LineRef::from_dict(mapping).to_dict();
}

Json PelsaVexLinkAdapter::build_project_ref() {
    return models::project_ref_for(_require_document_contract()).to_dict();
}

std::optional<Envelope> PelsaVexLinkAdapter::refresh_loaded_project(bool announce) {
    // A SchemaError, such as a missing document or script id, is not passed on: the runtime gets
    // an empty list, which replaces the project set earlier. Other exceptions propagate.
    std::vector<Json> projects;
    try {
        projects.push_back(build_project_ref());
    } catch (const SchemaError&) {
        projects.clear();
    }
    return runtime->set_loaded_projects(projects, announce);
}

Json PelsaVexLinkAdapter::build_anchor_ref(const QString& anchor_id) {
    SubtitleDocument& document = _require_document_contract();
    const auto it = std::find_if(document.anchors.begin(), document.anchors.end(),
                                 [&](const models::ScriptAnchor& a) { return a.anchor_id == anchor_id; });
    if (it == document.anchors.end()) throw SchemaError(QStringLiteral("unknown script anchor: ") + anchor_id);
    // An anchor with a frozen status exists but may not be referenced, so it gets its own error,
    // distinct from an unknown id.
    if (models::is_frozen_anchor_status(it->status))
        throw SchemaError(QStringLiteral("script anchor %1 is not eligible: %2").arg(models::quote_value(anchor_id), it->status));
    const models::ScriptAnchor anchor = *it;
    return models::script_anchor_ref(document, anchor);
}

// ---- finding cues and the document ----

CueList PelsaVexLinkAdapter::_cues() {
    // The player's list takes precedence even when it is empty, since it is the one a jump acts
    // on; script_data is used only when the player offers no list.
    if (player.cues) {
        if (std::optional<CueList> listed = player.cues()) return *listed;
    }
    if (!script_data) return {};
    const models::CueListPtr cues = script_data->cues();
    return cues ? *cues : CueList{};
}

std::optional<int> PelsaVexLinkAdapter::_find_cue_index_by_line_id(const QString& line_id) {
    const CueList cues = _cues();
    // A null entry counts as having an empty id, so it can only match an empty line_id.
    for (std::size_t i = 0; i < cues.size(); ++i)
        if ((cues[i] ? id_text(*cues[i]) : QString()) == line_id) return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> PelsaVexLinkAdapter::_find_cue_index(const CuePtr& cue) {
    const CueList cues = _cues();
    for (std::size_t i = 0; i < cues.size(); ++i) {
        // Each position is tested for the same object or the same id, and the first hit wins. With
        // ids 3, 5, 5 and the last cue given, the result is 1, not 2.
        if (cues[i] == cue && cue) return static_cast<int>(i);
        if (cue && cues[i] && id_text(*cues[i]) == id_text(*cue)) return static_cast<int>(i);
    }
    return std::nullopt;
}

SubtitleDocument* PelsaVexLinkAdapter::_document() {
    // The order is the reverse of _cues(): script_data is asked first, and the player's document
    // only when that yields none. Players from link_player() have no document function, so they
    // depend on script_data.
    if (script_data) {
        if (SubtitleDocument* document = script_data->document()) return document;
    }
    return player.document ? player.document() : nullptr;
}

SubtitleDocument& PelsaVexLinkAdapter::_require_document_contract() {
    // The SchemaError type matters: refresh_loaded_project() catches it and treats the script as
    // not loaded.
    SubtitleDocument* document = _document();
    if (!document) throw SchemaError(QStringLiteral("missing script document"));
    if (document->doc_uuid.value_or(QString()).isEmpty()) throw SchemaError(QStringLiteral("missing script_id"));
    models::ensure_document_contract(*document);
    return *document;
}

std::optional<QString> PelsaVexLinkAdapter::_script_id() {
    SubtitleDocument* document = _document();
    if (!document || document->doc_uuid.value_or(QString()).isEmpty()) return std::nullopt;
    return document->doc_uuid;
}

std::optional<QString> PelsaVexLinkAdapter::_script_version() {
    SubtitleDocument* document = _document();
    // An empty revision id counts as absent, so build_line_ref() omits the field instead of
    // sending an empty one.
    if (!document || !document->script_revision || document->script_revision->revision_id().isEmpty())
        return std::nullopt;
    return document->script_revision->revision_id();
}

std::optional<QString> PelsaVexLinkAdapter::_script_hash() {
    SubtitleDocument* document = _document();
    if (!document || !document->script_revision || document->script_revision->script_hash().isEmpty())
        return std::nullopt;
    return document->script_revision->script_hash();
}

QString PelsaVexLinkAdapter::_line_hash(const models::Cue& cue) { return models::line_context_hash(cue); }

void PelsaVexLinkAdapter::_record_line_ref_incomplete(const CuePtr& cue, const QString& reason) {
    Json record = Json::object();
    record["event"] = "line_ref_incomplete";
    record["reason"] = to_json(reason);
    // A missing cue or an unknown position is written as JSON null, so the record has the same
    // keys in every case.
    record["line_id"] = cue ? to_json(id_text(*cue)) : Json();
    const std::optional<int> index = cue ? _find_cue_index(cue) : std::nullopt;
    record["line_index"] = index ? Json(*index) : Json();
    qCWarning(lcQivLink).noquote() << QStringLiteral("VexLink line_ref_incomplete: %1")
                                          .arg(QString::fromStdString(record.dump()));
    // The record is moved away here, so it has to be dumped to the log first.
    diagnostics.push_back(std::move(record));
}

}  // namespace tarvo::integrations::qivlink
