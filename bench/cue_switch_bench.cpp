// Switching the cue with three theatre output windows shown, as the console
// does between two presses of the go key: the player steps to the next cue,
// control returns to the event loop and every window paints what changed.
// Window 3 shows only one character's lines, so most switches leave it as
// it was. Per switch the bench records the time spent inside next(), the
// paints of each window's display area and when the last window finished
// painting; it reports median, 99th percentile and worst of that time. A
// second case takes the cached glyphs away before every switch.
// Run it on real X windows with QT_QPA_PLATFORM=xcb under xvfb-run.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGraphicsView>
#include <QLabel>
#include <QRect>
#include <QWindow>
#include <QTimer>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/glyph_mask_cache.h"

using namespace tarvo::core;

namespace {

// Window ids run from 1 to WINDOWS while the screens list is indexed from 0, so id 3 goes with
// screens[2]. The count also enters the divisor of paints_per_window_switch.
constexpr int WINDOWS = 3;
// Fixed so that the percentiles rest on the same number of samples in every run. With 300 samples
// the 99th percentile is index 296 of the sorted values, the fourth largest.
constexpr int SWITCHES = 300;
// Time left to the event loop after each switch: long enough to see a late
// second paint, short of the next press.
constexpr int SETTLE_MS = 40;
// A window id, counted from 1. It must not exceed WINDOWS, or no window gets the character filter.
constexpr int FILTERED_WINDOW = 3;
const QString FILTERED_CHARACTER = QStringLiteral("安娜");
// Cue i takes entry i % 10. The filtered character stands only in the last entry, so it speaks one
// cue in ten: indexes 9, 19, 29 and so on.
const QStringList SPEAKERS{QStringLiteral("Ben"), QStringLiteral("卡拉"), QStringLiteral("Dmitri"),
                           QStringLiteral("伊娃"), QStringLiteral("Ben"), QStringLiteral("卡拉"),
                           QStringLiteral("Dmitri"), QStringLiteral("伊娃"), QStringLiteral("Ben"),
                           FILTERED_CHARACTER};

// Starts every load from the default window configurations and drops whatever is saved, so a run
// neither depends on settings from an earlier one nor leaves any behind.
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
    // Plain QObjects with dynamic properties stand in for the screens, so three of them exist
    // whatever the X server offers. The caller owns each one and must keep it alive while the
    // assignment service can hand out its pointer.
    auto s = std::make_unique<QObject>();
    // Screens lie side by side without overlap: index 1 covers x from 1920 to 3839.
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

// The style an operator sets for a bilingual show.
tarvo::utils::Json show_style() {
    tarvo::utils::Json style = tarvo::utils::Json::object();
    style["font"] = "WenQuanYi Micro Hei";
    style["size"] = 56;
    style["color"] = {{"default", "#FFFFFF"}, {"Ben", "#FFE08A"}, {"安娜", "#9AD0FF"}};
    style["background_color"] = "#101010";
    style["background_alpha"] = 160;
    style["line_height"] = 1.3;
    style["language_spacing"] = 18;
    // "en" is the key under which run_cue_switches stores each cue's translation; the two must
    // agree for the second language to have text.
    style["selected_languages"] = {nullptr, "en"};
    style["show_secondary_language"] = true;
    style["horizontal_margin"] = 80;
    style["vertical_margin"] = 60;
    style["position"] = {{"x", 0}, {"y", 0}};
    return style;
}

// Watches one window: paints of its display area, and the moment its last
// repaint (paint and flush to the screen) ended.
class PaintProbe : public QObject {
public:
    // The window must already contain a QGraphicsView, because its viewport is looked up here and
    // used at once. A graphics view receives its paint events on the viewport, so the paint count
    // needs a second filter there. The clock is kept by reference and must outlive the probe.
    PaintProbe(QWidget* window, const QElapsedTimer& clock) : _window(window), _clock(clock) {
        window->installEventFilter(this);
        _area = window->findChild<QGraphicsView*>()->viewport();
        _area->installEventFilter(this);
    }
    int paints = 0;
    // Both times stay at -1 until a repaint has been seen since reset(); the benchmark's std::max
    // then passes over them.
    qint64 first_paint_end_ns = -1;
    qint64 last_paint_end_ns = -1;
    void reset() {
        paints = 0;
        first_paint_end_ns = last_paint_end_ns = -1;
    }

protected:
    // Qt repaints a window's dirty regions and flushes them while handling UpdateRequest. To read
    // the clock after that work, the filter delivers the event itself and returns true, so that it
    // is not handled a second time. Paint events sent meanwhile come back through this filter and
    // raise the count. _inside lets a nested request take the normal way.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _area && event->type() == QEvent::Paint) ++paints;
        if (watched == _window && event->type() == QEvent::UpdateRequest && !_inside) {
            const int before = paints;
            _inside = true;
            watched->event(event);
            _inside = false;
            // Only a repaint that reached the display area sets the times. Two such repaints
            // ending at 4 ms and 19 ms leave first at 4, last at 19 and paints at 2.
            if (paints != before) {
                last_paint_end_ns = _clock.nsecsElapsed();
                if (first_paint_end_ns < 0) first_paint_end_ns = last_paint_end_ns;
            }
            return true;
        }
        return false;
    }

private:
    QWidget* _window;
    QWidget* _area = nullptr;
    const QElapsedTimer& _clock;
    bool _inside = false;
};

