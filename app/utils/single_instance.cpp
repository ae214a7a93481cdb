/*
 * Lets one process per user act as the primary and hands script paths from later processes to it.
 * A lock file decides who is primary; a local socket then carries one JSON request per line,
 * answered with "accepted". A process calls claim_primary first and, if it is secondary,
 * forward_open_script. In the primary, bytes collect per socket, complete lines are checked, and
 * accepted paths go to the handler through the event loop, or wait in a bounded queue until a
 * handler is set. Both sides have to derive the same server name, or they will not meet.
 */
#include "app/utils/single_instance.h"

#include "app/utils/json_bridge.h"
#include "app/utils/private_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <nlohmann/json.hpp>
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSingleInstance, "app.utils.single_instance")

namespace tarvo::utils {
namespace {

QString sha256_hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Full Unicode case folding (ß becomes ss), not mere lower-casing.
QString case_fold(const QString& text) { return text.toCaseFolded(); }

// Absolute, with links of the existing leading part resolved; missing
// components stay as written.
QString resolve_loosely(const QString& path) {
    QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QStringList tail;
    QFileInfo info(absolute);
    // Climbs to the nearest existing folder and remembers the names passed. For /a/link/x/y with x
    // missing, x and y are set aside, /a/link is resolved, and both are appended again in order.
    while (!info.exists() && !info.isRoot() && !absolute.isEmpty()) {
        tail.prepend(info.fileName());
        absolute = info.path();
        info = QFileInfo(absolute);
    }
    // canonicalFilePath() returns an empty string for a path that does not exist, hence the
    // choice.
    QString base = info.exists() ? info.canonicalFilePath() : absolute;
    for (const QString& part : tail) {
        base = QDir(base).filePath(part);
    }
    return base;
}

// The peer must be the same user; other users cannot hand us paths.
bool peer_is_same_user(QLocalSocket* socket) {
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    // The kernel recorded these credentials when the peer connected, so the peer cannot choose
    // them. A failed query counts as a refusal.
    if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    return cred.uid == getuid();
#else
    Q_UNUSED(socket);
    return true;  // the endpoint itself is restricted to the user
#endif
}

// For log output: text appears in single quotes, null as None, anything else as JSON.
QString quoted(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        return QLatin1Char('\'') + QString::fromStdString(value.get<std::string>()) + QLatin1Char('\'');
    }
    return value.is_null() ? QStringLiteral("None") : QString::fromStdString(value.dump());
}

}  // namespace

QString to_text(InstanceClaimResult result) {
    switch (result) {
    case InstanceClaimResult::PRIMARY: return QStringLiteral("primary");
    case InstanceClaimResult::SECONDARY: return QStringLiteral("secondary");
    case InstanceClaimResult::ERROR: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumeration. With no default label, compilers can warn
    // when a new enumerator is not handled.
    return QStringLiteral("error");
}

// The data folder is resolved and case-folded before hashing, so different spellings of one folder
// lead to the same endpoint. Sixteen hex digits keep the path short, as Unix limits socket paths
// to about a hundred bytes.
QString build_single_instance_server_name() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (location.isEmpty()) {
        location = QStringLiteral("Tarvo");
    }
    const QString name = QStringLiteral("Tarvo.desktop.") + sha256_hex(case_fold(resolve_loosely(location))).left(16);
    // An absolute path in a folder only this user can enter: a bare name
    // would live in the shared temporary folder, where another user could
    // take it first.
    std::filesystem::path dir = user_runtime_dir();
    if (dir.empty()) {
        dir = std::filesystem::path(QFile::encodeName(resolve_loosely(location)).toStdString()) / "run";
        ensure_private_dir(dir);
    }
    return QDir(QFile::decodeName(dir.c_str())).filePath(name);
}

// Hashing the server name gives each endpoint its own lock and turns a full path, slashes
// included, into a usable file name.
QString build_single_instance_lock_path(const QString& server_name) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    }
    // The lock file cannot be created in a folder that does not exist.
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("tarvo-instance-%1.lock").arg(sha256_hex(server_name).left(16)));
}

