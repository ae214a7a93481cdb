/*
 * Runs player, window manager, screen assignments and output coordinator together against real
 * subtitle windows, with plain QObjects playing the part of displays. A test assigns a screen,
 * shows a window, then steps the player or switches the coordinator between hidden, theater and
 * rehearsal output. Results are read back from window state, label text and signal spies. Order
 * matters throughout: a window needs an assigned screen before it can be shown, and theater output
 * started by id needs a window that is already there.
 */
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"

using namespace tarvo::core;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::EnhancedSubtitleWindow;

namespace {

// Loads the default window configurations and discards writes, so each test starts from the same
// settings and leaves nothing on disk.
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

// Screen attributes are set as dynamic properties, which the services can read by name without a
// real QScreen. The available rectangle is separate from the full geometry so that space reserved
// by the desktop can be modelled.
std::unique_ptr<QObject> display(const char* name, QRect geometry, QRect available) {
    auto s = std::make_unique<QObject>();
    s->setProperty("name", QString::fromUtf8(name));
    s->setProperty("serialNumber", QString());
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("availableGeometry", available);
    s->setProperty("devicePixelRatio", 1.0);
    return s;
}

// Members are declared in dependency order. The manager and coordinator keep raw pointers or
// callbacks into earlier members, so they have to be built last and destroyed first.
struct Routing {
    std::shared_ptr<CueList> cues = std::make_shared<CueList>();
    std::unique_ptr<SubtitlePlayer> player;
    std::unique_ptr<SubtitleScreenConfigService> configs;
    // Screen A loses its top 25 pixels to the desktop (1080 - 25 = 1055), while B starts at x =
    // 1920, directly to the right of A, and is fully available.
    std::unique_ptr<QObject> screen_a = display("A", QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1055));
    std::unique_ptr<QObject> screen_b = display("B", QRect(1920, 0, 1280, 720), QRect(1920, 0, 1280, 720));
    std::unique_ptr<SubtitleScreenAssignmentService> assignments;
    std::unique_ptr<SubtitleWindowManager> manager;
    std::unique_ptr<SubtitleOutputCoordinator> coordinator;

    Routing() {
        tarvo::i18n::set_current_language_for_tests("zh");  // availability messages are checked in Chinese
        cues->push_back(std::make_shared<Cue>(1, QStringLiteral("Anna"), QStringLiteral("Hallo")));
        cues->push_back(std::make_shared<Cue>(2, QStringLiteral("Ben"), QStringLiteral("Tere")));
        player = std::make_unique<SubtitlePlayer>(cues);
        configs = std::make_unique<SubtitleScreenConfigService>(std::make_shared<MemoryStore>(), 5);
        // The first callback names A as the main screen and the second lists both. Being the main
        // screen doesn't stop the tests from assigning A explicitly.
        assignments = std::make_unique<SubtitleScreenAssignmentService>(
            [this] { return screen_a.get(); },
            [this] { return std::vector<QObject*>{screen_a.get(), screen_b.get()}; }, false);
        manager = std::make_unique<SubtitleWindowManager>(player.get(), configs.get(), assignments.get());
        // The manager is handed over as a callback, so it is looked up when the callback runs and
        // not fixed at construction.
        coordinator = std::make_unique<SubtitleOutputCoordinator>([this] { return manager.get(); }, assignments.get());
        coordinator->bind_player(player.get());
    }
    ~Routing() {
        coordinator.reset();
        manager.reset();
    }
    // The window must already exist, because the pointer from get_window() is dereferenced
    // unchecked.
    QString primary(int id) const { return manager->get_window(id)->primary_label->text(); }
};

}  // namespace