// Unlike a sleep, this keeps timers, paints and window system events flowing while the time
// passes.
void run_event_loop_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Looks every 10 ms for up to about 5 seconds. The window handle is null until the native window
// exists, so it is tested before isExposed().
bool wait_exposed(QWidget* w) {
    for (int waited = 0; waited < 5000; waited += 10) {
        if (w->windowHandle() && w->windowHandle()->isExposed()) return true;
        run_event_loop_for(10);
    }
    return false;
}

// Takes the nearest rank without interpolating, on a sorted copy. For four values and p = 0.5 the
// index is 0.5 * 3 + 0.5 = 2, the upper of the middle two. For p = 1.0 std::min holds the index at
// the last value. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::min<double>(values.size() - 1, p * (values.size() - 1) + 0.5));
    return values[index];
}

// The null character keeps the two labels apart, so text moving from one label to the other still
// counts as a change: "ab" with "" differs from "a" with "b".
QString shown_text(const tarvo::views::EnhancedSubtitleWindow* w) {
    return w->primary_label->text() + QChar(0) + w->secondary_label->text();
}

// With `new_glyphs`, every switch finds the glyph masks of large text gone,
// as if each cue brought only characters not shown before.
void run_cue_switches(benchmark::State& state, bool new_glyphs) {
    const int cue_count = static_cast<int>(state.range(0));
    auto cues = std::make_shared<tarvo::models::CueList>();
    for (int i = 0; i < cue_count; ++i) {
        auto cue = std::make_shared<tarvo::models::Cue>(
            i + 1, SPEAKERS[i % SPEAKERS.size()], QStringLiteral("第 %1 句台词，在三块屏幕上同时显示。").arg(i + 1));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("Line %1, shown on three screens at once.").arg(i + 1));
        cues->push_back(cue);
    }
    // Declared before the services whose callbacks hand out these pointers, so the screens are
    // destroyed after them.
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
    // Puts the player on the first cue before any window is shown, so the first measured switch
    // starts from a known place.
    player.go(0);
    const tarvo::utils::Json style = show_style();
    std::vector<tarvo::views::EnhancedSubtitleWindow*> windows;
    for (int id = 1; id <= WINDOWS; ++id) {
        assignments.assign(id, screens[id - 1].get());
        if (!manager->show_window(id, false)) {
            state.SkipWithError("an output window did not show");
            return;
        }
        player.set_window_active(id, true);
        auto* w = manager->get_window(id);
        // Every window gets the same size and style, so apart from the character filter they have
        // the same area to paint.
        w->apply_windowed_size(1920, 1080);
        w->apply_unified_style(style);
        if (id == FILTERED_WINDOW) w->set_assigned_character(FILTERED_CHARACTER);
        // The theatre output is started only once the window is exposed, since Qt does not paint a
        // window that is not. A failure ends the benchmark with an error instead of timing fewer
        // windows.
        if (!wait_exposed(w) || !coordinator->start_theater_window(id)) {
            state.SkipWithError("an output window did not start");
            return;
        }
        windows.push_back(w);
    }
    // Lets the paints caused by the setup run out before the probes exist, so they are not taken
    // for paints of the first switch.
    run_event_loop_for(200);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<PaintProbe>> probes;
    for (auto* w : windows) probes.push_back(std::make_unique<PaintProbe>(w, clock));

    std::vector<double> last_paint_ms;
    std::vector<double> first_paint_ms;
    std::vector<double> next_ms;
    long changed_switches = 0, changed_paints = 0, unchanged_switches = 0, unchanged_paints = 0;
    long all_paints = 0;
    for (auto _ : state) {
        // The old texts are copied and the probes reset before the start time is read, so neither
        // adds to the measured time.
        std::vector<QString> before;
        for (auto* w : windows) before.push_back(shown_text(w));
        for (auto& p : probes) p->reset();
        // Clearing comes before the start time: the cost of emptying the cache is left out, that
        // of drawing the glyphs again is included.
        if (new_glyphs) tarvo::views::GlyphMaskCache::shared().clear();
        const qint64 start = clock.nsecsElapsed();
        player.next();
        const qint64 after_next = clock.nsecsElapsed();
        run_event_loop_for(SETTLE_MS);
        if (player.current_index() + 1 >= player.total_cues()) player.go(0);

        // Starting from the return of next() covers windows that did not paint. With a start at 0,
        // next() back at 2 ms and last paints at 6, 9 and -1, the switch took 9 ms; with no paints
        // at all it would be 2 ms.
        qint64 last_end = after_next;
        qint64 last_first_end = after_next;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            // A window counts as changed by its text, not by its paints, so repaints of a window
            // whose text stayed the same show up in a counter of their own.
            const bool changed = shown_text(windows[i]) != before[i];
            all_paints += probes[i]->paints;
            if (changed) {
                ++changed_switches;
                changed_paints += probes[i]->paints;
            } else {
                ++unchanged_switches;
                unchanged_paints += probes[i]->paints;
            }
            last_end = std::max(last_end, probes[i]->last_paint_end_ns);
            last_first_end = std::max(last_first_end, probes[i]->first_paint_end_ns);
        }
        const double to_last_paint = (last_end - start) / 1e6;
        last_paint_ms.push_back(to_last_paint);
        first_paint_ms.push_back((last_first_end - start) / 1e6);
        next_ms.push_back((after_next - start) / 1e6);
        // The library expects seconds. Only the time up to the last paint is passed on, which
        // leaves the settling time out of the result.
        state.SetIterationTime(to_last_paint / 1e3);
    }
    state.counters["next_median_ms"] = percentile(next_ms, 0.5);
    state.counters["shown_median_ms"] = percentile(first_paint_ms, 0.5);
    state.counters["shown_p99_ms"] = percentile(first_paint_ms, 0.99);
    state.counters["shown_worst_ms"] = percentile(first_paint_ms, 1.0);
    state.counters["last_paint_median_ms"] = percentile(last_paint_ms, 0.5);
    state.counters["last_paint_p99_ms"] = percentile(last_paint_ms, 0.99);
    state.counters["last_paint_worst_ms"] = percentile(last_paint_ms, 1.0);
    // Over 300 switches of three windows the divisor is 900, so 900 paints give 1.0. The lower
    // bound of 1 here and in the next two counters prevents a division by zero.
    state.counters["paints_per_window_switch"] =
        static_cast<double>(all_paints) / std::max<long>(1, state.iterations() * WINDOWS);
    state.counters["paints_per_changed_window"] =
        static_cast<double>(changed_paints) / std::max<long>(1, changed_switches);
    state.counters["paints_per_unchanged_window"] =
        static_cast<double>(unchanged_paints) / std::max<long>(1, unchanged_switches);
    state.counters["unchanged_window_switches"] = static_cast<double>(unchanged_switches);
    // The order matters: the probes hold pointers to the windows, and the coordinator's callback
    // reads the manager, so the manager goes last.
    probes.clear();
    coordinator.reset();
    manager.reset();
}

void BM_CueSwitch(benchmark::State& state) { run_cue_switches(state, false); }
void BM_CueSwitchNewGlyphs(benchmark::State& state) { run_cue_switches(state, true); }

}  // namespace

// Settling alone takes 300 * 40 ms = 12 s for each size, hence the fixed iteration count. Manual
// time makes the library report the values given to SetIterationTime.
BENCHMARK(BM_CueSwitch)
    ->Arg(500)
    ->Arg(5000)
    ->Arg(50000)
    ->Iterations(SWITCHES)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CueSwitchNewGlyphs)->Arg(5000)->Iterations(SWITCHES)->UseManualTime()->Unit(benchmark::kMillisecond);
