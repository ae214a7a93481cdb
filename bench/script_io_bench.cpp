// Loading and saving a .qivs script of 500, 5,000 and 50,000 generated cues
// through the script file reader and writer.
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include "app/data/enhanced_script_loader.h"

using namespace tarvo;

namespace {

// A script as an operator's looks: two speakers in turn, a translation per
// cue, a note on every tenth.
models::SubtitleDocument generated_script(int cues) {
    models::SubtitleDocument doc;
    doc.doc_uuid = QStringLiteral("3f2b1c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
    doc.meta.title = QStringLiteral("Benchmark");
    for (int i = 0; i < cues; ++i) {
        auto cue = std::make_shared<models::Cue>(i + 1, i % 2 ? QStringLiteral("安娜") : QStringLiteral("Ben"),
                                                 QStringLiteral("第 %1 句台词，带一点长度的文本。").arg(i + 1));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("Line %1, with some length to it.").arg(i + 1));
        if (i % 10 == 0) cue->notes = QStringLiteral("note %1").arg(i);
        doc.cues->push_back(cue);
    }
    return doc;
}

void BM_ScriptSave(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.qivs"));
    models::SubtitleDocument doc = generated_script(static_cast<int>(state.range(0)));
    data::EnhancedScriptLoader loader;
    for (auto _ : state) loader.save_script(doc, path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ScriptLoad(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.qivs"));
    models::SubtitleDocument doc = generated_script(static_cast<int>(state.range(0)));
    data::EnhancedScriptLoader loader;
    loader.save_script(doc, path);
    for (auto _ : state) {
        models::SubtitleDocument loaded = loader.load_script(path);
        if (static_cast<std::int64_t>(loaded.cues->size()) != state.range(0)) state.SkipWithError("cues lost");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ScriptSave)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLoad)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