// Compact JSON escapes line breaks inside the path, so the one raw newline is the terminator the
// receiver splits on: {"version":1,"command":"open_script","path":"/a/b"} and a newline.
QByteArray build_open_script_request(const QString& path) {
    nlohmann::ordered_json request;
    request["version"] = 1;
    request["command"] = "open_script";
    request["path"] = path.toStdString();
    QByteArray line = QByteArray::fromStdString(request.dump());
    line.append('\n');
    return line;
}

SingleInstanceCoordinator::SingleInstanceCoordinator(const QString& server_name, const QString& lock_file_path,
                                                     QObject* parent)
    : QObject(parent) {
    _server_name = server_name.isEmpty() ? build_single_instance_server_name() : server_name;
    // The default lock path is derived from the server name, so the name has to be settled first.
    _lock_file_path = lock_file_path.isEmpty() ? build_single_instance_lock_path(_server_name) : lock_file_path;
    _lock_file = std::make_unique<QLockFile>(_lock_file_path);
    // Zero switches off expiry by age, since a primary holds the lock for its whole run, well
    // beyond Qt's default of 30 seconds. A lock left by a dead process is still recognised by its
    // process id.
    _lock_file->setStaleLockTime(0);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstanceCoordinator::accept_pending_connections);
}

SingleInstanceCoordinator::~SingleInstanceCoordinator() { close(); }

// The lock comes before the socket: without it, removeServer could delete the endpoint of a
// running primary. On ERROR neither ownership flag stays set, so close() leaves lock and endpoint
// alone.
InstanceClaimResult SingleInstanceCoordinator::claim_primary() {
    if (!_lock_file->tryLock(0)) {
        return InstanceClaimResult::SECONDARY;
    }
    _owns_lock = true;
    QLocalServer::removeServer(_server_name);  // leftover of a crashed primary; safe under the lock
    if (_server->listen(_server_name)) {
        _owns_server = true;
        return InstanceClaimResult::PRIMARY;
    }
    qCCritical(lcSingleInstance, "无法建立 Tarvo 单实例服务 [%s]: %s", qUtf8Printable(_server_name),
               qUtf8Printable(_server->errorString()));
    // Released so that another process can try to become primary.
    _lock_file->unlock();
    _owns_lock = false;
    return InstanceClaimResult::ERROR;
}

// The timeout covers the whole reply, however many pieces it arrives in. The first line has to be
// exactly "accepted"; a timeout or disconnection gives false.
bool wait_for_accept_ack(QLocalSocket* socket, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    QByteArray buffer;
    while (timer.elapsed() < timeout_ms) {
        if (socket->bytesAvailable() > 0) {
            buffer += socket->readAll();
        }
        const qsizetype newline = buffer.indexOf('\n');
        if (newline >= 0) {
            return buffer.left(newline) == "accepted";
        }
        // Waits for the remaining time only: with a timeout of 1000 and 300 ms gone, 700. The
        // minimum of 1 matters because a negative value would make Qt wait without limit.
        const int wait = std::max<int>(1, timeout_ms - static_cast<int>(timer.elapsed()));
        if (!socket->waitForReadyRead(wait)) {
            return false;
        }
    }
    return false;
}

