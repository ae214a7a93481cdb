#pragma once
// Translator between the console's cue player and open script and the
// VexLink link runtime: each cue change is published as
// "script.line_changed", each script anchor on the boundary just crossed as
// "script.anchor_reached", the current line is served as the "script.lines"
// snapshot, and a peer's "subtitle.goto_line" command moves the player after
// the line reference has been checked against the open script.
//
// No locks, no threads: every operation runs on its caller's thread. Nothing
// in the console constructs the adapter yet; a build that enables the link
// constructs it with the player and the open-script controller and starts it.
#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/integrations/vexlink_runtime.h"
#include "app/models/models.h"

namespace tarvo::core {
class SubtitlePlayer;
}
namespace tarvo::utils {
class ScriptDocumentSource;
}

namespace tarvo::integrations::qivlink {

using utils::Json;
using vexlink::Envelope;
using vexlink::HandlerResult;
using vexlink::VexLinkRuntime;

inline constexpr const char* APP_ID = "pelsa";
inline constexpr const char* SCRIPT_CAPABILITY = "script.lines";
inline constexpr const char* SCRIPT_ANCHOR_CAPABILITY = "script.anchors";
inline constexpr const char* SUBTITLE_GOTO_CAPABILITY = "subtitle.goto_line";
inline constexpr const char* GOTO_REASON = "VexLink subtitle.goto_line";

// A missing member (a player without `cueChanged`, without `switch_to_cue`)
// raises this, with the text of the member the adapter needed.
class AttributeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The members of a cue player the adapter uses; an empty function is a
// member the player does not have.
struct LinkPlayer {
    std::function<std::optional<models::CueList>()> cues;
    std::function<models::SubtitleDocument*()> document;
    std::function<models::CuePtr()> current_cue;
    std::function<QMetaObject::Connection(std::function<void(models::CuePtr)>)> connect_cue_changed;
    std::function<void(const QMetaObject::Connection&)> disconnect_cue_changed;
    std::function<void(const models::CuePtr&, const QString&)> switch_to_cue;
    std::function<void(int, const QString&)> go;
};
// The console's player: cues, current_cue, cueChanged, switch_to_cue and go
// (no document).
LinkPlayer link_player(core::SubtitlePlayer* player);

using EventSink = std::function<void(const Envelope&)>;

// The default runtime for this application: "publish" script.lines and
// script.anchors, "command" subtitle.goto_line, "query" script.lines. An
// empty or absent version means the program's own.
std::unique_ptr<VexLinkRuntime> create_qivlink_runtime(const std::optional<QString>& app_version = std::nullopt,
                                                      const QStringList& trusted_source_instance_ids = {});

struct AdapterOptions {
    utils::ScriptDocumentSource* script_data = nullptr;
    std::unique_ptr<VexLinkRuntime> runtime;  // none: create_qivlink_runtime()
    EventSink event_sink;
    bool auto_attach = true;
};

class PelsaVexLinkAdapter {
public:
    // Registers the command handler and the snapshot provider, hands the
    // runtime the open project and, unless told otherwise, attaches to the
    // player. Failures propagate; what was done stays done.
    explicit PelsaVexLinkAdapter(LinkPlayer player, AdapterOptions options = {});
    ~PelsaVexLinkAdapter();
    PelsaVexLinkAdapter(const PelsaVexLinkAdapter&) = delete;
    PelsaVexLinkAdapter& operator=(const PelsaVexLinkAdapter&) = delete;

    LinkPlayer player;
    utils::ScriptDocumentSource* script_data = nullptr;
    std::unique_ptr<VexLinkRuntime> runtime;
    EventSink event_sink;
    std::vector<Envelope> published_events;
    std::vector<Json> diagnostics;
    std::optional<Json> _pending_command_correlation;
    std::optional<QString> _last_line_id;
    bool _attached = false;

    void attach();
    void detach();
    QString start();
    void stop();
    void _send_over_runtime(const Envelope& envelope);
    std::optional<Envelope> on_cue_changed(const models::CuePtr& cue);
    void _publish_anchor_edges(const std::optional<QString>& previous_line_id, const QString& current_line_id);
    Json build_script_snapshot_payload();

    HandlerResult handle_goto_line(const Envelope& envelope);
    Json build_line_ref(const models::CuePtr& cue, std::optional<int> line_index = std::nullopt);
    Json build_project_ref();
    std::optional<Envelope> refresh_loaded_project(bool announce = true);
    Json build_anchor_ref(const QString& anchor_id);
    void _jump_to_cue(const models::CuePtr& cue, int index);
    std::optional<int> _find_cue_index_by_line_id(const QString& line_id);
    std::optional<int> _find_cue_index(const models::CuePtr& cue);
    models::CueList _cues();
    models::SubtitleDocument* _document();
    models::SubtitleDocument& _require_document_contract();
    std::optional<QString> _script_id();
    std::optional<QString> _script_version();
    std::optional<QString> _script_hash();
    QString _line_hash(const models::Cue& cue);
    void _record_line_ref_incomplete(const models::CuePtr& cue, const QString& reason);

private:
    QMetaObject::Connection _connection;
};

}  // namespace tarvo::integrations::qivlink
