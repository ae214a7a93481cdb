// Paints of shown theatre output windows on a cue switch: one per window
// whose content changed, none for a window that shows the same as before,
// and what a switched window shows is what a fresh window shows.
#include <gtest/gtest.h>

#include <QEvent>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

using namespace tarvo::core;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::EnhancedSubtitleWindow;

namespace {

// Hands out the default window configurations and discards what is saved, so the tests neither
// read nor write a settings file.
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

// A plain QObject carrying the property names of a screen. Displays stand side by side: index 1
// starts at x = 1280. A pixel ratio of 1 keeps logical and physical sizes equal.
std::unique_ptr<QObject> display(int index) {
    auto s = std::make_unique<QObject>();
    const QRect geometry(index * 1280, 0, 1280, 720);
    s->setProperty("name", QStringLiteral("S%1").arg(index));
    s->setProperty("serialNumber", QString());
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("availableGeometry", geometry);
    s->setProperty("devicePixelRatio", 1.0);
    return s;
}

// Counts the paints of a window's display area.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // The filter goes on the viewport because a graphics view receives its paint events there, not
    // on the view itself. The window must already contain its view.
    explicit PaintCounter(EnhancedSubtitleWindow* window) {
        window->findChild<QGraphicsView*>()->viewport()->installEventFilter(this);
    }

protected:
    // Returning false lets the paint continue to the viewport.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The null language is the cue's own text, shown above the English line. Ben has a colour of his
// own, so a change of speaker alters the label style as well as the text, and both must land in
// the same paint.
tarvo::utils::Json bilingual_style() {
    tarvo::utils::Json style = tarvo::utils::Json::object();
    style["size"] = 40;
    style["color"] = {{"default", "#FFFFFF"}, {"Ben", "#FFE08A"}};
    style["selected_languages"] = {nullptr, "en"};
    style["show_secondary_language"] = true;
    style["position"] = {{"x", 0}, {"y", 0}};
    return style;
}

// Wrapping changes the height of the text block, so switching to or from this line also forces a
// new layout.
const QString LONG_LINE = QStringLiteral(
    "这是一句很长的台词，长到在字幕屏上要折成两行甚至三行才能放下，观众才读得完整，不会被截断。");

// Player, window manager and coordinator in theatre mode with windows 1
// (every character) and 2 (only Anna) shown, Chinese with English.
struct Theatre {
    // Later members receive raw pointers to earlier ones, so the order of declaration matters:
    // members are destroyed from the last to the first.
    std::shared_ptr<CueList> cues = std::make_shared<CueList>();
    std::vector<std::unique_ptr<QObject>> screens;
    std::unique_ptr<SubtitlePlayer> player;
    std::unique_ptr<SubtitleScreenConfigService> configs;
    std::unique_ptr<SubtitleScreenAssignmentService> assignments;
    std::unique_ptr<SubtitleWindowManager> manager;
    std::unique_ptr<SubtitleOutputCoordinator> coordinator;

    // Cue ids count from 1 in the given order, while the player's go() takes positions from 0;
    // position 3 is therefore cue id 4.
    explicit Theatre(const std::vector<std::pair<QString, QString>>& lines) {
        int id = 1;
        for (const auto& [who, text] : lines) {
            auto cue = std::make_shared<Cue>(id, who, text);
            cue->translation.set(QStringLiteral("en"), QStringLiteral("Line %1 in English.").arg(id));
            cues->push_back(cue);
            ++id;
        }
        for (int i = 0; i < 2; ++i) screens.push_back(display(i));
        player = std::make_unique<SubtitlePlayer>(cues);
        configs = std::make_unique<SubtitleScreenConfigService>(std::make_shared<MemoryStore>(), 5);
        // The callbacks capture this and look the screens up when called. The object stays at one
        // address, since its unique_ptr members and its own destructor rule out copying and
        // moving.
        assignments = std::make_unique<SubtitleScreenAssignmentService>(
            [this] { return screens.front().get(); },
            [this] { return std::vector<QObject*>{screens[0].get(), screens[1].get()}; }, false);
        manager = std::make_unique<SubtitleWindowManager>(player.get(), configs.get(), assignments.get());
        coordinator = std::make_unique<SubtitleOutputCoordinator>([this] { return manager.get(); }, assignments.get());
        coordinator->bind_player(player.get());
    }
    // The coordinator goes first, because it asks for the manager through a callback; the manager
    // follows while the player and services it points to still exist.
    ~Theatre() {
        coordinator.reset();
        manager.reset();
    }
    // Brings up one window: screen first, then the window, its output flag, style and character
    // filter, and last the theatre output. Ids 1 and 2 map to screens 0 and 1. A failed ASSERT
    // leaves this helper alone, and the calling test carries on.
    void start(int id, const std::optional<QStringList>& characters) {
        assignments->assign(id, screens[id - 1].get());
        ASSERT_TRUE(manager->show_window(id, false));
        player->set_window_active(id, true);
        EnhancedSubtitleWindow* w = manager->get_window(id);
        w->apply_unified_style(bilingual_style());
        w->set_assigned_character(characters);
        // Paints reach the display after the window is exposed, so output starts once that has
        // happened.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        ASSERT_TRUE(coordinator->start_theater_window(id));
    }
    EnhancedSubtitleWindow* window(int id) const { return manager->get_window(id); }
};

// The zero character keeps the two lines apart; without it, "ab" with "" would equal "a" with "b".
QString shown(const EnhancedSubtitleWindow* w) { return w->primary_label->text() + QChar(0) + w->secondary_label->text(); }

}  // namespace