TEST(SubtitleWindowManager, CreationPlacementAndDestruction) {
    Routing r;
    QSignalSpy created(r.manager.get(), &SubtitleWindowManager::windowCreated);
    EXPECT_FALSE(r.manager->show_window(2));  // no screen assigned
    EXPECT_EQ(created.count(), 0);

    r.assignments->assign(1, r.screen_a.get());
    ASSERT_TRUE(r.manager->create_window(1));
    EXPECT_FALSE(r.manager->create_window(1));
    EnhancedSubtitleWindow* window = r.manager->get_window(1);
    // With no stored position the window opens at (100, 100). The default resolution source is
    // automatic, so the canvas takes the size of screen A: 1920x1080 at ratio 1.0.
    EXPECT_EQ(window->pos(), QPoint(100, 100));
    EXPECT_EQ(window->get_logical_canvas_size(), std::make_pair(1920, 1080));
    EXPECT_EQ(r.manager->get_window_resolution(1), std::make_pair(1920, 1080));

    // Passing false keeps the window out of fullscreen; activation through the player flag, tested
    // further down, gives a fullscreen window.
    EXPECT_TRUE(r.manager->show_window(1, false));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->is_fullscreen);
    EXPECT_EQ(r.manager->get_active_window_count(), 1);

    EXPECT_TRUE(r.manager->set_window_resolution(1, 1280, 720));
    EXPECT_EQ(window->get_logical_canvas_size(), std::make_pair(1280, 720));
    EXPECT_TRUE(r.manager->set_window_auto_font_scale(1, true));
    EXPECT_TRUE(window->get_auto_font_scale_enabled());
    EXPECT_TRUE(r.manager->get_window_auto_font_scale(1));
    // 5x5 lies below the smallest allowed dimension of 32. The manager reports this as false
    // instead of letting an exception out.
    EXPECT_FALSE(r.manager->set_window_resolution(1, 5, 5));

    // A withdrawn assignment hides the window directly.
    QSignalSpy hidden(r.manager.get(), &SubtitleWindowManager::windowHidden);
    r.assignments->unassign(1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(hidden.count(), 0);
    // Hiding still succeeds on a window that is already invisible, and it is this call that emits
    // windowHidden.
    EXPECT_TRUE(r.manager->hide_window(1));
    EXPECT_EQ(hidden.count(), 1);

    EXPECT_TRUE(r.manager->set_window_position(1, 300, 200));
    // Moving a window also records the place as its default position.
    EXPECT_EQ(r.manager->default_positions[1], std::make_pair(300, 200));
    EXPECT_TRUE(r.manager->destroy_window(1));
    EXPECT_FALSE(r.manager->destroy_window(1));
    EXPECT_EQ(r.manager->get_window(1), nullptr);
    const auto info = r.manager->get_all_window_info();
    // A destroyed window keeps an entry in the overview, reduced to its id and exists = false.
    EXPECT_EQ(info.at(1), (tarvo::utils::Json{{"window_id", 1}, {"exists", false}}));
    EXPECT_FALSE(r.player->get_window_active(1));
    r.manager->update_default_position(4, 10, 20);
    EXPECT_EQ(r.manager->default_positions[4], std::make_pair(10, 20));
}

TEST(SubtitleWindowManager, WindowedGeometryOnAvailableArea) {
    // Windows sit flush right and are centred vertically. For the first case 1920 - 1113 = 807 and
    // 25 + (1055 - 654) / 2 = 225 in integer division. Sizes are roughly 58% of the width and 62%
    // of the height, but 800 pixels yield 480 and not 464, so a minimum applies, and a 400x300
    // area is filled completely.
    const std::pair<QRect, QRect> cases[] = {
        {QRect(0, 25, 1920, 1055), QRect(807, 225, 1113, 654)}, {QRect(0, 0, 1920, 1080), QRect(807, 205, 1113, 669)},
        {QRect(0, 0, 800, 600), QRect(320, 114, 480, 372)},     {QRect(0, 0, 400, 300), QRect(0, 0, 400, 300)},
        {QRect(0, 0, 1600, 900), QRect(673, 171, 927, 558)}};
    for (const auto& [available, expected] : cases) {
        EXPECT_EQ(SubtitleWindowManager::windowed_geometry(available), expected) << available.width();
    }
}

TEST(SubtitleWindowManager, PlayerFlagsShowAndHide) {
    Routing r;
    r.assignments->assign(2, r.screen_b.get());
    // No create_window() call is needed: raising the player's flag makes the manager create the
    // window and show it fullscreen. The screen has to be assigned first.
    r.player->set_window_active(2, true);
    ASSERT_TRUE(r.manager->get_window(2));
    EXPECT_TRUE(r.manager->is_window_visible(2));
    EXPECT_TRUE(r.manager->get_window(2)->is_fullscreen);
    r.player->set_window_active(2, false);
    EXPECT_FALSE(r.manager->is_window_visible(2));
}

