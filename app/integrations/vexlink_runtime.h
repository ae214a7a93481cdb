#pragma once
// What the console uses of the VexLink link runtime, a package from the same
// maker that is not part of this program. The records and operations are the
// ones the adapter calls; the runtime behind them is registered by whoever
// ships it. By default a null runtime is in place: it keeps the registrations
// and builds envelopes, but has no transport and so no peers.
//
// Any runtime put in its place must accept peers only on this machine and
// only of the same user (see `is_same_user_local_peer`).
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::integrations::vexlink {

using utils::Json;

// A message or record that breaks the link's schema.
class SchemaError : public std::runtime_error {
public:
    explicit SchemaError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// One message on the link.
struct Envelope {
    QString message_id;
    QString kind;        // "event", "command", "snapshot", "announce", ...
    QString capability;
    QString name;
    Json payload = Json::object();
    std::optional<bool> recoverable;
    QString created_at;
};

// The answer to a command; fields left unset are not part of the answer.
struct HandlerResult {
    bool ok = false;
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<Json> details;
};

// role ("publish", "command", "query") to capability names, in order.
using Capabilities = std::vector<std::pair<QString, QStringList>>;

struct RuntimeConfig {
    QString app;
    QString app_version;
    Capabilities capabilities;
    QStringList trusted_source_instance_ids;
    QString mode = QStringLiteral("rehearsal");
};

// A checked line reference: script_id, line_id and line_hash ("sha256:" and
// 64 lower-case hex digits) are required texts; script_version and
// script_hash optional non-empty texts; line_index an optional non-negative
// integer. Other members are dropped.
struct LineRef {
    QString script_id;
    QString line_id;
    QString line_hash;
    std::optional<QString> script_version;
    std::optional<QString> script_hash;
    std::optional<qint64> line_index;

    static LineRef from_dict(const Json& value);
    Json to_dict() const;
};

struct BindingDecision {
    bool allowed = false;
    QString code;
    QString message;
    QString strength;
    std::optional<Json> details;
};

// Whether a jump from a peer's reference (`incoming`) to the console's own
// reference of the same line (`local`) may be made. Script and line must
// agree; a line whose context hash differs is refused unless the peer asked
// to override, the jump is not automatic and the mode is "rehearsal".
// A differing script revision with an equal line context is allowed at
// strength "line"; full agreement is strength "exact".
BindingDecision evaluate_line_binding(const Json& incoming, const Json& local, const QString& mode, bool automatic,
                                      bool override_line_ref_mismatch);

// Current UTC time, RFC 3339 with milliseconds and "Z".
QString utc_now_iso();

using CommandHandler = std::function<HandlerResult(const Envelope&)>;
using SnapshotProvider = std::function<Json()>;

class VexLinkRuntime {
public:
    virtual ~VexLinkRuntime() = default;
    virtual const RuntimeConfig& config() const = 0;
    virtual void register_command(const QString& capability, CommandHandler handler) = 0;
    virtual void register_snapshot(const QString& capability, SnapshotProvider provider) = 0;
    // Returns the endpoint the link listens on (empty for none).
    virtual QString start() = 0;
    virtual void stop() = 0;
    virtual Envelope publish_event(const QString& capability, const QString& event, const Json& payload,
                                   std::optional<bool> recoverable = std::nullopt) = 0;
    virtual void send_envelope(const Envelope& envelope) = 0;
    virtual std::optional<Envelope> set_loaded_projects(const std::vector<Json>& projects, bool announce) = 0;
};

// The default: keeps handlers, providers and loaded projects so they can be
// asked for, builds envelopes with fresh ids, and sends nothing.
class NullVexLinkRuntime : public VexLinkRuntime {
public:
    explicit NullVexLinkRuntime(RuntimeConfig config) : _config(std::move(config)) {}
    const RuntimeConfig& config() const override { return _config; }
    void register_command(const QString& capability, CommandHandler handler) override;
    void register_snapshot(const QString& capability, SnapshotProvider provider) override;
    QString start() override;
    void stop() override { _started = false; }
    Envelope publish_event(const QString& capability, const QString& event, const Json& payload,
                           std::optional<bool> recoverable = std::nullopt) override;
    void send_envelope(const Envelope&) override {}
    std::optional<Envelope> set_loaded_projects(const std::vector<Json>& projects, bool announce) override;

    bool started() const { return _started; }
    const std::vector<Json>& loaded_projects() const { return _loaded_projects; }
    const std::vector<std::pair<QString, CommandHandler>>& commands() const { return _commands; }
    const std::vector<std::pair<QString, SnapshotProvider>>& snapshots() const { return _snapshots; }

private:
    RuntimeConfig _config;
    bool _started = false;
    std::vector<Json> _loaded_projects;
    std::vector<std::pair<QString, CommandHandler>> _commands;
    std::vector<std::pair<QString, SnapshotProvider>> _snapshots;
};

// Builds the runtime for a configuration. A build that ships the real
// runtime registers its maker; nullptr restores the null runtime.
using RuntimeMaker = std::function<std::unique_ptr<VexLinkRuntime>(const RuntimeConfig&)>;
void set_runtime_maker(RuntimeMaker maker);
std::unique_ptr<VexLinkRuntime> make_runtime(const RuntimeConfig& config);

// True only for a connected local (Unix-domain) socket whose peer runs as
// this process's user. Every transport a runtime opens checks its peers
// with this before reading a byte from them.
bool is_same_user_local_peer(int socket_descriptor);

}  // namespace tarvo::integrations::vexlink
