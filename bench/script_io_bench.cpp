// Loading and saving a .qivs script of 500, 5,000 and 50,000 generated cues
// through the script file reader and writer, and the interface thread while
// an autosave of such a script runs.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_save_services.h"

using namespace tarvo;

namespace {

// A script as an operator's looks: two speakers in turn, a translation per
// cue, a note on every tenth.
models::SubtitleDocument generated_script(int cues) {
    // The cues are pushed into the list the document already comes with. All content follows from
    // the index and the uuid is fixed, so equal sizes give equal scripts in every run.
    models::SubtitleDocument doc;
    doc.doc_uuid = QStringLiteral("3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
    doc.meta.title = QStringLiteral("Benchmark");
    for (int i = 0; i < cues; ++i) {
        // Even indexes speak as Ben, odd ones as 安娜. Cue numbers and texts count from 1, while the
        // notes below use the index: cue 1 carries "note 0" and cue 11 "note 10".
        auto cue = std::make_shared<models::Cue>(i + 1, i % 2 ? QStringLiteral("安娜") : QStringLiteral("Ben"),
                                                 QStringLiteral("第 %1 句台词，带一点长度的文本。").arg(i + 1));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("Line %1, with some length to it.").arg(i + 1));
        if (i % 10 == 0) cue->notes = QStringLiteral("note %1").arg(i);
        doc.cues->push_back(cue);
    }
    return doc;
}

// Sorts its own copy, so the caller's order of runs survives. An even count gives the mean of the
// middle two: 1, 2, 3, 10 yields 2.5. An empty list gives 0.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median and the worst of the timed runs, read by the results table.
void set_spread(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["median_ms"] = median_of(ms);
    // The empty case is tested first because max_element would then return end(), which must not
    // be read.
    state.counters["worst_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
}

// Each iteration saves the same document to the same path, so every save after the first finds a
// file already there. Generating the script is not timed.
void BM_ScriptSave(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.qivs"));
    models::SubtitleDocument doc = generated_script(static_cast<int>(state.range(0)));
    data::EnhancedScriptLoader loader;
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        loader.save_script(doc, path);
        ms.push_back(clock.nsecsElapsed() / 1e6);
        state.SetIterationTime(ms.back() / 1e3);
    }
    // Counts cues rather than files, so the reported rate is cues per second and can be compared
    // across sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    set_spread(state, ms);
}

void BM_ScriptLoad(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.qivs"));
    models::SubtitleDocument doc = generated_script(static_cast<int>(state.range(0)));
    data::EnhancedScriptLoader loader;
    // The file is written once, before the loop; iterations only read it.
    loader.save_script(doc, path);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        models::SubtitleDocument loaded = loader.load_script(path);
        // The time is taken before the count is checked and before the loaded document is
        // destroyed at the end of the iteration, so neither is part of the load.
        ms.push_back(clock.nsecsElapsed() / 1e6);
        state.SetIterationTime(ms.back() / 1e3);
        if (static_cast<std::int64_t>(loaded.cues->size()) != state.range(0)) state.SkipWithError("cues lost");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    set_spread(state, ms);
}

// The open script as the autosave sees it.
class OpenScript final : public core::autosave::AutosaveScriptSource {
public:
    // The benchmark sets these fields directly, and the autosave manager reaches the same document
    // through the pointer from document(). An edit made here is therefore what the next autosave
    // sees, and the object must outlive the manager.
    models::SubtitleDocument doc;
    QString path;
    std::optional<core::autosave::FileIdentityHint> identity;
    models::SubtitleDocument* document() override { return &doc; }
    QString filepath() const override { return path; }
    models::CueListPtr cues() const override { return doc.cues; }
    std::optional<core::autosave::FileIdentityHint> last_file_identity() const override { return identity; }
    void set_last_file_identity(const core::autosave::FileIdentityHint& id) override { identity = id; }
};

// One autosave of an open script (an edit, the debounce, the snapshot on
// this thread, the write on the save worker, the result back here), with a
// 1 ms timer on this thread: the longest gap between two of its ticks is the
// longest time the interface could not react.
void BM_AutosaveStall(benchmark::State& state) {
    data::install_script_save_services();
    QTemporaryDir folder;
    OpenScript script;
    script.path = folder.filePath(QStringLiteral("show.qivs"));
    script.doc = generated_script(static_cast<int>(state.range(0)));
    data::EnhancedScriptLoader loader;
    // Saving and loading back gives the script a file on disk and the identity the loader noted
    // for it, as after opening a script, so the first autosave does not start from an unsaved
    // document.
    loader.save_script(script.doc, script.path);
    script.doc = loader.load_script(script.path);
    script.identity = loader.last_file_identity;

    // Declared before the manager, which gets its address, so it is destroyed after it.
    core::autosave::SaveCoordinator coordinator;
    core::autosave::AutosaveManager::Options options;
    options.coordinator = &coordinator;
    // A debounce of 1 ms keeps waiting out of the measured duration. The hour set below is longer
    // than 20 iterations could last even if each ran into its limit of 30 s, 600 s in all.
    options.debounce_ms = 1;
    options.snapshot_ms = 3600 * 1000;
    core::autosave::AutosaveManager manager(&script, options);

    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;
    qint64 longest = 0;
    qint64 longest_at = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // While this thread is busy no tick can run, so the next one sees the whole gap. Ticks at 10,
    // 11 and 48 ms give a longest gap of 37 ms that began at 11 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last_tick > longest) {
            longest = now - last_tick;
            longest_at = last_tick;
        }
        last_tick = now;
    });
    std::vector<double> stalls;
    std::vector<double> durations;
    std::vector<double> snapshots;
    std::vector<double> stalls_at_snapshot;
    std::vector<double> stalls_at_result;
    int edit = 0;
    for (auto _ : state) {
        QEventLoop loop;
        // Any status other than saving or modified ends the wait, a failure as much as a success;
        // is_dirty() below tells them apart.
        const auto saved = QObject::connect(&manager, &core::autosave::AutosaveManager::status_changed, &loop,
                                            [&](const QString& status) {
                                                if (status != core::autosave::STATUS_SAVING &&
                                                    status != core::autosave::STATUS_MODIFIED) {
                                                    loop.quit();
                                                }
                                            });
        // Keeps the benchmark from hanging when no final status arrives. The timer's receiver is
        // this iteration's loop, so a shot still pending when the loop is destroyed does nothing.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // The number rises with every iteration, so each save has a real change to write. The
        // edits move on one cue at a time and wrap round at the end of the list.
        const QString note = QStringLiteral("edit %1").arg(edit);
        (*script.doc.cues)[static_cast<std::size_t>(edit++ % script.doc.cues->size())]->notes = note;
        ticker.start();
        const qint64 start = clock.nsecsElapsed();
        // Counting from here includes the time mark_dirty() itself takes in the first gap.
        last_tick = start;
        longest = 0;
        manager.mark_dirty(QStringLiteral("bench"));
        loop.exec();
        const qint64 end = clock.nsecsElapsed();
        // The work that ends the loop may be the longest stall, and no tick follows it. The
        // stretch from the last tick to the end is therefore compared as well.
        longest = std::max(longest, end - last_tick);
        ticker.stop();
        QObject::disconnect(saved);
        if (manager.is_dirty()) state.SkipWithError("the autosave did not finish");
        stalls.push_back(longest / 1e6);
        snapshots.push_back(manager.last_snapshot_main_ms);
        // The snapshot is taken on this thread right after the debounce; a
        // later stall is the handling of the worker's result.
        (longest_at - start < 20 * 1000000LL ? stalls_at_snapshot : stalls_at_result).push_back(longest / 1e6);
        durations.push_back((end - start) / 1e6);
        // The benchmark's own time is the longest stall, not the length of the autosave, which is
        // reported as autosave_median_ms.
        state.SetIterationTime(longest / 1e9);
    }
    state.counters["stall_median_ms"] = median_of(stalls);
    state.counters["stall_worst_ms"] = stalls.empty() ? 0.0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["snapshot_on_this_thread_median_ms"] = median_of(snapshots);
    // This counter and the next are numbers of iterations, not times. Each iteration adds to one
    // of them, so together they give the iteration count.
    state.counters["longest_stall_at_snapshot"] = static_cast<double>(stalls_at_snapshot.size());
    state.counters["longest_stall_at_result"] = static_cast<double>(stalls_at_result.size());
    state.counters["autosave_median_ms"] = median_of(durations);
    // Called while the manager and the script still exist, before the locals are destroyed.
    coordinator.shutdown();
}

}  // namespace

// The counts are fixed because one iteration is a whole autosave; the script ten times as large
// gets 5 instead of 20.
BENCHMARK(BM_AutosaveStall)->Arg(5000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutosaveStall)->Arg(50000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Without a fixed count the library chooses the iterations from the manual times, so median and
// worst rest on fewer runs for large scripts than for small ones.
BENCHMARK(BM_ScriptSave)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLoad)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);