// True means the primary has accepted the path, not that the script is already open. Blocks the
// calling thread while connecting and waiting.
bool SingleInstanceCoordinator::forward_open_script(const QString& path) {
    const QByteArray line = build_open_script_request(path);
    // The receiver disconnects above the same limit, so an oversized request is not sent at all.
    if (line.size() > SINGLE_INSTANCE_MAX_MESSAGE_BYTES) {
        qCWarning(lcSingleInstance, "单实例打开请求过大，已拒绝: %lld bytes", static_cast<long long>(line.size()));
        return false;
    }
    std::unique_ptr<QLocalSocket> socket;
    // Retries cover the moment when a new primary already holds the lock but is not listening yet.
    // Each attempt gets a fresh socket.
    for (int attempt = 0; attempt < SINGLE_INSTANCE_CONNECT_ATTEMPTS; ++attempt) {
        socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(_server_name);
        if (socket->waitForConnected(SINGLE_INSTANCE_CONNECT_TIMEOUT_MS)) {
            break;
        }
        if (attempt + 1 < SINGLE_INSTANCE_CONNECT_ATTEMPTS) {
            QThread::msleep(SINGLE_INSTANCE_CONNECT_PAUSE_MS);
        }
    }
    // The loop ends after success or after the last attempt, and the state tells which. The
    // attempt count has to be at least 1, or there would be no socket here.
    if (socket->state() != QLocalSocket::ConnectedState) {
        qCWarning(lcSingleInstance, "连接 Tarvo 主实例失败: %s", qUtf8Printable(socket->errorString()));
        return false;
    }
    if (socket->write(line) != line.size()) {
        qCWarning(lcSingleInstance, "向 Tarvo 主实例写入请求失败: %s", qUtf8Printable(socket->errorString()));
        socket->abort();
        return false;
    }
    socket->flush();
    // If flush() has sent everything there is nothing left to wait for, and waiting could report a
    // failure.
    if (socket->bytesToWrite() > 0 && !socket->waitForBytesWritten(_ipc_timeout_ms)) {
        qCWarning(lcSingleInstance, "向 Tarvo 主实例发送请求超时: %s", qUtf8Printable(socket->errorString()));
        socket->abort();
        return false;
    }
    // The primary does not answer a request it refuses, so a refusal ends here as well.
    if (!wait_for_accept_ack(socket.get(), _ipc_timeout_ms)) {
        qCWarning(lcSingleInstance, "等待 Tarvo 主实例确认请求超时: %s", qUtf8Printable(socket->errorString()));
        socket->abort();
        return false;
    }
    socket->disconnectFromServer();
    return true;
}

void SingleInstanceCoordinator::accept_pending_connections() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (_server->hasPendingConnections()) {
        QLocalSocket* socket = _server->nextPendingConnection();
        if (!socket) {
            continue;
        }
        if (!peer_is_same_user(socket)) {
            qCWarning(lcSingleInstance) << "拒绝来自其他用户的单实例连接";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // One byte over the limit is enough for consume_socket to notice an oversized message,
        // while Qt stops buffering beyond that.
        socket->setReadBufferSize(SINGLE_INSTANCE_MAX_MESSAGE_BYTES + 1);
        _socket_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { consume_socket(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { discard_socket(socket); });
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        consume_socket(socket);
    }
}

// An entry in _socket_buffers marks a socket as still in use; calls for other sockets do nothing.
// An incomplete line stays in the buffer until its newline arrives.
void SingleInstanceCoordinator::consume_socket(QLocalSocket* socket) {
    auto it = _socket_buffers.find(socket);
    if (it == _socket_buffers.end()) {
        return;
    }
    if (socket->isOpen()) {
        it.value() += socket->readAll();
    }
    if (it.value().size() > SINGLE_INSTANCE_MAX_MESSAGE_BYTES) {
        qCWarning(lcSingleInstance, "收到过大的单实例 IPC 消息，已断开");
        // Cleared before abort(), which can emit disconnected at once and re-enter this method
        // through discard_socket. That also removes the entry, so the iterator must not be used
        // afterwards.
        it.value().clear();
        socket->abort();
        return;
    }
    while (true) {
        // Looked up again on each pass, because writing the reply can end the connection and
        // remove the entry.
        it = _socket_buffers.find(socket);
        if (it == _socket_buffers.end()) {
            return;
        }
        const qsizetype newline = it.value().indexOf('\n');
        if (newline < 0) {
            return;
        }
        const QByteArray line = it.value().left(newline);
        // Removed before dispatch, so a nested call cannot handle the same line twice.
        it.value().remove(0, newline + 1);
        if (line.isEmpty()) {
            continue;
        }
        if (dispatch_payload(line)) {
            socket->write("accepted\n");
            socket->flush();
        }
    }
}

// A sender may disconnect right after its last line, so remaining data is handled first; an
// unterminated rest is dropped. Only the call that removes the entry schedules deletion.
void SingleInstanceCoordinator::discard_socket(QLocalSocket* socket) {
    consume_socket(socket);
    if (_socket_buffers.remove(socket) > 0) {
        socket->deleteLater();
    }
}

bool SingleInstanceCoordinator::dispatch_payload(const QByteArray& line) {
    nlohmann::ordered_json value;
    try {
        // nlohmann rejects invalid UTF-8 inside strings while parsing.
        value = nlohmann::ordered_json::parse(line.constBegin(), line.constEnd());
    } catch (const std::exception&) {
        qCWarning(lcSingleInstance, "收到无法解析的单实例 IPC 消息");
        return false;
    }
    if (!value.is_object()) {
        return false;
    }
    const auto version = value.find("version");
    const auto command = value.find("command");
    // Compared as a number, so 1 and 1.0 both match while the string "1" does not.
    const bool version_ok = version != value.end() && version->is_number() && !version->is_boolean() &&
                            version->get<double>() == 1.0;
    // The type is tested first because get() throws on a mismatch, and this code is outside the
    // try block.
    const bool command_ok = command != value.end() && command->is_string() && command->get<std::string>() == "open_script";
    if (!version_ok || !command_ok) {
        const QString shown = command != value.end() ? quoted(*command) : QStringLiteral("None");
        qCWarning(lcSingleInstance, "收到不支持的单实例 IPC 命令: %s", qUtf8Printable(shown));
        return false;
    }
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string()) {
        return false;
    }
    const QString text = QString::fromStdString(path->get<std::string>());
    // Blank paths are refused, but a valid one is passed on untrimmed, since spaces can belong to
    // a file name.
    if (text.trimmed().isEmpty()) {
        return false;
    }
    schedule_open_script(text);
    return true;
}

