// Switching the cue with three theatre output windows open: the player steps
// to the next cue and each window shows it and paints, as the console does
// between two presses of the go key.
#include <QRect>
#include <benchmark/benchmark.h>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"

using namespace tarvo::core;

namespace {

constexpr int WINDOWS = 3;
constexpr int CUES = 200;

class MemoryStore : public ScreenConfigStorage {
public:
    Configs load() override {
        Configs out;
        for (const auto& [id, cfg] : default_window_configs()) out.insert_or_assign(id, cfg);
        return out;
    }
    void save(const Configs&) override {}
    bool needs_rewrite() const override { return false; }
    QString last_warning() const override { return {}; }
};

// A screen as the assignment service sees one.
std::unique_ptr<QObject> display(int index) {
    auto s = std::make_unique<QObject>();
    const QRect geometry(index * 1920, 0, 1920, 1080);
    s->setProperty("name", QStringLiteral("S%1").arg(index));
    s->setProperty("serialNumber", QString());
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("availableGeometry", geometry);
    s->setProperty("devicePixelRatio", 1.0);
    return s;
}

void BM_CueSwitchThreeWindows(benchmark::State& state) {
    auto cues = std::make_shared<tarvo::models::CueList>();
    for (int i = 0; i < CUES; ++i) {
        auto cue = std::make_shared<tarvo::models::Cue>(i + 1, QStringLiteral("安娜"),
                                                        QStringLiteral("第 %1 句台词，在三块屏幕上同时显示。").arg(i + 1));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("Line %1, shown on three screens at once.").arg(i + 1));
        cues->push_back(cue);
    }
    std::vector<std::unique_ptr<QObject>> screens;
    for (int i = 0; i < WINDOWS; ++i) screens.push_back(display(i));
    SubtitlePlayer player(cues);
    SubtitleScreenConfigService configs(std::make_shared<MemoryStore>(), 5);
    SubtitleScreenAssignmentService assignments(
        [&] { return screens.front().get(); },
        [&] {
            std::vector<QObject*> out;
            for (const auto& s : screens) out.push_back(s.get());
            return out;
        },
        false);
    auto manager = std::make_unique<SubtitleWindowManager>(&player, &configs, &assignments);
    auto coordinator = std::make_unique<SubtitleOutputCoordinator>([&] { return manager.get(); }, &assignments);
    coordinator->bind_player(&player);
    player.go(0);
    for (int id = 1; id <= WINDOWS; ++id) {
        assignments.assign(id, screens[id - 1].get());
        if (!manager->show_window(id, false) || !coordinator->start_theater_window(id)) {
            state.SkipWithError("an output window did not start");
            return;
        }
    }
    for (auto _ : state) {
        player.next();
        if (player.current_index() + 1 >= CUES) player.go(0);
        for (int id = 1; id <= WINDOWS; ++id) manager->get_window(id)->repaint();
    }
    state.SetItemsProcessed(state.iterations());
    coordinator.reset();
    manager.reset();
}

}  // namespace

BENCHMARK(BM_CueSwitchThreeWindows)->Unit(benchmark::kMicrosecond);
