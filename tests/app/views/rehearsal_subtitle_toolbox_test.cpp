/*
 * Tests the rehearsal toolbox in two layers: the free functions that compute its texts, sizes and
 * warnings, fed from tables, and the widget itself, driven through its controls. For the widget
 * tests a Console supplies a real configuration service, window manager and assignment service
 * over an in-memory store and made-up displays. A control change travels to the configuration
 * service, whose change signal reloads the toolbox, so tests check both the stored record and the
 * count of signals. The toolbox takes over the style widgets it is given, which ties their
 * lifetime to it.
 */
#include "app/views/rehearsal_subtitle_toolbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "support/chinese_interface.h"
#include "support/wait_until.h"

using namespace tarvo::core;
using tarvo::views::RehearsalLanguageCombo;
using tarvo::views::RehearsalSubtitleToolbox;

namespace {

// Keeps the configuration service off the disk: loading gives the default window configurations,
// and saving stores nothing but counts the calls, so a test can prove that a flush happened once.
class MemoryStore : public ScreenConfigStorage {
public:
    Configs load() override {
        Configs out;
        // The defaults are copied entry by entry into the storage's own container type.
        for (const auto& [id, cfg] : default_window_configs()) out.insert_or_assign(id, cfg);
        return out;
    }
    void save(const Configs&) override { ++saves; }
    bool needs_rewrite() const override { return false; }
    QString last_warning() const override { return {}; }
    int saves = 0;
};

// A plain QObject carrying dynamic properties named like those of QScreen, so a display of any
// size can be offered without hardware. The available area equals the full geometry, as if no task
// bar took space. The caller owns the result and must keep it alive while a service refers to it.
std::unique_ptr<QObject> display(const char* name, QRect geometry) {
    auto s = std::make_unique<QObject>();
    s->setProperty("name", QString::fromUtf8(name));
    s->setProperty("serialNumber", QString());
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("availableGeometry", geometry);
    s->setProperty("devicePixelRatio", 1.0);
    return s;
}

// The console's side: a screen configuration service, a window manager with
// its assignment service, and the style widgets the console hands over.
struct Console {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::unique_ptr<SubtitleScreenConfigService> configs =
        std::make_unique<SubtitleScreenConfigService>(store, 60000);
    std::unique_ptr<QObject> main_screen = display("Main", QRect(0, 0, 1440, 900));
    // Placed right of the main display, starting at x = 1440 where that one ends. Its 1920×1080 is
    // the signal size that the status and corner tests calculate with.
    std::unique_ptr<QObject> stage = display("Stage", QRect(1440, 0, 1920, 1080));
    std::unique_ptr<SubtitlePlayer> player = std::make_unique<SubtitlePlayer>(std::make_shared<tarvo::models::CueList>());
    std::unique_ptr<SubtitleScreenAssignmentService> assignments;
    std::unique_ptr<SubtitleWindowManager> manager;
    // Read each time the toolbox asks for the manager, so a test can take the manager away from a
    // toolbox that is already built.
    bool with_manager = true;
    QWidget parent;
    // Owned by the parent at first, but a toolbox reparents both boxes and deletes them when it
    // goes. After that these pointers dangle, so a test that needs another toolbox then starts
    // from a fresh Console.
    QSpinBox* horizontal = new QSpinBox(&parent);
    QSpinBox* vertical = new QSpinBox(&parent);
    // Offsets passed to the position callback in call order; the failing call is not recorded.
    std::vector<std::pair<int, int>> moves;
    int resets = 0;

    Console() {
        // Both lookups capture this, so a Console has to stay at the address where it was built.
        assignments = std::make_unique<SubtitleScreenAssignmentService>(
            [this] { return main_screen.get(); },
            [this] { return std::vector<QObject*>{main_screen.get(), stage.get()}; }, false);
        manager = std::make_unique<SubtitleWindowManager>(player.get(), configs.get(), assignments.get());
        // A spin box stops at 99 by default, which could silently clip the margins that tests set.
        // The values 40 and 30 below reappear in the margin hint.
        horizontal->setRange(0, 2000);
        vertical->setRange(0, 2000);
        horizontal->setValue(40);
        vertical->setValue(30);
    }
    // The manager holds raw pointers to the player and both services. Resetting it here ends it
    // before any member, including the parent widget, which reverse member order would otherwise
    // destroy first.
    ~Console() { manager.reset(); }

