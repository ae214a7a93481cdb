/*
 * Turns a peer's line reference from JSON into a checked record, judges whether it fits the local
 * line, and supplies the runtime that carries such messages. Parsing is strict and throws
 * SchemaError, while the comparison works on raw JSON and reports refusals in its result instead.
 * The runtime comes from a maker held in one process-wide slot behind a mutex; when the slot is
 * empty or the maker yields nothing, a null runtime that only records and builds envelopes takes
 * its place. A separate socket check lets a transport refuse peers of another user.
 */
#include "app/integrations/vexlink_runtime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>
#include <mutex>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tarvo::integrations::vexlink {

namespace {

// A present but empty string throws, so an empty return can only mean that an optional member was
// absent or null. from_dict relies on this to decide which optionals to set.
QString text_member(const Json& value, const char* key, bool required) {
    const auto it = value.find(key);
    if (it == value.end() || it->is_null()) {
        if (required) throw SchemaError(QStringLiteral("line_ref.%1 is required").arg(QLatin1String(key)));
        return {};
    }
    if (!it->is_string()) throw SchemaError(QStringLiteral("line_ref.%1 must be a string").arg(QLatin1String(key)));
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty()) throw SchemaError(QStringLiteral("line_ref.%1 must not be empty").arg(QLatin1String(key)));
    return text;
}

// Lenient on purpose of comparison: a missing member and one that is not a string both read as
// empty, so two references that both lack script_hash agree on it.
QString json_text(const Json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Built on first use, so a maker can be registered even while other static objects are still being
// initialised.
std::mutex& maker_mutex() {
    static std::mutex m;
    return m;
}
RuntimeMaker& maker_slot() {
    static RuntimeMaker maker;
    return maker;
}

}  // namespace

LineRef LineRef::from_dict(const Json& value) {
    if (!value.is_object()) throw SchemaError(QStringLiteral("line_ref must be an object"));
    LineRef ref;
    ref.script_id = text_member(value, "script_id", true);
    ref.line_id = text_member(value, "line_id", true);
    ref.line_hash = text_member(value, "line_hash", true);
    static const QRegularExpression hash(QStringLiteral("^sha256:[0-9a-f]{64}$"));
    if (!hash.match(ref.line_hash).hasMatch())
        throw SchemaError(QStringLiteral("line_ref.line_hash must be sha256: and 64 hex digits"));
    const QString version = text_member(value, "script_version", false);
    if (!version.isEmpty()) ref.script_version = version;
    const QString script_hash = text_member(value, "script_hash", false);
    if (!script_hash.isEmpty()) ref.script_hash = script_hash;
    const auto index = value.find("line_index");
    if (index != value.end() && !index->is_null()) {
        // A float such as 2.0 is refused even though its value is whole. An unsigned number beyond
        // the signed range turns negative in the conversion and is refused as well.
        if (!index->is_number_integer() || (index->is_number_integer() && index->get<long long>() < 0))
            throw SchemaError(QStringLiteral("line_ref.line_index must be a non-negative integer"));
        ref.line_index = index->get<long long>();
    }
    return ref;
}

Json LineRef::to_dict() const {
    Json out = Json::object();
    out["script_id"] = script_id.toStdString();
    out["line_id"] = line_id.toStdString();
    out["line_hash"] = line_hash.toStdString();
    // Unset optionals are left out rather than written as null.
    if (script_version) out["script_version"] = script_version->toStdString();
    if (script_hash) out["script_hash"] = script_hash->toStdString();
    if (line_index) out["line_index"] = *line_index;
    return out;
}