TEST(EnhancedSubtitleWindowPaints, OnePaintPerChangedWindowAndNoneForAnUnchangedOne) {
    const QString anna = QStringLiteral("Anna");
    const QString ben = QStringLiteral("Ben");
    // Window 2 shows only Anna: it changes when she starts or stops speaking.
    Theatre t({{ben, QStringLiteral("第一句。")},
               {ben, QStringLiteral("第二句。")},
               {anna, QStringLiteral("第三句。")},
               {anna, LONG_LINE},
               {ben, QStringLiteral("第五句。")},
               {ben, LONG_LINE},
               {ben, QStringLiteral("第七句。")},
               {anna, QStringLiteral("第八句。")},
               {ben, QStringLiteral("第九句。")}});
    // The position is set before the windows start, so both open on the first cue.
    t.player->go(0);
    t.start(1, std::nullopt);
    t.start(2, QStringList{anna});
    // Lets the paints of opening finish before the counters are attached.
    QTest::qWait(100);

    // second_changes is worked out from the filter. Going to 3 replaces one of Anna's lines with
    // another, so window 2 changes; going to 5 moves between two of Ben's lines, which it leaves
    // out, so it stays empty.
    struct Step {
        int to;
        bool second_changes;
    } steps[] = {{1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {7, true}, {8, true}, {0, false}};
    PaintCounter first(t.window(1));
    PaintCounter second(t.window(2));
    for (const Step& step : steps) {
        const QString before = shown(t.window(2));
        // Both counts start from zero right before the switch, so they cover this step alone.
        first.paints = 0;
        second.paints = 0;
        t.player->go(step.to);
        QTest::qWait(80);  // long enough for a late second paint to show
        // Checks the table against the labels first; if the expectation itself were wrong, the
        // paint counts below would mean nothing.
        ASSERT_EQ(shown(t.window(2)) != before, step.second_changes) << "cue " << step.to;
        EXPECT_EQ(first.paints, 1) << "window 1, cue " << step.to;
        EXPECT_EQ(second.paints, step.second_changes ? 1 : 0) << "window 2, cue " << step.to;
    }
}

TEST(EnhancedSubtitleWindowPaints, ASwitchedWindowShowsWhatAFreshWindowShows) {
    const QString anna = QStringLiteral("Anna");
    Theatre t({{anna, QStringLiteral("短句。")}, {anna, LONG_LINE}, {anna, QStringLiteral("又一句短的。")}, {anna, LONG_LINE}});
    t.player->go(0);
    t.start(1, std::nullopt);
    QTest::qWait(50);
    // Runs through short and long lines so the window carries layout left over from earlier cues.
    for (int i = 1; i < 4; ++i) {
        t.player->go(i);
        QTest::qWait(30);
    }
    // Going from 3 to 2 shrinks a long line to a short one, and from 2 to 1 grows it again, so
    // both directions are compared.
    for (int i : {2, 1}) {
        t.player->go(i);
        QTest::qWait(30);
        // Window 2 opens on the same cue: laid out from nothing.
        Theatre fresh({{anna, QStringLiteral("短句。")}, {anna, LONG_LINE}, {anna, QStringLiteral("又一句短的。")}, {anna, LONG_LINE}});
        // The position is set before the window starts; the other order would make this window
        // switch cues too.
        fresh.player->go(i);
        fresh.start(1, std::nullopt);
        QTest::qWait(30);
        const auto* switched = t.window(1)->_content_widget;
        const auto* opened = fresh.window(1)->_content_widget;
        // Geometry is compared before pixels, so a failure names the label that moved and not just
        // a differing picture.
        EXPECT_EQ(switched->subtitle_block->geometry(), opened->subtitle_block->geometry()) << "cue " << i;
        EXPECT_EQ(switched->primary_label->geometry(), opened->primary_label->geometry()) << "cue " << i;
        EXPECT_EQ(switched->secondary_label->geometry(), opened->secondary_label->geometry()) << "cue " << i;
        const QImage a = t.window(1)->_content_widget->grab().toImage();
        const QImage b = fresh.window(1)->_content_widget->grab().toImage();
        EXPECT_EQ(a, b) << "cue " << i;
    }
}

TEST(EnhancedSubtitleWindowPaints, TheWindowShowsTheSameWhetherOrNotItsBackgroundsAreFilledFirst) {
    const QString anna = QStringLiteral("Anna");
    Theatre t({{anna, LONG_LINE}, {anna, QStringLiteral("短句。")}});
    t.player->go(0);
    t.start(1, std::nullopt);
    // Neither window has a character filter, so both should show the same text in spite of their
    // different ids and screens.
    t.start(2, std::nullopt);
    QTest::qWait(50);
    // Window 2 fills the window under the display area first, as a plain
    // window does.
    EnhancedSubtitleWindow* plain = t.window(2);
    // With this attribute on, Qt skips filling the background and relies on the widget to cover
    // all of its area. Turning it off for window 2 brings the fill back, so any spot window 1
    // leaves unpainted can show up as a difference.
    plain->setAttribute(Qt::WA_OpaquePaintEvent, false);
    for (int cue : {0, 1}) {
        t.player->go(cue);
        QTest::qWait(30);
        // RGB32 ignores transparency, so the comparison is about visible colour.
        const QImage ours = t.window(1)->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage filled = plain->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ours.size(), filled.size());
        EXPECT_EQ(ours, filled) << "cue " << cue;
        // Pins the corner to black, because two equally wrong pictures would also compare equal.
        EXPECT_EQ(ours.pixel(0, 0), qRgb(0, 0, 0));
    }
}