    // Each call makes new labels and inputs but hands out the same two margin boxes, so a second
    // toolbox from one Console takes those boxes away from the first.
    QMap<QString, QWidget*> style_widgets() {
        return {{QStringLiteral("margin_label"), new QLabel(&parent)},
                {QStringLiteral("horizontal_margin"), horizontal},
                {QStringLiteral("vertical_margin"), vertical},
                {QStringLiteral("font_label"), new QLabel(&parent)},
                {QStringLiteral("font"), new QComboBox(&parent)},
                {QStringLiteral("size"), new QSpinBox(&parent)},
                {QStringLiteral("line_spacing_label"), new QLabel(&parent)},
                {QStringLiteral("line_spacing"), new QDoubleSpinBox(&parent)},
                {QStringLiteral("align_center"), new QPushButton(&parent)}};
    }
    // With callbacks set to false both functions stay empty, which is the state in which the
    // toolbox must disable its position buttons. Languages left out are passed on as no value,
    // which differs from an empty list.
    std::unique_ptr<RehearsalSubtitleToolbox> toolbox(bool callbacks = true,
                                                       std::optional<QStringList> languages = std::nullopt,
                                                       int window_id = 1) {
        RehearsalSubtitleToolbox::PositionAdjuster adjust;
        RehearsalSubtitleToolbox::PositionResetter reset;
        if (callbacks) {
            adjust = [this](int dx, int dy) {
                // An offset of 99 is the agreed trigger for a failing console. The throw comes
                // before the move is recorded.
                if (dx == 99) throw std::runtime_error("stuck");
                moves.emplace_back(dx, dy);
                return std::make_pair(dx, dy);
            };
            // The comma operator counts the reset first and then returns the pair (0, 0).
            reset = [this] { return ++resets, std::make_pair(0, 0); };
        }
        return std::make_unique<RehearsalSubtitleToolbox>(
            configs.get(), window_id, [this] { return with_manager ? manager.get() : nullptr; }, style_widgets(), nullptr,
            adjust, reset, languages);
    }
};

// The expected texts are the Chinese ones, so the widget tests run on the Chinese interface. The
// arithmetic tests use no fixture and set the language themselves where they compare text.
class ToolboxTest : public tarvo::testing::ChineseInterfaceTest {};

}  // namespace

TEST(ToolboxArithmetic, NudgeSentences) {
    tarvo::i18n::set_current_language_for_tests("zh");
    // Any non-zero dx picks left or right, even when dy is larger; the number shown is the larger
    // of the two absolute values, cut to an integer. So (-5, 10) reads as left 10, -0.5 as left 0
    // and 2.9 as right 2. Only with dx at zero does dy choose, and zero counts as down.
    const struct {
        double dx, dy;
        const char* text;
    } rows[] = {
        {0, -5, "字幕位置已上移 5 px"},  {0, 5, "字幕位置已下移 5 px"},   {-5, 0, "字幕位置已左移 5 px"},
        {5, 0, "字幕位置已右移 5 px"},   {-5, 10, "字幕位置已左移 10 px"}, {3, -8, "字幕位置已右移 8 px"},
        {0, 0, "字幕位置已下移 0 px"},   {-0.5, 0, "字幕位置已左移 0 px"}, {2.9, 0, "字幕位置已右移 2 px"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tarvo::views::nudge_status_text(row.dx, row.dy).content(), QString::fromUtf8(row.text))
            << row.dx << "," << row.dy;
}

TEST(ToolboxArithmetic, PlacementOnTheOperatorDisplay) {
    // The size is held to at most the area less 36 per side length, but never below 500, so
    // 2000×2000 in 1440×875 becomes 1404×839 while a 400×400 area still gets 500×500. One display
    // puts the toolbox at the left, 17 in; more put it at the right: 1439 - 540 - 17 = 882.
    // Vertically it is centred, (875 - 610) / 2 = 132 plus the top of 25 giving 157, and never
    // starts less than 18 below the top.
    const struct {
        QRect area;
        QSize current;
        int screens;
        QSize size;
        QPoint at;
    } rows[] = {
        {{0, 25, 1440, 875}, {540, 610}, 1, {540, 610}, {17, 157}},
        {{0, 25, 1440, 875}, {540, 610}, 2, {540, 610}, {882, 157}},
        {{0, 0, 1280, 500}, {540, 610}, 2, {540, 500}, {1280 - 1 - 540 - 17, 18}},
        {{0, 0, 400, 400}, {540, 610}, 3, {500, 500}, {-118, 18}},
        {{-1920, 100, 1920, 1080}, {300, 300}, 2, {500, 500}, {-1 - 500 - 17, 100 + 290}},
        {{0, 0, 1440, 875}, {2000, 2000}, 1, {1404, 839}, {17, 18}},
    };
    for (const auto& row : rows) {
        const QSize size = tarvo::views::operator_screen_size(row.current, row.area);
        EXPECT_EQ(size, row.size);
        // The position is worked out from the limited size, not the current one, or the right-hand
        // placement would be off by the difference.
        EXPECT_EQ(tarvo::views::operator_screen_position(row.area, size, row.screens), row.at);
    }
}

TEST(ToolboxArithmetic, WideningStaysInsideTheArea) {
    // Needed width is added, then capped at the area less 36, and the right edge is pulled back to
    // 1439 - 17 = 1422 if it passes that. So 420 + 60 = 480 ends at x = 943, and 1300 + 400 is cut
    // to 1404 at x = 19. A minimum of 1500 beats the cap; its x would be -77, so the left limit of
    // 17 applies. Without an area the width simply grows in place.
    const QRect area(0, 0, 1440, 900);
    const struct {
        QRect geometry;
        int needed;
        int minimum;
        std::optional<QRect> area;
        QRect result;
    } rows[] = {
        {{1000, 50, 420, 600}, 60, 500, area, {943, 50, 480, 600}},
        {{200, 50, 1300, 600}, 400, 500, area, {19, 50, 1404, 600}},
        {{100, 50, 500, 600}, 40, 500, area, {100, 50, 540, 600}},     // fits where it is
        {{100, 50, 500, 600}, 0, 500, area, {100, 50, 500, 600}},      // nothing needed
        {{100, 50, 500, 600}, -30, 500, area, {100, 50, 500, 600}},    // never narrower
        {{100, 50, 500, 600}, 2000, 1500, area, {17, 50, 1500, 600}},  // the minimum wins
        {{3000, 50, 500, 600}, 100, 500, std::nullopt, {3000, 50, 600, 600}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tarvo::views::widened_toolbox_geometry(row.geometry, row.needed, row.minimum, row.area), row.result)
            << row.geometry.x() << "+" << row.needed;
}

TEST(ToolboxArithmetic, StatusOfResolutionAndRegion) {
    // Builds a record for window 1 from the few values that matter to the status. The custom size
    // is filled in only for the custom source, and leaving out the region keeps the default region
    // mode.
    const auto config = [](ResolutionSource source, std::optional<QString> preset, Rotation rotation,
                           std::optional<std::array<int, 4>> region) {
        SubtitleWindowScreenConfig c(1);
        c.resolution_source = source;
        c.preset_key = preset;
        if (source == ResolutionSource::CUSTOM) {
            c.custom_width = 1366;
            c.custom_height = 768;
        }
        c.rotation = rotation;
        if (region) {
            c.output_region_mode = OutputRegionMode::CUSTOM;
            c.output_x = (*region)[0];
            c.output_y = (*region)[1];
            c.output_width = (*region)[2];
            c.output_height = (*region)[3];
        }
        return c;
    };
    using Size = std::optional<std::pair<int, int>>;
    const Size hd = std::make_pair(1920, 1080);
    // The ratio of the rendered size, after rotation, is compared with that of the region or,
    // failing a region, of the signal. The match is strict: 1366×1080 = 1475280 against 768×1920 =
    // 1474560 already warns. Bounds compare offset plus size with the signal, so x = 1 with width
    // 1920 is one pixel over. With no signal there is no bounds warning, and the ratio is judged
    // only when both a rendered size and a region are known.
    const struct {
        const char* name;
        SubtitleWindowScreenConfig config;
        Size detected;
        Size rendered;
        bool custom_region, aspect, bounds;
    } rows[] = {
        {"auto full", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, {}), hd, hd, false, false, false},
        {"auto rotated", config(ResolutionSource::AUTO, {}, Rotation::DEG_90, {}), hd, hd, false, true, false},
        {"preset same ratio", config(ResolutionSource::PRESET, "builtin:1280x720", Rotation::DEG_0, {}), hd,
         std::make_pair(1280, 720), false, false, false},
        {"preset other ratio", config(ResolutionSource::PRESET, "builtin:1280x720", Rotation::DEG_0, {}),
         std::make_pair(1920, 1200), std::make_pair(1280, 720), false, true, false},
        {"custom 1366x768", config(ResolutionSource::CUSTOM, {}, Rotation::DEG_0, {}), hd, std::make_pair(1366, 768),
         false, true, false},
        {"region on the edge", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, std::array{0, 0, 1920, 1080}), hd, hd,
         true, false, false},
        {"region past the edge", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, std::array{1, 0, 1920, 1080}), hd,
         hd, true, false, true},
        {"both warnings", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, std::array{100, 0, 1920, 1000}), hd, hd,
         true, true, true},
        {"no signal auto", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, {}), {}, {}, false, false, false},
        {"no signal region", config(ResolutionSource::AUTO, {}, Rotation::DEG_0, std::array{5000, 0, 400, 300}), {}, {},
         true, false, false},
        {"no signal preset region", config(ResolutionSource::PRESET, "builtin:1280x720", Rotation::DEG_0,
                                           std::array{0, 0, 400, 300}),
         {}, std::make_pair(1280, 720), true, true, false},
        {"no signal preset full", config(ResolutionSource::PRESET, "builtin:1280x720", Rotation::DEG_0, {}), {},
         std::make_pair(1280, 720), false, false, false},
    };
    for (const auto& row : rows) {
        const auto status = tarvo::views::resolution_status(row.config, row.detected);
        EXPECT_EQ(status.rendered, row.rendered) << row.name;
        EXPECT_EQ(status.custom_region, row.custom_region) << row.name;
        EXPECT_EQ(status.aspect_warning, row.aspect) << row.name;
        EXPECT_EQ(status.bounds_warning, row.bounds) << row.name;
    }
}