TEST(SubtitleOutputCoordinator, TheaterOutputFollowsPlayer) {
    Routing r;
    QSignalSpy modes(r.coordinator.get(), &SubtitleOutputCoordinator::modeChanged);
    EXPECT_EQ(r.coordinator->mode(), SubtitleOutputMode::HIDDEN);
    EXPECT_FALSE(r.coordinator->start_theater_window(1));  // no window yet
    r.assignments->assign(1, r.screen_a.get());
    ASSERT_TRUE(r.manager->show_window(1));
    // The player moves to the first cue while the mode is still HIDDEN, so the text checked below
    // must come from the replay when theater output starts.
    r.player->go(0);
    ASSERT_TRUE(r.coordinator->start_theater_window(1));
    // Starting an output that is already running succeeds without a second modeChanged.
    EXPECT_TRUE(r.coordinator->start_theater_window(1));
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(modes.at(0).at(0).toString(), "theater");
    EXPECT_TRUE(r.primary(1).contains("Hallo"));  // replayed
    r.player->go(1);
    EXPECT_TRUE(r.primary(1).contains("Tere"));
    EXPECT_TRUE(r.coordinator->has_active_theater_output());

    // Leaving theater hides the window and clears the player's active flag, but unlike the end of
    // a rehearsal it doesn't release the screen.
    r.coordinator->leave_theater();
    EXPECT_EQ(r.coordinator->mode(), SubtitleOutputMode::HIDDEN);
    EXPECT_FALSE(r.manager->is_window_visible(1));
    EXPECT_FALSE(r.player->get_window_active(1));
    EXPECT_TRUE(r.assignments->assigned_screen(1));  // the operator's assignment stays
    EXPECT_FALSE(r.coordinator->stop_theater_window(1));

    // Repeated ids collapse into one entry.
    r.coordinator->restore_theater_windows({1, 1});
    EXPECT_EQ(r.coordinator->theater_window_ids(), std::vector<int>{1});
    EXPECT_TRUE(r.coordinator->stop_theater_window(1));
}

TEST(SubtitleOutputCoordinator, RehearsalSession) {
    Routing r;
    QSignalSpy availability(r.coordinator.get(), &SubtitleOutputCoordinator::rehearsalAvailabilityChanged);
    const auto cue = (*r.cues)[0];
    EXPECT_FALSE(r.coordinator->prepare_rehearsal({1}, cue));  // no window, no screen
    EXPECT_EQ(SubtitleOutputCoordinator::normalize_selection({2, 2, 3}), (std::vector<int>{2, 3}));
    // An empty selection falls back to window 1.
    EXPECT_EQ(SubtitleOutputCoordinator::normalize_selection({}), std::vector<int>{1});

    r.assignments->assign(1, r.screen_a.get());
    r.manager->create_window(1);
    // The window exists but is hidden: nothing drawn, the session ends and the screen is released.
    EXPECT_FALSE(r.coordinator->enable_rehearsal({1}, cue));
    EXPECT_FALSE(r.coordinator->has_active_rehearsal());
    EXPECT_FALSE(r.assignments->assigned_screen(1));
    ASSERT_GE(availability.count(), 1);
    EXPECT_EQ(availability.last().at(1).toString(), "当前字幕窗口未分配物理屏幕");

    // The failed attempt released the screen, so it has to be assigned again before the window can
    // be shown.
    r.assignments->assign(1, r.screen_a.get());
    r.player->set_window_active(1, false);
    r.player->set_window_active(1, true);  // shows it through the manager
    ASSERT_TRUE(r.manager->is_window_visible(1));
    ASSERT_TRUE(r.coordinator->enable_rehearsal({1}, cue));
    EXPECT_EQ(r.coordinator->mode(), SubtitleOutputMode::REHEARSAL);
    EXPECT_TRUE(r.manager->get_window(1)->_adjustment_preview_enabled);
    EXPECT_EQ(availability.last().at(1).toString(), "已显示到实际字幕屏");
    EXPECT_TRUE(r.primary(1).contains("Hallo"));
    // Theater output is refused while a rehearsal is running.
    EXPECT_FALSE(r.coordinator->start_theater_window(1));

    r.player->go(1);  // stepping during rehearsal redraws the rehearsal window
    EXPECT_TRUE(r.primary(1).contains("Tere"));
    // The signal is emitted directly here; the rehearsal window must blank its text in response.
    r.player->cueCleared();
    EXPECT_EQ(r.primary(1), QString());

    r.coordinator->disable_rehearsal();
    EXPECT_EQ(r.coordinator->mode(), SubtitleOutputMode::HIDDEN);
    EXPECT_FALSE(r.manager->is_window_visible(1));
    EXPECT_FALSE(r.manager->get_window(1)->_adjustment_preview_enabled);
    EXPECT_FALSE(r.assignments->assigned_screen(1));
    // Without a session the update is refused, yet rehearsal_cue() reports this cue afterwards.
    EXPECT_FALSE(r.coordinator->update_rehearsal_cue(cue));
    EXPECT_EQ(r.coordinator->rehearsal_cue(), cue);
}

