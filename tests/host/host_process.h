#pragma once
// One running importhost for a test: started on a free loopback port,
// killed and reaped when the test ends, however it ends.
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace host_test {

class Host {
public:
    // `program`, when given, is started instead of the importhost of this build.
    explicit Host(std::vector<std::string> args = {}, std::string program = IMPORTHOST_PROGRAM) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start importhost");
        }
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("port ", 0) == 0) port = std::stoi(line.substr(5));
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    // Asks the host to stop and returns its exit status.
    int stop() {
        kill(_pid, SIGTERM);
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The most resident memory the host has held so far, in bytes ("VmHWM").
    long long peak_resident_bytes() const { return status_kib("VmHWM:") * 1024; }
    long long resident_bytes() const { return status_kib("VmRSS:") * 1024; }

    pid_t pid() const { return _pid; }

    int port = 0;

private:
    long long status_kib(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(_pid) + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
        }
        return -1;
    }

    pid_t _pid = -1;
};

}  // namespace host_test
