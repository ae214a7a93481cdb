// The whole monolingual Word import session over HTTP against a running
// importhost, as a client drives it (upload, language, the proposal
// confirmed, roster prepared and confirmed, application), on generated plays
// of three sizes in the three speaker layouts. Every iteration is one session
// on a host of its own, so its peak resident memory is the session's.
//
// Counters: per request and in all ("session"), the median and the worst in
// seconds; "peak_MB", the host's most resident memory (VmHWM) over one session;
// "kept_MB", what the host still holds after the session beyond what it held
// before. Where the npm package mammoth is found (TARVO_MAMMOTH_DIR, else
// scripts/bench.sh's cache), its conversion of the same file to HTML as a
// whole node process is timed beside it: "mammoth_s", "mammoth_MB" and
// "ratio" (the session's median over mammoth's).
//
// TARVO_IMPORTHOST names another importhost program to drive (an earlier build,
// to compare). The plays are written by bench/make_play.py and LibreOffice headless into
// a temporary folder that is removed at exit; without LibreOffice the
// benchmark reports an error and runs nothing.
#include "tests/host/host_process.h"
#include "tests/host/word_session_client.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

const char* const LAYOUTS[] = {"separate", "colon", "style"};

// One temporary folder for the plays of a run, removed at exit.
class PlayFolder {
public:
    PlayFolder() {
        std::random_device rd;
        _dir = fs::temp_directory_path() / ("tarvo_word_bench_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(_dir);
    }
    ~PlayFolder() {
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }
    // The .docx of a play, written on first use; empty when it cannot be made.
    std::string docx(const std::string& layout, int speeches) {
        const std::string name = "play_" + layout + "_" + std::to_string(speeches);
        const auto found = _made.find(name);
        if (found != _made.end()) return found->second;
        const fs::path fodt = _dir / (name + ".fodt");
        const std::string make = "python3 '" + std::string(TARVO_SOURCE_DIR) + "/bench/make_play.py' " + layout + " " +
                                 std::to_string(speeches) + " '" + fodt.string() + "'";
        const std::string convert = "TMPDIR='" + _dir.string() + "' libreoffice -env:UserInstallation=file://" +
                                    (_dir / "profile").string() + " --headless --convert-to docx --outdir '" +
                                    _dir.string() + "' '" + fodt.string() + "' >/dev/null 2>&1";
        std::string bytes;
        if (std::system(make.c_str()) == 0 && std::system(convert.c_str()) == 0) {
            std::ifstream in(_dir / (name + ".docx"), std::ios::binary);
            std::ostringstream out;
            out << in.rdbuf();
            bytes = out.str();
        }
        _made[name] = bytes;
        return bytes;
    }
    fs::path path(const std::string& layout, int speeches) const {
        return _dir / ("play_" + layout + "_" + std::to_string(speeches) + ".docx");
    }

private:
    fs::path _dir;
    std::map<std::string, std::string> _made;
};

PlayFolder& plays() {
    static PlayFolder folder;
    return folder;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// bench_main.cpp gives the program a home of its own: the user's cache is
// found through the password database.
std::string mammoth_dir() {
    if (const char* dir = std::getenv("TARVO_MAMMOTH_DIR"); dir && *dir) return dir;
    const passwd* user = getpwuid(getuid());
    return std::string(user ? user->pw_dir : "") + "/.cache/tarvo-bench/npm/node_modules/mammoth";
}

struct Run {
    double seconds = -1;
    double peak_mb = 0;
};

// One conversion to HTML by mammoth in a node process of its own.
Run mammoth_run(const std::string& dir, const fs::path& docx) {
    const std::string script = "require(process.argv[1]).convertToHtml({path: process.argv[2]})"
                               ".then(r => { if (!r.value.length) process.exit(1); })"
                               ".catch(() => process.exit(1));";
    std::vector<std::string> args{"node", "-e", script, dir, docx.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mb = usage.ru_maxrss / 1024.0;
    return run;
}

void WordSession(benchmark::State& state) {
    const std::string layout = LAYOUTS[state.range(0)];
    const int speeches = static_cast<int>(state.range(1));
    if (std::system("command -v libreoffice >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0) {
        state.SkipWithError("libreoffice and python3 are needed to write the plays");
        return;
    }
    const std::string docx = plays().docx(layout, speeches);
    if (docx.empty()) {
        state.SkipWithError("the play could not be written");
        return;
    }
    const std::string filename = "play_" + layout + ".docx";
    std::map<std::string, std::vector<double>> per_route;
    std::vector<double> sessions;
    double peak_mb = 0;
    double kept_mb = 0;
    for (auto _ : state) {
        const char* other = std::getenv("TARVO_IMPORTHOST");
        host_test::Host host({}, other && *other ? std::string(other) : std::string(IMPORTHOST_PROGRAM));
        if (host.port <= 0) {
            state.SkipWithError("importhost did not start");
            return;
        }
        httplib::Client client("127.0.0.1", host.port);
        client.set_read_timeout(300, 0);
        const long long before = host.resident_bytes();
        const auto steps = host_test::run_word_session(client, docx, filename);
        if (steps.size() != std::size(host_test::WORD_SESSION_ROUTES) || steps.back().status != 200) {
            state.SkipWithError(("session stopped at " + steps.back().route).c_str());
            return;
        }
        double total = 0;
        for (const auto& s : steps) {
            per_route[s.route].push_back(s.seconds);
            total += s.seconds;
        }
        sessions.push_back(total);
        state.SetIterationTime(total);
        peak_mb = std::max(peak_mb, host.peak_resident_bytes() / 1048576.0);
        kept_mb = std::max(kept_mb, (host.resident_bytes() - before) / 1048576.0);
    }
    for (const char* route : host_test::WORD_SESSION_ROUTES) {
        const auto& v = per_route[route];
        const std::string name = std::string(route).substr(std::string(route).rfind('/') + 1);
        state.counters[name + "_med"] = median(v);
        state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
    }
    const double session_median = median(sessions);
    state.counters["session_med"] = session_median;
    state.counters["session_max"] = *std::max_element(sessions.begin(), sessions.end());
    state.counters["peak_MB"] = peak_mb;
    state.counters["kept_MB"] = kept_mb;
    state.counters["docx_KB"] = docx.size() / 1024.0;
    const std::string mammoth = mammoth_dir();
    if (fs::exists(fs::path(mammoth) / "package.json")) {
        std::vector<double> times;
        double mammoth_mb = 0;
        for (int i = 0; i < 3; ++i) {
            const Run run = mammoth_run(mammoth, plays().path(layout, speeches));
            if (run.seconds < 0) break;
            times.push_back(run.seconds);
            mammoth_mb = std::max(mammoth_mb, run.peak_mb);
        }
        if (!times.empty()) {
            state.counters["mammoth_s"] = median(times);
            state.counters["mammoth_MB"] = mammoth_mb;
            state.counters["ratio"] = session_median / median(times);
        }
    }
}

// Speeches: a short play, one of Hamlet's size (about 31,000 words), and twice that.
BENCHMARK(WordSession)
    ->ArgsProduct({{0, 1, 2}, {300, 1200, 2400}})
    ->ArgNames({"layout", "speeches"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
