#pragma once
// One console per user is the primary: it holds a per-user lock file and a
// local-socket endpoint. Later launches hand one script path to it over the
// socket (one compact JSON line per request, "accepted\n" per valid line)
// and end. Paths that arrive before the console attaches its handler wait in
// one bounded queue. GUI thread only.
#include <QByteArray>
#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace tarvo::utils {

enum class InstanceClaimResult { PRIMARY, SECONDARY, ERROR };
QString to_text(InstanceClaimResult result);

inline constexpr int SINGLE_INSTANCE_CONNECT_ATTEMPTS = 4;
inline constexpr int SINGLE_INSTANCE_CONNECT_TIMEOUT_MS = 750;
inline constexpr int SINGLE_INSTANCE_CONNECT_PAUSE_MS = 50;
inline constexpr int SINGLE_INSTANCE_IPC_TIMEOUT_MS = 15000;
inline constexpr qsizetype SINGLE_INSTANCE_MAX_MESSAGE_BYTES = 65536;  // line feed included
inline constexpr qsizetype SINGLE_INSTANCE_MAX_PENDING = 16;           // oldest dropped beyond

// An absolute socket path: "Tarvo.desktop." and 16 hexadecimal digits of the
// data location's digest, in $XDG_RUNTIME_DIR when it is private to the user,
// else in the 0700 folder "run" of the data location.
QString build_single_instance_server_name();
QString build_single_instance_lock_path(const QString& server_name);

// The request line, line feed included.
QByteArray build_open_script_request(const QString& path);

class SingleInstanceCoordinator : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& path)>;

    explicit SingleInstanceCoordinator(const QString& server_name = QString(), const QString& lock_file_path = QString(),
                                       QObject* parent = nullptr);
    ~SingleInstanceCoordinator() override;

    const QString& server_name() const { return _server_name; }
    const QString& lock_file_path() const { return _lock_file_path; }

    InstanceClaimResult claim_primary();
    // Secondary side, blocking and bounded; true once the primary answered.
    bool forward_open_script(const QString& path);
    void set_open_script_handler(Handler handler);
    void request_open_script(const QString& path);
    void close();

    QStringList pending_open_paths() const { return _pending_open_paths; }

    // Timeouts are named constants; tests shorten them.
    void set_ipc_timeout_ms_for_tests(int ms) { _ipc_timeout_ms = ms; }

private:
    void accept_pending_connections();
    void consume_socket(QLocalSocket* socket);
    void discard_socket(QLocalSocket* socket);
    bool dispatch_payload(const QByteArray& line);
    void schedule_open_script(const QString& path);
    void invoke_open_script_handler(const QString& path);

    QString _server_name;
    QString _lock_file_path;
    std::unique_ptr<QLockFile> _lock_file;
    QLocalServer* _server = nullptr;
    QHash<QLocalSocket*, QByteArray> _socket_buffers;
    Handler _open_script_handler;
    QStringList _pending_open_paths;
    bool _owns_server = false;
    bool _owns_lock = false;
    int _ipc_timeout_ms = SINGLE_INSTANCE_IPC_TIMEOUT_MS;
};

// Reads the acknowledgement line within the limit.
bool wait_for_accept_ack(QLocalSocket* socket, int timeout_ms = SINGLE_INSTANCE_IPC_TIMEOUT_MS);

}  // namespace tarvo::utils