TEST(SubtitleOutputCoordinator, TheaterRendererReplacesDirectDrawing) {
    // Declared before the fixture so that it outlives the coordinator whose callback refers to it.
    std::vector<qint64> rendered;
    Routing r;
    r.coordinator = std::make_unique<SubtitleOutputCoordinator>(
        [&r] { return r.manager.get(); }, r.assignments.get(),
        [&](const tarvo::models::CuePtr& cue) { rendered.push_back(cue->id); });
    r.coordinator->bind_player(r.player.get());
    r.coordinator->bind_player(r.player.get());  // no second connection
    r.player->go(0);
    EXPECT_TRUE(rendered.empty());
    r.assignments->assign(1, r.screen_a.get());
    ASSERT_TRUE(r.manager->show_window(1));
    ASSERT_TRUE(r.coordinator->start_theater_window(1));
    r.player->go(1);
    // Id 1 is the replay at theater start and id 2 the step to the second cue. A doubled
    // connection would show up as a repeated 2.
    EXPECT_EQ(rendered, (std::vector<qint64>{1, 2}));
    // With a renderer installed the coordinator leaves the label alone.
    EXPECT_EQ(r.primary(1), QString());
    // Binding null detaches the player, so the next step adds nothing to the two rendered cues.
    r.coordinator->bind_player(nullptr);
    r.player->go(0);
    EXPECT_EQ(rendered.size(), 2u);
}

TEST(SubtitleOutputCoordinator, BindsNewPlayerAtAddressOfDeletedOne) {
    Routing r;
    std::vector<qint64> rendered;
    r.coordinator = std::make_unique<SubtitleOutputCoordinator>(
        [&r] { return r.manager.get(); }, r.assignments.get(),
        [&](const tarvo::models::CuePtr& cue) { rendered.push_back(cue->id); });
    // This puts window 1 into theater output without any real window, which is enough for cues to
    // reach the renderer.
    r.coordinator->restore_theater_windows({1});
    // Same storage for both players, as an allocator reusing freed memory would give.
    alignas(SubtitlePlayer) unsigned char storage[sizeof(SubtitlePlayer)];
    auto* first = new (storage) SubtitlePlayer(r.cues);
    r.coordinator->bind_player(first);
    // Placement new requires explicit destructor calls. The coordinator isn't told to unbind and
    // must notice the deletion itself.
    first->~SubtitlePlayer();  // dropped while still bound
    auto* second = new (storage) SubtitlePlayer(r.cues);
    // The new player has the same address as the old one, so comparing pointers alone would take
    // it for already bound and skip the connection. The step to cue 2 would then never be
    // rendered.
    r.coordinator->bind_player(second);
    second->go(1);
    EXPECT_EQ(rendered, (std::vector<qint64>{2}));
    EXPECT_EQ(r.coordinator->bound_player(), second);
    // The fixture is destroyed after this point, so the coordinator outlives its bound player once
    // more.
    second->~SubtitlePlayer();
}