TEST_F(ToolboxTest, ConstructionFrameAndBinding) {
    Console c;
    auto box = c.toolbox();
    EXPECT_TRUE(box->isHidden());
    EXPECT_EQ(box->current_window_id(), 1);
    EXPECT_FALSE(box->_loading);
    EXPECT_EQ(box->tabs->currentIndex(), 0);
    EXPECT_EQ(box->tabs->tabText(0), QStringLiteral("显示效果"));
    EXPECT_EQ(box->tabs->tabText(1), QStringLiteral("分辨率与适配"));
    EXPECT_EQ(box->status_label->text(), QStringLiteral("已载入字幕窗口的当前配置"));
    // The mask picks out these three flags so that other bits, such as those of the window type,
    // do not matter.
    EXPECT_EQ(box->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(box->minimumSize(), QSize(500, 500));
    EXPECT_EQ(box->size(), QSize(540, 610));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("排练 · 字幕微调工具箱"));
    EXPECT_EQ(box->finish_button->property("variant").toString(), "primary");
    EXPECT_TRUE(box->styleSheet().contains("QFrame#toolboxShell"));
    // No signal: the size line says so, and the corner buttons are off.
    EXPECT_EQ(box->detected_label->text(), QStringLiteral("输出信号：尚未通过剧场模式分配"));
    EXPECT_EQ(box->render_label->text(), QStringLiteral("逻辑渲染：等待物理屏幕（自动识别）"));
    // A corner is calculated from the signal size, so without a signal there is nothing to place
    // against.
    for (const auto& [key, button] : box->output_corner_buttons) EXPECT_FALSE(button->isEnabled()) << key.toStdString();

    // Another window's change leaves the toolbox alone; the bound one's reloads it, keeping the status text.
    box->status_label->setText(QStringLiteral("kept"));
    c.configs->update_config(2, {{"fit_mode", "fill"}});
    EXPECT_EQ(box->fit_combo->currentData().toString(), "fit");
    c.configs->update_config(1, {{"fit_mode", "stretch"}});
    EXPECT_EQ(box->fit_combo->currentData().toString(), "stretch");
    EXPECT_EQ(box->status_label->text(), QStringLiteral("kept"));
    // Rebinding loads window 2, which shows the "fill" stored earlier while the toolbox ignored
    // it. Unlike a reload caused by a change, it also replaces the status text.
    box->set_window_id(2);
    EXPECT_EQ(box->current_window_id(), 2);
    EXPECT_EQ(box->fit_combo->currentData().toString(), "fill");
    EXPECT_EQ(box->status_label->text(), QStringLiteral("已载入字幕窗口的当前配置"));
    // An id with no subtitle window is refused with an exception rather than quietly bound.
    EXPECT_THROW(box->set_window_id(4), std::invalid_argument);
}

