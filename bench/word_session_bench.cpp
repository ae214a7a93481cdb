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
#include "bench/bench_support.h"
#include "tests/host/host_process.h"
#include "tests/host/word_session_client.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bench::median;
using bench::plays;
using bench::Run;

const char* const LAYOUTS[] = {"separate", "colon", "style"};

// bench_main.cpp gives the program a home of its own: the user's cache is
// found through the password database.
std::string mammoth_dir() {
    if (const char* dir = std::getenv("TARVO_MAMMOTH_DIR"); dir && *dir) return dir;
    const passwd* user = getpwuid(getuid());
    return std::string(user ? user->pw_dir : "") + "/.cache/tarvo-bench/npm/node_modules/mammoth";
}

// One conversion to HTML by mammoth in a node process of its own.
std::vector<std::string> mammoth_args(const std::string& dir, const fs::path& docx) {
    const std::string script = "require(process.argv[1]).convertToHtml({path: process.argv[2]})"
                               ".then(r => { if (!r.value.length) process.exit(1); })"
                               ".catch(() => process.exit(1));";
    return {"node", "-e", script, dir, docx.string()};
}

void WordSession(benchmark::State& state) {
    const std::string layout = LAYOUTS[state.range(0)];
    const int speeches = static_cast<int>(state.range(1));
    if (!bench::have_play_tools()) {
        state.SkipWithError("libreoffice and python3 are needed to write the plays");
        return;
    }
    const std::string docx = plays().bytes(layout, speeches, "docx");
    if (docx.empty()) {
        state.SkipWithError("the play could not be written");
        return;
    }
    const std::string filename = "play_" + layout + ".docx";
    bench::SessionTimes times;
    double peak_mb = 0;
    double kept_mb = 0;
    for (auto _ : state) {
        host_test::Host host({}, bench::importhost_program());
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
        state.SetIterationTime(times.add(steps));
        peak_mb = std::max(peak_mb, host.peak_resident_bytes() / 1048576.0);
        kept_mb = std::max(kept_mb, (host.resident_bytes() - before) / 1048576.0);
    }
    times.report(state, "session");
    const double session_median = median(times.totals);
    state.counters["peak_MB"] = peak_mb;
    state.counters["kept_MB"] = kept_mb;
    state.counters["docx_KB"] = docx.size() / 1024.0;
    const std::string mammoth = mammoth_dir();
    if (fs::exists(fs::path(mammoth) / "package.json")) {
        const Run run = bench::peer_median(mammoth_args(mammoth, plays().path(layout, speeches, "docx")), 3);
        if (run.seconds > 0) {
            state.counters["mammoth_s"] = run.seconds;
            state.counters["mammoth_MB"] = run.peak_mb;
            state.counters["ratio"] = session_median / run.seconds;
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