// Without a handler the path is queued, and the oldest entries give way once the limit is
// exceeded. With one, the zero timer runs it after the caller returns, so the acknowledgement does
// not wait for the script to open.
void SingleInstanceCoordinator::schedule_open_script(const QString& path) {
    if (!_open_script_handler) {
        _pending_open_paths.append(path);
        while (_pending_open_paths.size() > SINGLE_INSTANCE_MAX_PENDING) {
            _pending_open_paths.removeFirst();
        }
        return;
    }
    QTimer::singleShot(0, this, [this, path] { invoke_open_script_handler(path); });
}

void SingleInstanceCoordinator::invoke_open_script_handler(const QString& path) {
    // The handler may have been cleared since the timer was set; the path then goes back to the
    // queue.
    if (!_open_script_handler) {
        schedule_open_script(path);
        return;
    }
    // A copy keeps the callable alive if the handler replaces itself through
    // set_open_script_handler while running.
    Handler handler = _open_script_handler;
    try {
        handler(path);
    } catch (const std::exception& e) {
        qCCritical(lcSingleInstance, "处理外部剧本打开请求失败: %s\n%s", qUtf8Printable(path), e.what());
    } catch (...) {
        // Nothing may escape from here, as exceptions must not pass through Qt's event loop.
        qCCritical(lcSingleInstance, "处理外部剧本打开请求失败: %s", qUtf8Printable(path));
    }
}

void SingleInstanceCoordinator::set_open_script_handler(Handler handler) {
    _open_script_handler = std::move(handler);
    // Works on a copy because an empty handler makes schedule_open_script append to the same queue
    // again. Arrival order is kept either way.
    const QStringList snapshot = _pending_open_paths;
    _pending_open_paths.clear();
    for (const QString& path : snapshot) {
        schedule_open_script(path);
    }
}

// Local requests share the queue and the deferred call with those from other processes.
void SingleInstanceCoordinator::request_open_script(const QString& path) { schedule_open_script(path); }

// Can be called repeatedly, as the destructor does after an explicit close: the flags are reset
// once their resource is released.
void SingleInstanceCoordinator::close() {
    // The keys are copied because abort() can trigger discard_socket, which changes the map during
    // the loop.
    const auto sockets = _socket_buffers.keys();
    for (QLocalSocket* socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
    _socket_buffers.clear();
    if (_server && _server->isListening()) {
        _server->close();
    }
    // Only the owner removes the endpoint; a secondary doing so would cut off the running primary.
    // The lock goes last, or a new primary could start listening and lose its endpoint here.
    if (_owns_server) {
        QLocalServer::removeServer(_server_name);
        _owns_server = false;
    }
    if (_owns_lock) {
        _lock_file->unlock();
        _owns_lock = false;
    }
}

}  // namespace tarvo::utils
