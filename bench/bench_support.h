#pragma once
// What the import benchmarks share: generated plays written by
// bench/make_play.py and LibreOffice headless into one temporary folder per
// run, the median of a sample, and a peer program timed as a whole process.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/host/session_steps.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline bool have_play_tools() {
    return std::system("command -v libreoffice >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") == 0;
}

// One temporary folder for the plays of a run, removed at exit. A play is
// written once per layout, size and format ("docx" or "pdf").
class PlayFolder {
public:
    PlayFolder() {
        std::random_device rd;
        _dir = fs::temp_directory_path() / ("tarvo_bench_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(_dir);
    }
    ~PlayFolder() {
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }
    PlayFolder(const PlayFolder&) = delete;
    PlayFolder& operator=(const PlayFolder&) = delete;

    // The bytes of the play; empty when it cannot be written.
    std::string bytes(const std::string& layout, int speeches, const std::string& format) {
        const std::string name = stem(layout, speeches);
        const std::string key = name + "." + format;
        const auto found = _made.find(key);
        if (found != _made.end()) return found->second;
        const fs::path fodt = _dir / (name + ".fodt");
        const std::string make = "python3 '" + std::string(TARVO_SOURCE_DIR) + "/bench/make_play.py' " + layout +
                                 " " + std::to_string(speeches) + " '" + fodt.string() + "'";
        const std::string convert = "TMPDIR='" + _dir.string() + "' libreoffice -env:UserInstallation=file://" +
                                    (_dir / "profile").string() + " --headless --convert-to " + format +
                                    " --outdir '" + _dir.string() + "' '" + fodt.string() + "' >/dev/null 2>&1";
        std::string bytes;
        if (std::system(make.c_str()) == 0 && std::system(convert.c_str()) == 0) {
            std::ifstream in(path(layout, speeches, format), std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            bytes = out.str();
        }
        _made[key] = bytes;
        return bytes;
    }
    fs::path path(const std::string& layout, int speeches, const std::string& format) const {
        return _dir / (stem(layout, speeches) + "." + format);
    }
    const fs::path& dir() const { return _dir; }

private:
    static std::string stem(const std::string& layout, int speeches) {
        return "play_" + layout + "_" + std::to_string(speeches);
    }

    fs::path _dir;
    std::map<std::string, std::string> _made;
};

inline PlayFolder& plays() {
    static PlayFolder folder;
    return folder;
}

struct Run {
    double seconds = -1;  // below 0: the program could not run or failed
    double peak_mb = 0;
};

// One run of a program found on PATH, its output thrown away: the wall time
// from start to end and its most resident memory. The program is started by
// /usr/bin/time where it is installed: a child started straight from this
// process is charged this process's resident memory too, up to its exec.
inline Run run_process(std::vector<std::string> args) {
    const fs::path peak_file = plays().dir() / "peak_kib";
    const bool timed = fs::exists("/usr/bin/time");
    if (timed) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mb = usage.ru_maxrss / 1024.0;
    if (timed) {
        std::ifstream in(peak_file);
        long long kib = 0;
        if (in >> kib) run.peak_mb = kib / 1024.0;
        std::error_code ec;
        fs::remove(peak_file, ec);
    }
    return run;
}

// The median time and the highest peak of `times` runs; seconds below 0 when
// any run failed.
inline Run peer_median(const std::vector<std::string>& args, int times) {
    std::vector<double> seconds;
    Run out;
    for (int i = 0; i < times; ++i) {
        const Run run = run_process(args);
        if (run.seconds < 0) return {};
        seconds.push_back(run.seconds);
        out.peak_mb = std::max(out.peak_mb, run.peak_mb);
    }
    out.seconds = median(seconds);
    return out;
}

// The importhost to drive: this build's, or the one TARVO_IMPORTHOST names
// (an earlier build, to compare).
inline std::string importhost_program() {
    const char* other = std::getenv("TARVO_IMPORTHOST");
    return other && *other ? std::string(other) : std::string(IMPORTHOST_PROGRAM);
}

// The times of the sessions of a benchmark, per route and in all.
struct SessionTimes {
    std::map<std::string, std::vector<double>> per_route;
    std::vector<double> totals;

    // Adds one session's steps and returns its total.
    double add(const std::vector<host_test::Step>& steps) {
        double total = 0;
        for (const auto& s : steps) {
            per_route[s.route].push_back(s.seconds);
            total += s.seconds;
        }
        totals.push_back(total);
        return total;
    }
    // "<last segment of the route>_med" and "_max" for every route, and
    // `name`_med and `name`_max over the whole sessions.
    void report(benchmark::State& state, const std::string& name) const {
        for (const auto& [route, seconds] : per_route) {
            const std::string key = route.substr(route.rfind('/') + 1);
            state.counters[key + "_med"] = median(seconds);
            state.counters[key + "_max"] = *std::max_element(seconds.begin(), seconds.end());
        }
        state.counters[name + "_med"] = median(totals);
        state.counters[name + "_max"] = *std::max_element(totals.begin(), totals.end());
    }
};

}  // namespace bench