// The first difference decides, and the order matters: script and line are settled before the
// hash, so an override can excuse changed context but not another script or line.
BindingDecision evaluate_line_binding(const Json& incoming, const Json& local, const QString& mode, bool automatic,
                                      bool override_line_ref_mismatch) {
    BindingDecision decision;
    if (json_text(incoming, "script_id") != json_text(local, "script_id")) {
        decision.code = QStringLiteral("script_mismatch");
        decision.message = QStringLiteral("line_ref names another script");
        decision.strength = QStringLiteral("none");
        return decision;
    }
    if (json_text(incoming, "line_id") != json_text(local, "line_id")) {
        decision.code = QStringLiteral("line_ref_mismatch");
        decision.message = QStringLiteral("line_ref names another line");
        decision.strength = QStringLiteral("none");
        return decision;
    }
    if (json_text(incoming, "line_hash") != json_text(local, "line_hash")) {
        // This path returns before the revision is compared, so its details speak of the line hash
        // only.
        if (override_line_ref_mismatch && !automatic && mode == QLatin1String("rehearsal")) {
            decision.allowed = true;
            decision.strength = QStringLiteral("override");
            decision.details = Json{{"line_hash_match", false}};
            return decision;
        }
        decision.code = QStringLiteral("line_hash_mismatch");
        decision.message = QStringLiteral("line context differs from the local script");
        decision.strength = QStringLiteral("none");
        return decision;
    }
    decision.allowed = true;
    // Version and hash must both agree. With equal line hashes, versions "3" and "4" give strength
    // "line" and revision_match false; if neither side has a version or hash, the result is
    // "exact".
    const bool same_revision = json_text(incoming, "script_version") == json_text(local, "script_version") &&
                               json_text(incoming, "script_hash") == json_text(local, "script_hash");
    decision.strength = same_revision ? QStringLiteral("exact") : QStringLiteral("line");
    if (!same_revision) decision.details = Json{{"revision_match", false}};
    return decision;
}

QString utc_now_iso() {
    // The pattern writes no zone, so the "Z" is appended by hand; it is true only because the time
    // is taken in UTC.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// Registering a capability twice keeps both entries, in order of registration.
void NullVexLinkRuntime::register_command(const QString& capability, CommandHandler handler) {
    _commands.emplace_back(capability, std::move(handler));
}

void NullVexLinkRuntime::register_snapshot(const QString& capability, SnapshotProvider provider) {
    _snapshots.emplace_back(capability, std::move(provider));
}

QString NullVexLinkRuntime::start() {
    _started = true;
    return {};
}

// The envelope is handed back to the caller and neither stored nor sent.
Envelope NullVexLinkRuntime::publish_event(const QString& capability, const QString& event, const Json& payload,
                                           std::optional<bool> recoverable) {
    Envelope envelope;
    envelope.message_id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    envelope.kind = QStringLiteral("event");
    envelope.capability = capability;
    envelope.name = event;
    envelope.payload = payload;
    envelope.recoverable = recoverable;
    envelope.created_at = utc_now_iso();
    return envelope;
}

// Replaces the whole earlier list. The announce flag is ignored, and nullopt tells the caller that
// no announcement was built.
std::optional<Envelope> NullVexLinkRuntime::set_loaded_projects(const std::vector<Json>& projects, bool) {
    _loaded_projects = projects;
    return std::nullopt;
}

// Affects later make_runtime calls only; runtimes already built stay as they are.
void set_runtime_maker(RuntimeMaker maker) {
    std::lock_guard lock(maker_mutex());
    maker_slot() = std::move(maker);
}

std::unique_ptr<VexLinkRuntime> make_runtime(const RuntimeConfig& config) {
    RuntimeMaker maker;
    {
        // The maker is copied under the lock but called after its release. A maker that itself
        // called set_runtime_maker would otherwise deadlock on this non-recursive mutex.
        std::lock_guard lock(maker_mutex());
        maker = maker_slot();
    }
    // An empty std::function must not be called, as that throws.
    if (maker) {
        if (auto runtime = maker(config)) return runtime;
    }
    return std::make_unique<NullVexLinkRuntime>(config);
}

bool is_same_user_local_peer(int socket_descriptor) {
#if defined(__linux__) || defined(__APPLE__)
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // The family is read from the socket's own end, which rules out network sockets before
    // credentials are asked for. Any failing call counts as a refusal.
    if (getsockname(socket_descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.ss_family != AF_UNIX) return false;
#if defined(__linux__)
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(socket_descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    // A short answer or a pid that is not positive means there is no usable peer identity.
    if (size != sizeof(credentials) || credentials.pid <= 0) return false;
    return credentials.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(socket_descriptor, &uid, &gid) != 0) return false;
    return uid == geteuid();
#endif
#else
    (void)socket_descriptor;
    // No peer check exists for other platforms, so every peer is refused there.
    return false;
#endif
}

}  // namespace tarvo::integrations::vexlink
