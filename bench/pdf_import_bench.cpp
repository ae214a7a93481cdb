// The whole PDF import road over HTTP against a running importhost, as a
// client drives it (upload, start, language, the proposed profile, roster
// prepared and confirmed, result, the authoring document downloaded), the
// isolated parse worker included, on typeset plays of about 5, 25 and 100
// pages written by bench/make_play.py and LibreOffice headless. Every
// iteration is one import on a host of its own.
//
// Counters: "road_med" and "road_max", the whole road in seconds; "pages",
// the pages of the play; "pages_per_s" over the median; "peak_MB", the most
// resident memory of the host plus the most of any of its worker processes
// (an upper bound of what the road held at once). Beside it, on the same
// file, as whole processes: `pdftotext -bbox-layout` ("pdftotext_s",
// "pdftotext_MB", "pdftotext_pages_per_s") and `mutool draw -F stext`
// ("mutool_s", "mutool_MB"); a peer that is not installed is left out.
#include "bench/bench_support.h"
#include "tests/host/host_process.h"
#include "tests/host/pdf_backend.h"
#include "tests/host/pdf_import_client.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::median;

// Speeches of make_play.py's plays that fill about one page.
constexpr int SPEECHES_PER_PAGE = 17;

int page_count(const std::string& pdf) {
    static const std::regex page(R"(/Type\s*/Page[^s])");
    return static_cast<int>(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page), std::sregex_iterator()));
}

long long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
    }
    return 0;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        pid_t child = 0;
        while (in >> child) out.push_back(child);
    }
    return out;
}

// Watches the peak resident memory of the host's descendants (the parse
// workers) while an import runs: each one's high-water mark, read until it
// is gone.
class WorkerWatch {
public:
    explicit WorkerWatch(pid_t host) : _host(host), _thread([this] { watch(); }) {}
    ~WorkerWatch() { stop(); }
    double stop() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        return _peak_kib / 1024.0;
    }

private:
    void watch() {
        while (!_stop) {
            std::vector<pid_t> pending = children_of(_host);
            while (!pending.empty()) {
                const pid_t pid = pending.back();
                pending.pop_back();
                _peak_kib = std::max(_peak_kib, status_kib(pid, "VmHWM:"));
                for (pid_t c : children_of(pid)) pending.push_back(c);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t _host;
    std::atomic<bool> _stop{false};
    long long _peak_kib = 0;
    std::thread _thread;
};

void PdfImport(benchmark::State& state) {
    const int asked_pages = static_cast<int>(state.range(0));
    if (!bench::have_play_tools()) {
        state.SkipWithError("libreoffice and python3 are needed to write the plays");
        return;
    }
    const int speeches = asked_pages * SPEECHES_PER_PAGE;
    const std::string pdf = bench::plays().bytes("separate", speeches, "pdf");
    if (pdf.empty()) {
        state.SkipWithError("the play could not be written");
        return;
    }
    const int pages = page_count(pdf);
    const host_test::PdfBackend backend;
    bench::SessionTimes times;
    double peak_mb = 0;
    for (auto _ : state) {
        host_test::Host host({"--backend-root", backend.root.string()}, bench::importhost_program());
        // A host that stops removes its uploads; one that is killed leaves them.
        struct StopAtEnd {
            host_test::Host& host;
            ~StopAtEnd() { host.stop(); }
        } stop_at_end{host};
        if (host.port <= 0) {
            state.SkipWithError("importhost did not start");
            return;
        }
        httplib::Client client("127.0.0.1", host.port);
        client.set_read_timeout(600, 0);
        WorkerWatch workers(host.pid());
        const auto steps = host_test::run_pdf_import(client, pdf, "play.pdf");
        const double worker_mb = workers.stop();
        if (steps.size() != std::size(host_test::PDF_IMPORT_ROUTES) || steps.back().status != 200) {
            const auto& last = steps.back();
            state.SkipWithError(("import stopped at " + last.route + ": " + last.body.substr(0, 200)).c_str());
            return;
        }
        state.SetIterationTime(times.add(steps));
        peak_mb = std::max(peak_mb, host.peak_resident_bytes() / 1048576.0 + worker_mb);
    }
    times.report(state, "road");
    const double road = median(times.totals);
    state.counters["pages"] = pages;
    state.counters["pages_per_s"] = pages / road;
    state.counters["peak_MB"] = peak_mb;
    const std::string file = bench::plays().path("separate", speeches, "pdf").string();
    const fs::path out = bench::plays().dir() / "peer_out";
    const bench::Run text = bench::peer_median({"pdftotext", "-bbox-layout", file, out.string()}, 3);
    if (text.seconds > 0) {
        state.counters["pdftotext_s"] = text.seconds;
        state.counters["pdftotext_MB"] = text.peak_mb;
        state.counters["pdftotext_pages_per_s"] = pages / text.seconds;
    }
    const bench::Run mutool = bench::peer_median({"mutool", "draw", "-q", "-F", "stext", "-o", out.string(), file}, 3);
    if (mutool.seconds > 0) {
        state.counters["mutool_s"] = mutool.seconds;
        state.counters["mutool_MB"] = mutool.peak_mb;
    }
    std::error_code ec;
    fs::remove(out, ec);
}

BENCHMARK(PdfImport)->ArgName("pages")->Arg(5)->Arg(25)->Arg(100)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

}  // namespace
