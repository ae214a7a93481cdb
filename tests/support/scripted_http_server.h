#pragma once
// One scripted HTTP server on 127.0.0.1 with a free port, running on its own
// thread for the life of the object; stands in for the outside services.
#include <httplib.h>

#include <QString>
#include <atomic>
#include <thread>

namespace tarvo::testing {

class ScriptedHttpServer {
public:
    ScriptedHttpServer() { _port = _server.bind_to_any_port("127.0.0.1"); }
    ~ScriptedHttpServer() { stop(); }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    httplib::Server& server() { return _server; }
    // Call after the routes are registered.
    void start() {
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::yield();
    }
    void stop() {
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
    }
    int port() const { return _port; }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path);
    }

private:
    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
};

}  // namespace tarvo::testing