TEST_F(ToolboxTest, ClosingHidesFlushesAndAnnouncesOnce) {
    Console c;
    auto box = c.toolbox();
    box->show_on_operator_screen();
    EXPECT_TRUE(box->isVisible());
    // The change stays in memory and marks the service dirty, so the single save counted later can
    // only come from closing.
    c.configs->update_config(1, {{"auto_font_scale", true}});
    ASSERT_TRUE(c.configs->is_dirty());
    QSignalSpy closed(box.get(), &RehearsalSubtitleToolbox::closed);
    box->finish_button->click();
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(c.configs->is_dirty());
    EXPECT_EQ(c.store->saves, 1);
    box->show_on_operator_screen();
    // The title bar's button must take the same route as the finish button, so a second closing
    // adds exactly one announcement.
    box->title_bar->close_button->click();
    EXPECT_EQ(closed.count(), 2);
}

TEST_F(ToolboxTest, TitleBarDragsWithTheLeftButtonOnly) {
    Console c;
    auto box = c.toolbox();
    box->show();
    box->move(100, 100);
    // With the system move off, the title bar moves the toolbox itself from the global positions
    // in the events, which is what the test can control.
    box->title_bar->_allow_system_move = false;
    // Read back after move() instead of assuming (100, 100), since the platform may place the
    // window elsewhere.
    const QPoint start = box->frameGeometry().topLeft();
    // The local point stays at (10, 10) throughout, so the drag can depend only on the global
    // position.
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(10, 10), QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(box->title_bar, &event);
    };
    // A right-button press must not start a drag, so the move after it leaves the toolbox in
    // place.
    send(QEvent::MouseButtonPress, start + QPoint(30, 20), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, start + QPoint(80, 60), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(box->frameGeometry().topLeft(), start);

    send(QEvent::MouseButtonPress, start + QPoint(30, 20), Qt::LeftButton, Qt::LeftButton);
    // The offset is the press point minus the frame's top left corner. Each later move subtracts
    // it again: (130, 70) - (30, 20) gives the shift of (100, 50) expected below.
    EXPECT_EQ(box->title_bar->_drag_offset, QPoint(30, 20));
    send(QEvent::MouseMove, start + QPoint(130, 70), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(box->frameGeometry().topLeft(), start + QPoint(100, 50));
    // A move without the left button held does nothing; any release ends the drag.
    send(QEvent::MouseMove, start + QPoint(300, 300), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(box->frameGeometry().topLeft(), start + QPoint(100, 50));
    send(QEvent::MouseButtonRelease, start + QPoint(300, 300), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(box->title_bar->_drag_offset.has_value());
}

TEST_F(ToolboxTest, NudgesCallTheConsoleAndReportOnTheStatusLine) {
    Console c;
    auto box = c.toolbox();
    // The casts give the list one element type, so buttons of different classes can share the
    // loop.
    for (QWidget* b : {static_cast<QWidget*>(box->position_up_button), static_cast<QWidget*>(box->position_down_button),
                       static_cast<QWidget*>(box->position_left_button), static_cast<QWidget*>(box->position_right_button),
                       static_cast<QWidget*>(box->position_reset_button)})
        EXPECT_TRUE(b->isEnabled());
    // Holding a button down repeats the nudge; each repeat is another click and so another call to
    // the console.
    EXPECT_TRUE(box->position_up_button->autoRepeat());
    EXPECT_EQ(box->position_up_button->autoRepeatDelay(), 350);
    EXPECT_EQ(box->position_up_button->autoRepeatInterval(), 80);
    const struct {
        QToolButton* button;
        std::pair<int, int> move;
        const char* text;
    } rows[] = {{box->position_up_button, {0, -5}, "字幕位置已上移 5 px"},
                {box->position_down_button, {0, 5}, "字幕位置已下移 5 px"},
                {box->position_left_button, {-5, 0}, "字幕位置已左移 5 px"},
                {box->position_right_button, {5, 0}, "字幕位置已右移 5 px"}};
    for (const auto& row : rows) {
        row.button->click();
        // Compared with the last recorded move, so the offset really reached the console and was
        // not merely described on the status line.
        EXPECT_EQ(c.moves.back(), row.move);
        EXPECT_EQ(box->status_label->text(), QString::fromUtf8(row.text));
    }
    box->_adjust_position(99, 0);  // the console fails once
    EXPECT_EQ(box->status_label->text(), QStringLiteral("字幕位置调整失败"));
    // A failed nudge must leave nothing behind: the next one works and replaces the error text.
    box->position_left_button->click();
    EXPECT_EQ(box->status_label->text(), QStringLiteral("字幕位置已左移 5 px"));
    box->position_reset_button->click();
    EXPECT_EQ(c.resets, 1);
    EXPECT_EQ(box->status_label->text(), QStringLiteral("字幕位置已回正"));

    auto bare = c.toolbox(false);
    EXPECT_FALSE(bare->position_up_button->isEnabled());
    EXPECT_FALSE(bare->position_reset_button->isEnabled());
    // Called directly because the button is disabled. Without a callback it returns early and
    // leaves the status text from loading.
    bare->_adjust_position(5, 0);
    EXPECT_EQ(bare->status_label->text(), QStringLiteral("已载入字幕窗口的当前配置"));
}

TEST_F(ToolboxTest, LocatorOffersTheSourceAndAtMostTwoLanguages) {
    Console c;
    // The list holds a repeated "en" and the source in the middle. The source moves to the front,
    // the repeat is dropped, and the first two of the three entries start out selected.
    auto box = c.toolbox(true, QStringList{"en", "original", "de", "en"});
    RehearsalLanguageCombo* combo = box->search_language_combo;
    ASSERT_EQ(combo->_items_data.size(), 3u);
    EXPECT_EQ(combo->_items_data[0].second, "original");
    EXPECT_EQ(combo->_items_data[1].second, "en");
    EXPECT_EQ(combo->_items_data[2].second, "de");
    EXPECT_EQ(combo->getSelectedValues(), (QStringList{"original", "en"}));

    QSignalSpy preview(box.get(), &RehearsalSubtitleToolbox::preview_languages_changed);
    QSignalSpy longest(box.get(), &RehearsalSubtitleToolbox::longest_cue_requested);
    // A third tick is refused at once and announces nothing.
    QListWidgetItem* de = combo->list_widget->item(2);
    de->setCheckState(Qt::Checked);
    EXPECT_EQ(de->checkState(), Qt::Unchecked);
    EXPECT_EQ(preview.count(), 0);
    // Untick the source, tick German: announced in entry order.
    combo->list_widget->item(0)->setCheckState(Qt::Unchecked);
    de->setCheckState(Qt::Checked);
    combo->list_widget->item(0)->setCheckState(Qt::Unchecked);  // already off
    // Only a lower limit is set here, as the last announcement is what counts. The assertion keeps
    // last() from running on an empty spy.
    ASSERT_GE(preview.count(), 2);
    EXPECT_EQ(preview.last().at(0).toStringList(), (QStringList{"en", "de"}));
    box->longest_cue_button->click();
    ASSERT_EQ(longest.count(), 1);
    EXPECT_EQ(longest.at(0).at(0).toStringList(), (QStringList{"en", "de"}));
    // Down to nothing: the button goes off.
    combo->list_widget->item(1)->setCheckState(Qt::Unchecked);
    combo->list_widget->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(box->longest_cue_button->isEnabled());
    EXPECT_TRUE(preview.last().at(0).toStringList().isEmpty());

    // Selections that are still offered survive a new language list, and the source is always
    // offered. With "original" and "en" selected, a switch to French keeps the source alone. With
    // only "en" selected nothing survives, so the source and French are chosen, or just the source
    // when the list is empty.
    const struct {
        QStringList before;
        QStringList codes;
        QStringList after;
    } refills[] = {
        {{"original", "en"}, {"fr"}, {"original"}},        // not topped up to two
        {{"en"}, {"fr", "it"}, {"original", "fr"}},         // nothing left: source and first language
        {{"de", "en"}, {"en", "de"}, {"en", "de"}},         // remembered order, shown in entry order
        {{"en"}, {}, {"original"}},
    };
    for (const auto& row : refills) {
        // Puts the entries back to the source, English and German, so that each row's starting
        // selection exists whatever the previous row left.
        box->set_search_languages(QStringList{"en", "de"});
        combo->setSelectedValues(row.before);
        // Drops the announcements made while setting up the row; the call under test must then
        // make exactly one.
        preview.clear();
        box->set_search_languages(row.codes);
        EXPECT_EQ(combo->getSelectedValues(), row.after) << row.codes.join(',').toStdString();
        ASSERT_EQ(preview.count(), 1);
        EXPECT_EQ(preview.at(0).at(0).toStringList(), row.after);
        EXPECT_TRUE(box->longest_cue_button->isEnabled());
    }
    // The limit of two holds for a selection made in code as well as for ticks by hand.
    combo->setSelectedValues({"original", "en", "de"});
    EXPECT_EQ(combo->_selected_items.size(), 2);
}

TEST_F(ToolboxTest, StyleTabHostsTheConsoleWidgetsAndTheMarginHint) {
    Console c;
    auto widgets = c.style_widgets();
    // Declared after the Console and so destroyed before it, while the service and manager it uses
    // still exist.
    RehearsalSubtitleToolbox box(c.configs.get(), 1, [&c] { return c.manager.get(); }, widgets, nullptr);
    // The console's own instances now sit in the toolbox.
    EXPECT_TRUE(box.isAncestorOf(widgets["font"]));
    EXPECT_TRUE(box.isAncestorOf(c.horizontal));
    // The grid has no name of its own, so it is reached as the third item in the layout around the
    // hint. Adding or moving a row there breaks this lookup before it breaks any position below.
    auto* grid = qobject_cast<QGridLayout*>(box.margin_hint->parentWidget()->layout()->itemAt(2)->layout());
    ASSERT_TRUE(grid);
    // Inputs span columns 1 and 2, except for the two margin boxes, which share row 3 with one
    // column each.
    const struct {
        const char* key;
        int row, column, column_span;
    } places[] = {{"font_label", 0, 0, 1}, {"font", 0, 1, 2},         {"size", 1, 1, 2},
                  {"line_spacing", 2, 1, 2}, {"margin_label", 3, 0, 1}, {"horizontal_margin", 3, 1, 1},
                  {"vertical_margin", 3, 2, 1}};
    for (const auto& place : places) {
        const int index = grid->indexOf(widgets[QString::fromLatin1(place.key)]);
        // indexOf gives -1 for a widget that is not in the grid, and getItemPosition would then
        // leave its output variables unset.
        ASSERT_GE(index, 0) << place.key;
        int row, column, row_span, column_span;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, place.row) << place.key;
        EXPECT_EQ(column, place.column) << place.key;
        EXPECT_EQ(column_span, place.column_span) << place.key;
    }
    // The label was handed over empty; the toolbox writes its text.
    EXPECT_EQ(qobject_cast<QLabel*>(widgets["margin_label"])->text(), QStringLiteral("安全边距（当前屏）"));
    EXPECT_FALSE(box.longest_cue_button->autoDefault());

    // No window yet: the requested margins with the dashed-area note.
    EXPECT_EQ(box.margin_hint->text(), QStringLiteral("左右 40 / 上下 30 逻辑 px · 虚线为实际显示范围；居中短字幕的位置不会改变"));
    // A real window: margins it limits differently are named.
    ASSERT_TRUE(c.manager->create_window(1));
    // The window may limit the requested margins, so the test asks for the effective pair instead
    // of expecting 40 and 30.
    const auto effective = c.manager->get_window(1)->get_effective_safe_margins();
    // Requesting exactly the effective values makes both pairs equal, which brings back the short
    // wording. The hint follows the boxes' own change signals, with no refresh call.
    c.horizontal->setValue(effective.first);
    c.vertical->setValue(effective.second);
    EXPECT_EQ(box.margin_hint->text(), QStringLiteral("左右 %1 / 上下 %2 逻辑 px · 虚线为实际显示范围；居中短字幕的位置不会改变")
                                           .arg(effective.first)
                                           .arg(effective.second));
    // Asking for 7 more than is in effect makes the pairs differ, so the hint has to name both the
    // requested and the effective one.
    c.horizontal->setValue(effective.first + 7);
    EXPECT_EQ(box.margin_hint->text(), QStringLiteral("当前屏设置：左右 %1 / 上下 %2 逻辑 px；当前虚线范围：左右 %3 / 上下 %4 px")
                                           .arg(effective.first + 7)
                                           .arg(effective.second)
                                           .arg(effective.first)
                                           .arg(effective.second));

    // Without the vertical box the hint is the general sentence.
    QMap<QString, QWidget*> partial{{QStringLiteral("horizontal_margin"), new QSpinBox(&c.parent)}};
    // The manager lookup gives null here, yet the missing vertical box alone is enough to rule out
    // any numbers in the hint.
    RehearsalSubtitleToolbox other(c.configs.get(), 1, [] { return nullptr; }, partial, nullptr);
    EXPECT_EQ(other.margin_hint->text(), QStringLiteral("安全边距使用逻辑像素，并只作用于当前字幕屏。"));
}

TEST_F(ToolboxTest, ResolutionControlsSendOneUpdatePerChange) {
    Console c;
    auto box = c.toolbox();
    // One automatic entry, fourteen presets and the custom entry at the end, which is why index 15
    // selects custom further down.
    ASSERT_EQ(box->resolution_combo->count(), 16);
    EXPECT_EQ(box->resolution_combo->findData("auto"), 0);
    EXPECT_EQ(box->resolution_combo->findData("builtin:800x600"), 1);
    EXPECT_EQ(box->resolution_combo->findData("builtin:128x1024"), 14);
    EXPECT_EQ(box->resolution_combo->findData("custom"), 15);
    EXPECT_EQ(box->resolution_combo->findData("builtin:1x1"), -1);
    EXPECT_EQ(box->rotation_combo->findData(90), 1);
    EXPECT_EQ(box->rotation_combo->itemData(1).typeId(), QMetaType::Int);  // degrees as integers, not text
    EXPECT_EQ(box->rotation_combo->itemText(3), QStringLiteral("270°"));
    // No signal and automatic resolution: the custom boxes fall back to 800 x 600.
    EXPECT_EQ(box->width_spin->value(), 800);
    EXPECT_EQ(box->height_spin->value(), 600);
    EXPECT_TRUE(box->custom_row->isHidden());

    // Counts the updates that reach the service. Loading writes to many controls, and if those
    // writes were sent back, each reload would set off another update.
    QSignalSpy changed(c.configs.get(), &SubtitleScreenConfigService::windowConfigChanged);
    box->_load_config_into_controls(c.configs->get_config(1));
    EXPECT_EQ(changed.count(), 0);  // loading sends nothing

    box->width_spin->setValue(1000);  // automatic: nothing sent
    EXPECT_EQ(changed.count(), 0);
    // Source and preset key change together in one update, so no listener sees a preset source
    // without its key.
    box->resolution_combo->setCurrentIndex(box->resolution_combo->findData("builtin:1280x720"));
    EXPECT_EQ(changed.count(), 1);
    SubtitleWindowScreenConfig stored = c.configs->get_config(1);
    EXPECT_EQ(stored.resolution_source, ResolutionSource::PRESET);
    EXPECT_EQ(stored.preset_key, QStringLiteral("builtin:1280x720"));
    EXPECT_FALSE(stored.custom_width.has_value());
    EXPECT_EQ(box->width_spin->value(), 1280);  // the reload shows the preset's size
    EXPECT_EQ(box->status_label->text(), QStringLiteral("修改已即时应用到字幕窗口"));
    EXPECT_EQ(box->render_label->text(), QStringLiteral("逻辑渲染：1280×720"));

    // Custom starts from what the size boxes show, here the preset's 1280×720, so switching to it
    // does not change the picture.
    box->resolution_combo->setCurrentIndex(15);
    stored = c.configs->get_config(1);
    EXPECT_EQ(stored.resolution_source, ResolutionSource::CUSTOM);
    EXPECT_EQ(stored.custom_width, 1280);
    EXPECT_EQ(stored.custom_height, 720);
    EXPECT_FALSE(box->custom_row->isHidden());
    box->height_spin->setValue(1024);
    EXPECT_EQ(c.configs->get_config(1).custom_height, 1024);

    box->fit_combo->setCurrentIndex(2);
    stored = c.configs->get_config(1);
    EXPECT_EQ(stored.fit_mode, FitMode::STRETCH);
    // The advanced controls are sent together, so changing one must carry the others' current
    // values and not reset them.
    EXPECT_EQ(stored.rotation, Rotation::DEG_0);
    box->rotation_combo->setCurrentIndex(3);
    EXPECT_EQ(c.configs->get_config(1).rotation, Rotation::DEG_270);
    EXPECT_EQ(c.configs->get_config(1).fit_mode, FitMode::STRETCH);

    // Region boxes send nothing while the region is off; toggling sends the mode.
    const int before = static_cast<int>(changed.count());
    box->output_x_spin->setValue(10);
    EXPECT_EQ(changed.count(), before);
    // Switching the region on sends what the boxes hold at that moment, including the x of 10
    // entered while it was off.
    box->output_region_check->setChecked(true);
    stored = c.configs->get_config(1);
    EXPECT_EQ(stored.output_region_mode, OutputRegionMode::CUSTOM);
    EXPECT_EQ(stored.output_x, 10);
    EXPECT_EQ(stored.output_width, 1280);
    box->output_region_check->setChecked(false);
    stored = c.configs->get_config(1);
    EXPECT_EQ(stored.output_region_mode, OutputRegionMode::FULL);
    EXPECT_EQ(stored.output_x, 10);  // kept for the next time it is switched on

    // A change that equals the stored record announces nothing but still reports.
    box->status_label->setText(QStringLiteral("x"));
    const int count = static_cast<int>(changed.count());
    // Nothing was changed on the controls, so the service finds an equal record and stays silent.
    // The status line still confirms, because it is set by the toolbox and not by the change
    // signal.
    box->_on_advanced_changed();
    EXPECT_EQ(changed.count(), count);
    EXPECT_EQ(box->status_label->text(), QStringLiteral("修改已即时应用到字幕窗口"));
}

TEST_F(ToolboxTest, CornerPlacementAndStatusWithAnAssignedSignal) {
    Console c;
    auto box = c.toolbox();
    // Without a signal the corner cannot be worked out, so the call only explains itself on the
    // status line and leaves the region mode at full.
    box->_apply_output_region_corner(QStringLiteral("bottom_right"));
    EXPECT_EQ(box->status_label->text(), QStringLiteral("尚未检测到输出信号，无法计算预设位置"));
    EXPECT_EQ(c.configs->get_config(1).output_region_mode, OutputRegionMode::FULL);

    c.assignments->assign(1, c.stage.get());
    // Binding the same id again is not skipped: it reloads, and that is how the toolbox picks up
    // the signal assigned just before.
    box->set_window_id(1);
    EXPECT_EQ(box->detected_label->text(), QStringLiteral("输出信号：1920×1080"));
    EXPECT_EQ(box->render_label->text(), QStringLiteral("逻辑渲染：1920×1080"));
    EXPECT_TRUE(box->ratio_warning->isHidden());
    for (const auto& [key, button] : box->output_corner_buttons) EXPECT_TRUE(button->isEnabled());

    QSignalSpy changed(c.configs.get(), &SubtitleScreenConfigService::windowConfigChanged);
    box->output_width_spin->setValue(800);  // region off: nothing sent
    box->output_height_spin->setValue(200);
    EXPECT_EQ(changed.count(), 0);
    // Positions are the signal size less the region size: 1920 - 800 = 1120 and 1080 - 200 = 880,
    // with zero for the left and top sides.
    const struct {
        const char* key;
        int x, y;
        const char* name;
    } corners[] = {{"bottom_right", 1120, 880, "右下角"},
                   {"top_right", 1120, 0, "右上角"},
                   {"bottom_left", 0, 880, "左下角"},
                   {"top_left", 0, 0, "左上角"}};
    for (const auto& corner : corners) {
        changed.clear();
        // Through the button, which passes its own key.
        for (const auto& [key, button] : box->output_corner_buttons) {
            if (key == QLatin1String(corner.key)) button->click();
        }
        EXPECT_EQ(changed.count(), 1) << corner.key;  // the x and y writes cause no second update
        const SubtitleWindowScreenConfig stored = c.configs->get_config(1);
        // Choosing a corner also switches the region on, which was still off before the first
        // click.
        EXPECT_EQ(stored.output_region_mode, OutputRegionMode::CUSTOM);
        EXPECT_EQ(std::make_pair(stored.output_x, stored.output_y), std::make_pair(corner.x, corner.y));
        EXPECT_EQ(box->status_label->text(), QStringLiteral("输出区域已定位到") + QString::fromUtf8(corner.name));
    }
    EXPECT_TRUE(box->output_region_check->isChecked());
    EXPECT_EQ(box->output_region_label->text(), QStringLiteral("输出区域：X=0 · Y=0 · 800×200"));
    EXPECT_FALSE(box->ratio_warning->isHidden());
    EXPECT_EQ(box->ratio_warning->text(), QStringLiteral("逻辑分辨率与输出区域比例不同，将按照当前适配方式映射。"));

    // A region larger than the signal lands at (0, 0) from every corner and warns twice.
    box->output_width_spin->setValue(2000);
    box->output_height_spin->setValue(1200);
    box->_apply_output_region_corner(QStringLiteral("bottom_right"));
    const SubtitleWindowScreenConfig big = c.configs->get_config(1);
    EXPECT_EQ(std::make_pair(big.output_x, big.output_y), std::make_pair(0, 0));
    EXPECT_EQ(box->ratio_warning->text(), QStringLiteral("逻辑分辨率与输出区域比例不同，将按照当前适配方式映射。\n"
                                                         "输出区域超出当前信号边界，超出部分不会显示。"));
    // Back to the whole signal: the warning hides but keeps its last text.
    box->output_region_check->setChecked(false);
    EXPECT_TRUE(box->ratio_warning->isHidden());
    EXPECT_FALSE(box->ratio_warning->text().isEmpty());

    // With no manager at all the signal is unknown again.
    c.with_manager = false;
    // Taking the manager away sends no signal, so the status has to be recalculated by hand.
    box->_refresh_status();
    EXPECT_EQ(box->detected_label->text(), QStringLiteral("输出信号：尚未通过剧场模式分配"));
}

TEST_F(ToolboxTest, AdvancedPanelUnfoldsAndTheOperatorDisplayPlacesIt) {
    Console c;
    auto box = c.toolbox();
    box->show_on_operator_screen();
    EXPECT_TRUE(box->advanced_panel->isHidden());
    box->tabs->setCurrentIndex(1);
    box->advanced_toggle->setChecked(true);
    EXPECT_FALSE(box->advanced_panel->isHidden());
    // The arrow and the panel are both driven by the toggle's checked state and must change
    // together.
    EXPECT_EQ(box->advanced_toggle->arrowType(), Qt::DownArrow);
    box->advanced_toggle->setChecked(false);
    EXPECT_EQ(box->advanced_toggle->arrowType(), Qt::RightArrow);
    EXPECT_TRUE(box->advanced_panel->isHidden());

    // Never scrolled sideways.
    box->resolution_scroll->horizontalScrollBar()->setRange(0, 100);
    // The range is forced open because the scroll bar would otherwise have nowhere to go, and the
    // check would pass without the toolbox resetting the value.
    box->resolution_scroll->horizontalScrollBar()->setValue(40);
    EXPECT_EQ(box->resolution_scroll->horizontalScrollBar()->value(), 0);

    // The deferred step does nothing once the toolbox is gone.
    box->advanced_toggle->setChecked(true);
    // Unfolding queued some work for the event loop. Destroying the toolbox before events are
    // processed shows that this work does not reach a deleted object.
    box.reset();
    QCoreApplication::processEvents();

    // The margin boxes went with that toolbox; a fresh console opens another.
    Console fresh;
    auto placed = fresh.toolbox();
    // The size expected below is worked out with the same functions from the real primary display,
    // so the check holds on whatever screen the tests run on.
    placed->show_on_operator_screen();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QSize size = tarvo::views::operator_screen_size(QSize(540, 610), area);
    // Uses the width the toolbox really has, which may exceed the calculated one; a position taken
    // from the calculated width could then be wrong. The width check below is a lower limit for
    // the same reason.
    EXPECT_EQ(placed->pos(),
              tarvo::views::operator_screen_position(area, placed->size(), int(QGuiApplication::screens().size())));
    EXPECT_GE(placed->width(), size.width());
}

TEST_F(ToolboxTest, WithoutAnAssignmentServiceTheWindowsOwnScreenCounts) {
    Console c;
    // A manager made without an assignment service answers through its windows.
    c.manager = std::make_unique<SubtitleWindowManager>(c.player.get(), c.configs.get(), nullptr);
    auto box = c.toolbox();
    EXPECT_EQ(box->detected_label->text(), QStringLiteral("输出信号：尚未通过剧场模式分配"));  // no window yet
    ASSERT_TRUE(c.manager->create_window(1));
    // The screen is given straight to the window, the only other place the signal size can come
    // from here. The toolbox is not told, hence the explicit refresh.
    c.manager->get_window(1)->set_assigned_screen(c.stage.get());
    box->_refresh_status();
    EXPECT_EQ(box->detected_label->text(), QStringLiteral("输出信号：1920×1080"));
    for (const auto& [key, button] : box->output_corner_buttons) EXPECT_TRUE(button->isEnabled());
    c.manager.reset();  // the windows go before the rest of the console
}
