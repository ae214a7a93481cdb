// The console putting a loaded script on its subtitle windows: the real main
// window opens a script, a window goes onto a display, Down steps the cue
// on it and Space blacks it out; plus the per-screen rules around it. Under
// Xvfb (see main_console_screens_xvfb_test.sh) the same test runs on real X
// windows and leaves screenshots in TARVO_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <functional>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/ui/ui_main_console_full.h"
#include "app/core/subtitle_window_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_save_services.h"
#include "app/i18n/i18n.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

using tarvo::views::MainConsoleWindow;
namespace models = tarvo::models;

namespace {

models::SubtitleDocument three_cue_show() {
    models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("Show");
    doc.meta.language = QStringList{QStringLiteral("et")};
    auto add = [&](qint64 id, const QString& who, const QString& line, const QString& en) {
        auto cue = std::make_shared<models::Cue>(id, who, line);
        cue->translation.set(QStringLiteral("en"), en);
        doc.cues->push_back(cue);
    };
    add(1, QStringLiteral("Anna"), QStringLiteral("Tere hommikust"), QStringLiteral("Good morning"));
    add(2, QStringLiteral("Ben"), QStringLiteral("Kuidas läheb"), QStringLiteral("How are you"));
    add(3, QStringLiteral("Anna"), QStringLiteral("Hästi"), QStringLiteral("Fine"));
    return doc;
}

void save_shot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("TARVO_SCREENSHOT_DIR");
    if (dir.isEmpty() || !widget) return;
    QDir().mkpath(dir);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    // What the display itself shows, other windows included.
    if (QScreen* screen = widget->screen()) {
        screen->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral("_display.png"));
    }
}

// Answers Yes to the confirmation a display already showing the console asks.
void accept_next_question() {
    QTimer::singleShot(50, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
        }
        accept_next_question();
    });
}

class ConsoleScreens : public ::testing::Test {
protected:
    void SetUp() override { tarvo::data::install_script_save_services(); }
    void TearDown() override {
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
        QCoreApplication::processEvents();
    }
    QString write_show() {
        models::SubtitleDocument doc = three_cue_show();
        const QString path = _home.file(QStringLiteral("show.qivs"));
        tarvo::data::save_script(doc, path);
        return path;
    }
    static bool loaded(MainConsoleWindow* console) {
        return tarvo::testing::wait_until([console] { return console->player != nullptr; }, 10000);
    }
    tarvo::testing::TempHome _home;
};

// The status line: the status label when the form has one, else the bar.
QString status_of(const MainConsoleWindow& console) {
    if (auto* label = console.widget_attribute_as<QLabel>(QStringLiteral("status_label"))) return label->text();
    return console.status_bar->currentMessage();
}

QString primary_text(tarvo::views::EnhancedSubtitleWindow* window) {
    return window && window->primary_label ? window->primary_label->text() : QString();
}

}  // namespace

// The whole road: open at start, put window 1 on the last display, step with
// Down, black out with Space.
TEST_F(ConsoleScreens, LoadedCueShowsOnTheAssignedWindowAndDownMovesIt) {
    // The window the program shows (see the entry test below).
    MainConsoleWindow shell;
    shell.resize(1280, 800);
    shell.show();
    MainConsoleWindow* console = &shell;
    ASSERT_TRUE(console->open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(console));
    // The roster adds its own stage-information entry.
    ASSERT_EQ(console->character_list, (QStringList{"Anna", "Ben", "STAGE_INFO"}));

    console->tab_widget->setCurrentWidget(console->theater_tab);
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int target = static_cast<int>(screens.size()) - 1;
    for (QScreen* screen : screens) {
        std::cout << "display " << screen->name().toStdString() << " " << screen->geometry().width() << "x"
                  << screen->geometry().height() << "+" << screen->geometry().x() << "\n";
    }
    if (screens[target] == console->screen()) accept_next_question();
    const tarvo::ui::ScreenInfo info(target, QStringLiteral("Display"), screens[target]->geometry());
    ASSERT_TRUE(console->assign_subtitle_window_to_physical_screen(1, info));

    tarvo::views::EnhancedSubtitleWindow* window = console->subtitle_window_manager->get_window(1);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->screen(), screens[target]);
    EXPECT_TRUE(console->subtitle_output_coordinator->is_theater_window_active(1));
    EXPECT_EQ(status_of(*console), tarvo::i18n::tr("字幕窗口 {v0} 已分配到{v1}并{v2}", {{"v0", 1}, {"v1", "Display"}, {"v2", tarvo::i18n::tr("全屏显示")}}).render());

    // Adoption selects the first cue; formal output draws it at once.
    EXPECT_EQ(console->current_cue_index, 0);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Tere hommikust"))) << primary_text(window).toStdString();
    EXPECT_TRUE(console->_thumbnail_dirty->contains(1));
    save_shot(window, QStringLiteral("cue1_window"));
    save_shot(console, QStringLiteral("cue1_console"));

    QTest::keyClick(console->theater_table, Qt::Key_Down);
    QTest::qWait(100);
    EXPECT_EQ(console->current_cue_index, 1);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Kuidas läheb"))) << primary_text(window).toStdString();
    EXPECT_EQ(console->theater_table->selectionModel()->selectedRows().value(0).row(), 1);
    save_shot(window, QStringLiteral("cue2_window"));
    save_shot(console, QStringLiteral("cue2_console"));

    QTest::keyClick(console->theater_table, Qt::Key_Down);
    QTest::qWait(100);
    EXPECT_EQ(console->current_cue_index, 2);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Hästi"))) << primary_text(window).toStdString();

    QTest::keyClick(console->theater_table, Qt::Key_Up);
    QTest::qWait(100);
    EXPECT_EQ(console->current_cue_index, 1);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Kuidas läheb"))) << primary_text(window).toStdString();

    // A tick grabs the marked screen into its card.
    console->update_all_thumbnails();
    EXPECT_TRUE(console->_thumbnail_dirty->isEmpty());
    ASSERT_NE(console->ui->thumbnail_1, nullptr);
    EXPECT_FALSE(console->ui->thumbnail_1->pixmap().isNull());
    EXPECT_TRUE(console->ui->thumbnail_1->text().isEmpty());

    QTest::keyClick(console->theater_table, Qt::Key_Space);
    EXPECT_TRUE(console->blackout_active);
    EXPECT_EQ(status_of(*console), tarvo::i18n::tr("已遮蔽所有已显示的字幕窗口（黑屏）").render());
    QTest::qWait(100);
    save_shot(window, QStringLiteral("blackout_window"));
    QTest::keyClick(console->theater_table, Qt::Key_Space);
    EXPECT_FALSE(console->blackout_active);
}

// Failures before anything changed, and a failure after the window was made.
TEST_F(ConsoleScreens, AssignmentRefusalsAndRollback) {
    MainConsoleWindow console;
    const tarvo::ui::ScreenInfo first(0, QStringLiteral("Display"), QRect());

    // No script: no player, so no manager either.
    EXPECT_FALSE(console.ensure_subtitle_window_manager());
    EXPECT_EQ(console.player, nullptr);
    EXPECT_FALSE(console.assign_subtitle_window_to_physical_screen(1, first));
    EXPECT_EQ(status_of(console), tarvo::i18n::tr("字幕窗口管理器初始化失败").render());

    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));

    // Screen 2 is not added: nothing is created.
    EXPECT_FALSE(console.assign_subtitle_window_to_physical_screen(2, first));
    EXPECT_EQ(status_of(console),
              tarvo::i18n::tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{"v0", 2}}).render());
    EXPECT_EQ(console.subtitle_window_manager, nullptr);  // not even the manager was made

    // An index equal to the number of displays: the window made by the call goes again.
    const int count = static_cast<int>(QGuiApplication::screens().size());
    const tarvo::ui::ScreenInfo beyond(count, QStringLiteral("Nowhere"), QRect());
    EXPECT_FALSE(console.assign_subtitle_window_to_physical_screen(1, beyond));
    EXPECT_EQ(status_of(console),
              tarvo::i18n::tr("分配字幕窗口失败: {v0}", {{"v0", QStringLiteral("无效的屏幕索引: %1").arg(count)}}).render());
    EXPECT_EQ(console.subtitle_window_manager->get_window(1), nullptr);
    EXPECT_TRUE(console.subtitle_screen_assignment_service->all_assignments().empty());
    EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(1));
    EXPECT_FALSE(console._restoring_subtitle_output_state);
}

// Only screens in formal output whose window is visible are written and marked.
TEST_F(ConsoleScreens, RendererWritesVisiblePerformingScreensOnly) {
    MainConsoleWindow console;
    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    auto* manager = console.subtitle_window_manager;
    // One display stands for three: each window needs a binding of its own.
    QObject displays[3];
    for (const int id : {1, 2, 3}) {
        console.subtitle_screen_assignment_service->assign(id, &displays[id - 1]);
        ASSERT_TRUE(manager->create_window(id));
        console.player->set_window_active(id, true);
        ASSERT_TRUE(console.subtitle_output_coordinator->start_theater_window(id));
        manager->show_window(id, false);
    }
    manager->hide_window(2);
    console._thumbnail_dirty->clear();
    const QString before = primary_text(manager->get_window(2));

    console.player->go(2);
    EXPECT_EQ(console.current_cue_index, 2);
    EXPECT_TRUE(primary_text(manager->get_window(1)).contains(QStringLiteral("Hästi")))
        << primary_text(manager->get_window(1)).toStdString();
    EXPECT_TRUE(primary_text(manager->get_window(3)).contains(QStringLiteral("Hästi")));
    EXPECT_EQ(primary_text(manager->get_window(2)), before);
    EXPECT_EQ(*console._thumbnail_dirty, (QSet<int>{1, 3}));

    // With no cue the index stays and the screens are shown it again.
    console.unified_subtitle_switch(nullptr);
    EXPECT_EQ(console.current_cue_index, 2);
}

TEST_F(ConsoleScreens, LineForLanguageTable) {
    MainConsoleWindow console;
    console.script_model->translation_columns.set(QStringLiteral("English"), QStringLiteral("en"));
    models::Cue cue(1, QStringLiteral("Anna"), QStringLiteral("Tere"));
    cue.translation.set(QStringLiteral("en"), QStringLiteral("Hello"));
    models::Cue blank(2, QStringLiteral("Anna"), QStringLiteral("Tere"));
    blank.translation.set(QStringLiteral("en"), QStringLiteral("  "));
    struct Row {
        const char* name;
        const models::Cue* cue;
        std::optional<QString> language;
        QString expected;
    } rows[] = {
        {"none", &cue, std::nullopt, "Tere"},
        {"empty", &cue, QString(), "Tere"},
        {"source marker", &cue, QStringLiteral("源语言"), "Tere"},
        {"code", &cue, QStringLiteral("en"), "Hello"},
        {"display name", &cue, QStringLiteral("English"), "Hello"},
        {"unknown", &cue, QStringLiteral("French"), "Tere"},
        {"blank code", &blank, QStringLiteral("en"), "Tere"},
        {"blank display name", &blank, QStringLiteral("English"), "Tere"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(console.get_line_for_language(*row.cue, row.language), row.expected) << row.name;
    }
}

TEST_F(ConsoleScreens, StyleSettingsTable) {
    MainConsoleWindow console;
    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    using tarvo::utils::Json;
    struct Row {
        const char* name;
        Json runtime;
        QStringList languages;
        const char* key;
        Json expected;
    } rows[] = {
        {"size none is default", Json{{"size", nullptr}}, {"original"}, "size", 42},
        {"alpha clamps high", Json{{"background_alpha", 300}}, {"original"}, "background_alpha", 255},
        {"alpha clamps low", Json{{"background_alpha", -20}}, {"original"}, "background_alpha", 0},
        {"alpha truncates", Json{{"background_alpha", 120.9}}, {"original"}, "background_alpha", 120},
        {"odd alignment", Json{{"alignment", "Center"}}, {"original"}, "alignment", "center"},
        {"colour gets default", Json{{"color", {{"highlight", "#FF0000"}}}}, {"original"}, "color",
         Json{{"highlight", "#FF0000"}, {"default", "#FFFFFF"}}},
        {"position x only", Json{{"position", {{"x", 12.7}}}}, {"original"}, "position", Json{{"x", 12}, {"y", 0}}},
        {"no runtime line height: document", Json::object(), {"original"}, "line_height", 1.2},
        {"languages", Json::object(), {" Original ", "en"}, "selected_languages", Json::array({nullptr, "en"})},
        {"blank code kept", Json::object(), {" en "}, "selected_languages", Json::array({" en "})},
    };
    for (const Row& row : rows) {
        console.style_data = row.runtime;
        console.selected_languages = row.languages;
        const std::optional<Json> settings = console._build_style_settings_from_script();
        ASSERT_TRUE(settings) << row.name;
        EXPECT_EQ(settings->size(), 18u) << row.name;
        EXPECT_EQ((*settings)[row.key], row.expected) << row.name;
    }
    // A number that is not one fails the whole build.
    console.style_data = Json{{"background_alpha", "much"}};
    EXPECT_FALSE(console._build_style_settings_from_script());
}

// Without a manager the configured size answers; a custom size is stored.
TEST_F(ConsoleScreens, ResolutionWithoutManager) {
    MainConsoleWindow console;
    EXPECT_EQ(console.get_subtitle_window_resolution(2), std::make_pair(800, 600));
    EXPECT_TRUE(console.set_subtitle_window_resolution(2, 1920, 1080));
    EXPECT_EQ(console.get_subtitle_window_resolution(2), std::make_pair(1920, 1080));
    const bool scale = console.get_subtitle_window_auto_font_scale(2);
    EXPECT_TRUE(console.set_subtitle_window_resolution(2, 1280, 720, true, true, !scale));
    EXPECT_EQ(console.get_subtitle_window_auto_font_scale(2), !scale);
    EXPECT_FALSE(console.set_subtitle_window_resolution(2, -5, 0));
    EXPECT_EQ(console.get_subtitle_window_resolution(2), std::make_pair(1280, 720));
}

// The card's hide box and show-all hide and show without ending formal output.
TEST_F(ConsoleScreens, CardHideShowAndShowAll) {
    MainConsoleWindow console;
    console.show_all_screens();
    EXPECT_EQ(status_of(console),
              tarvo::i18n::tr("当前没有已激活的字幕窗口；请先点击“激活屏幕”").render());

    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    auto* manager = console.subtitle_window_manager;
    QObject display;
    console.subtitle_screen_assignment_service->assign(1, &display);
    ASSERT_TRUE(manager->create_window(1));
    console.player->set_window_active(1, true);
    ASSERT_TRUE(console.subtitle_output_coordinator->start_theater_window(1));
    ASSERT_TRUE(manager->show_window(1, false));
    QAbstractButton* box = console.ui->activate_screen_1;
    ASSERT_NE(box, nullptr);

    box->setChecked(true);  // hide
    EXPECT_FALSE(manager->is_window_visible(1));
    EXPECT_FALSE(console.player->get_window_active(1));
    EXPECT_TRUE(console.subtitle_output_coordinator->is_theater_window_active(1));
    EXPECT_EQ(console.ui->thumbnail_1->text(), tarvo::i18n::tr("屏幕{v0}缩略图\n(未激活)", {{"v0", 1}}).render());

    box->setChecked(false);  // show again, current cue redrawn
    EXPECT_TRUE(manager->is_window_visible(1));
    EXPECT_TRUE(console.player->get_window_active(1));

    console.show_all_screens();
    EXPECT_FALSE(manager->is_window_visible(1));
    EXPECT_EQ(status_of(console), tarvo::i18n::tr("已隐藏所有字幕窗口").render());
    console.show_all_screens();
    EXPECT_TRUE(manager->is_window_visible(1));
    EXPECT_EQ(status_of(console),
              tarvo::i18n::tr("已恢复显示正在演出的字幕窗口（共{v0}个）", {{"v0", 1}}).render());

    // A screen that is added but not performing: the box is forced off and disabled.
    console._configured_theater_screen_ids = {1, 2};
    QAbstractButton* second = console.ui->activate_screen_2;
    ASSERT_NE(second, nullptr);
    second->setChecked(true);
    EXPECT_FALSE(second->isChecked());
    EXPECT_FALSE(second->isEnabled());

    // A dropped display ends that screen's show; its box can no longer show it.
    box->setChecked(true);
    console.subtitle_screen_assignment_service->clear();
    EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(1));
    box->setChecked(false);
    EXPECT_FALSE(manager->is_window_visible(1));
    EXPECT_FALSE(box->isEnabled());
}

// The program's entry: the shell window around the console is shown first,
// the start-up script opens from the event loop, and the loop's exit code is
// the result. It runs in a child process: the entry names the application and
// installs the process-wide error handler.
void run_entry_and_exit(const QString& path) {
    bool seen_loaded = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* shell = qobject_cast<tarvo::views::PelsaFluentWindow*>(w);
            MainConsoleWindow* console = shell ? shell->inner() : nullptr;
            if (shell && shell->isVisible() && console && console->player) {
                seen_loaded = console->script_data->filepath() == path;
                QCoreApplication::exit(7);
            }
        }
    });
    poll.start(20);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
    const int code = tarvo::views::main(path, nullptr);
    bool window_gone = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        window_gone = window_gone && !qobject_cast<MainConsoleWindow*>(w) &&
                      !qobject_cast<tarvo::views::PelsaFluentWindow*>(w);
    }
    std::_Exit(code == 7 && seen_loaded && window_gone ? 0 : 1);
}

TEST_F(ConsoleScreens, EntryShowsTheConsoleAndOpensTheStartupScript) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString path = write_show();
    EXPECT_EXIT(run_entry_and_exit(path), ::testing::ExitedWithCode(0), "");
}

// The performance controls follow the open script; default expansion only
// on the way into having a script.
TEST_F(ConsoleScreens, PerformanceControlsFollowTheScript) {
    MainConsoleWindow console;
    console.update_theater_button_states();
    ASSERT_NE(console.ui->hideSubtitle, nullptr);
    ASSERT_NE(console.ui->monitorScreensAccordion, nullptr);
    EXPECT_FALSE(console.ui->hideSubtitle->isEnabled());
    EXPECT_FALSE(console.ui->monitorScreensAccordion->isEnabled());

    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    EXPECT_TRUE(console.ui->hideSubtitle->isEnabled());
    EXPECT_TRUE(console.ui->monitorScreensAccordion->isEnabled());
    EXPECT_TRUE(console.ui->monitorScreensAccordion->headerButton->isChecked());

    console.ui->monitorScreensAccordion->setExpanded(false);
    console.update_theater_button_states();
    EXPECT_FALSE(console.ui->monitorScreensAccordion->headerButton->isChecked());

    // The switch follows the blackout without calling it again.
    console.hide_all_subtitles(true);
    EXPECT_TRUE(console.ui->hideSubtitle->isChecked());
    // No window manager yet: later windows start black.
    EXPECT_EQ(status_of(console),
              tarvo::i18n::tr("已开启遮蔽，后续字幕窗口将以黑屏状态显示").render());
    console.ui->hideSubtitle->setChecked(false);
    EXPECT_FALSE(console.blackout_active);
}

// The per-screen switches reach the window; a fresh script forgets the
// second-language choices but keeps the name switches.
TEST_F(ConsoleScreens, SecondLanguageAndNameSwitches) {
    MainConsoleWindow console;
    console.on_2nd_lang_toggled(2, false);
    EXPECT_EQ(console.screen_second_language_enabled, (QMap<int, bool>{{2, false}}));
    console.on_hide_charname_toggled(1, false);
    EXPECT_EQ(console.screen_hide_charname, (QMap<int, bool>{{1, false}, {2, true}, {3, true}}));
    EXPECT_EQ(status_of(console), tarvo::i18n::tr("屏幕{v0}角色名已显示", {{"v0", 1}}).render());
    EXPECT_THROW(console.update_optional_screen_state(1, true), std::invalid_argument);

    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    EXPECT_TRUE(console.screen_second_language_enabled.isEmpty());
    EXPECT_FALSE(console.screen_hide_charname.value(1));

    // Screen 1 on a window with two languages: names shown, then the second line off.
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    QObject display;
    console.subtitle_screen_assignment_service->assign(1, &display);
    ASSERT_TRUE(console.subtitle_window_manager->show_window(1, false));
    auto* window = console.subtitle_window_manager->get_window(1);
    console.selected_languages = {QStringLiteral("en"), QStringLiteral("original")};
    console._apply_language_selection_to_window(1);
    console.player->set_window_active(1, true);
    console.current_cue_index = 0;
    console.update_subtitle_display_for_screen(1);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Anna"))) << primary_text(window).toStdString();
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Good morning")));
    EXPECT_TRUE(console.player->get_second_language_active(1));
    console.on_2nd_lang_toggled(1, false);
    EXPECT_FALSE(console.player->get_second_language_active(1));
    console.on_hide_charname_toggled(1, true);
    EXPECT_FALSE(primary_text(window).contains(QStringLiteral("Anna"))) << primary_text(window).toStdString();
}

// The toolbox gets the toolbar's own thirteen widgets under their roles.
TEST_F(ConsoleScreens, RehearsalStyleWidgetsAreTheToolbarsOwn) {
    MainConsoleWindow console;
    const QMap<QString, QWidget*> widgets = console._rehearsal_style_widgets();
    EXPECT_EQ(widgets.size(), 13);
    EXPECT_EQ(widgets.value("font"), console.ui->attribute_as<QWidget>(QStringLiteral("fontComboBox")));
    EXPECT_EQ(widgets.value("align_right"), console.ui->attribute_as<QWidget>(QStringLiteral("alignRightButton")));
    for (QWidget* widget : widgets) EXPECT_NE(widget, nullptr);
    EXPECT_EQ(console._rehearsal_style_widgets(), widgets);
}

namespace {
// Runs `act` on the next assignment dialog that comes up, once it is modal.
void on_next_assignment_dialog(std::function<void(tarvo::ui::CharacterAssignmentDialog*)> act, bool* seen = nullptr) {
    QTimer::singleShot(30, [act, seen] {
        if (auto* dialog = qobject_cast<tarvo::ui::CharacterAssignmentDialog*>(QApplication::activeModalWidget())) {
            if (seen) *seen = true;
            act(dialog);
            return;
        }
        on_next_assignment_dialog(act, seen);
    });
}

QString card_text(MainConsoleWindow& console, int screen) {
    auto* label = console.ui->attribute_as<QLabel>(QStringLiteral("character_assign_label_%1").arg(screen));
    return label ? label->text() : QString();
}
}  // namespace

// Characters coming and going follow every screen's own choice.
TEST_F(ConsoleScreens, CharacterRefreshFollowsEachScreensChoice) {
    MainConsoleWindow console;
    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    const QStringList all = console.character_list;
    ASSERT_EQ(all, (QStringList{"Anna", "Ben", "STAGE_INFO"}));
    EXPECT_EQ(card_text(console, 1), tarvo::i18n::tr("此屏幕分配给: 全部角色").render());
    console.screen_character_assignments[1] = {QStringLiteral("Anna")};
    console.screen_character_assignments[2] = {};

    auto cues = console.script_data->cues();
    cues->push_back(std::make_shared<models::Cue>(9, QStringLiteral("\u3000Carl "), QStringLiteral("x")));
    cues->push_back(std::make_shared<models::Cue>(10, QStringLiteral("\u00a0 "), QStringLiteral("y")));
    console._refresh_character_list();
    EXPECT_EQ(console.character_list, (QStringList{"Anna", "Ben", "Carl", "STAGE_INFO"}));
    EXPECT_EQ(console.screen_character_assignments[1], (QStringList{"Anna", "Carl"}));
    EXPECT_EQ(console.screen_character_assignments[2], (QStringList{"Carl"}));
    EXPECT_EQ(console.screen_character_assignments[3], (QStringList{"Anna", "Ben", "STAGE_INFO", "Carl"}));
    EXPECT_EQ(card_text(console, 2), tarvo::i18n::tr("此屏幕分配给: {v0}", {{"v0", "Carl"}}).render());
    EXPECT_EQ(card_text(console, 1), tarvo::i18n::tr("此屏幕分配给: {v0}个角色", {{"v0", 2}}).render());

    // Carl leaves: gone from every list, the full screen still reads "all".
    cues->erase(std::remove_if(cues->begin(), cues->end(),
                               [](const models::CuePtr& c) { return c->id == 9; }),
                cues->end());
    console._refresh_character_list();
    EXPECT_EQ(console.screen_character_assignments[1], (QStringList{"Anna"}));
    EXPECT_EQ(console.screen_character_assignments[2], QStringList{});
    EXPECT_EQ(console.screen_character_assignments[3], (QStringList{"Anna", "Ben", "STAGE_INFO"}));
    EXPECT_EQ(card_text(console, 3), tarvo::i18n::tr("此屏幕分配给: 全部角色").render());
    EXPECT_EQ(card_text(console, 2), tarvo::i18n::tr("此屏幕分配给: 未选择角色").render());
}

// The dialog: a refusal keeps the screen's list, an acceptance stores the
// ticked names, writes the card and filters the visible window.
TEST_F(ConsoleScreens, AssignmentDialogChangesOneScreen) {
    MainConsoleWindow console;
    bool seen = false;
    console.open_character_assignment_dialog(1);  // no characters yet: no dialog
    QCoreApplication::processEvents();
    EXPECT_FALSE(seen);
    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    QObject display;
    console.subtitle_screen_assignment_service->assign(1, &display);
    ASSERT_TRUE(console.subtitle_window_manager->show_window(1, false));

    on_next_assignment_dialog([](auto* dialog) {
        dialog->select_none();
        dialog->reject();
    }, &seen);
    console.open_character_assignment_dialog(1);
    EXPECT_TRUE(seen);
    EXPECT_EQ(console.screen_character_assignments[1], console.character_list);

    on_next_assignment_dialog([](auto* dialog) {
        dialog->select_none();
        dialog->checkboxes.value(QStringLiteral("Ben"))->setChecked(true);
        dialog->accept();
    });
    console.open_character_assignment_dialog(1);
    EXPECT_EQ(console.screen_character_assignments[1], (QStringList{"Ben"}));
    EXPECT_EQ(console.screen_character_assignments[2], console.character_list);
    EXPECT_EQ(card_text(console, 1), tarvo::i18n::tr("此屏幕分配给: {v0}", {{"v0", "Ben"}}).render());
    auto* window = console.subtitle_window_manager->get_window(1);
    console.player->set_window_active(1, true);
    console.current_cue_index = 0;  // Anna's line: filtered out on screen 1
    console.update_subtitle_display_for_screen(1);
    EXPECT_FALSE(primary_text(window).contains(QStringLiteral("Tere"))) << primary_text(window).toStdString();
    console.current_cue_index = 1;
    console.update_subtitle_display_for_screen(1);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Kuidas"))) << primary_text(window).toStdString();
}

// A form with per-screen combos: language combos are filled with the
// source item and the translation columns, connected once however often
// scripts load; the character combo shows the assignment and a press opens
// the dialog instead of its list.
TEST_F(ConsoleScreens, PerScreenCombosOfAFormThatHasThem) {
    MainConsoleWindow console;
    auto add_combo = [&](const QString& name) {
        auto* combo = new QComboBox(&console);
        combo->setObjectName(name);
        console.ui->add_attribute(name, combo);
        return combo;
    };
    QComboBox* primary = add_combo(QStringLiteral("comboBox_lang_1_1"));
    QComboBox* secondary = add_combo(QStringLiteral("comboBox_lang_1_2"));
    QComboBox* characters = add_combo(QStringLiteral("comboBox_screen_assign_2"));
    ASSERT_TRUE(console.open_script_from_startup(write_show()));
    ASSERT_TRUE(loaded(&console));
    // Without translation columns nothing is filled.
    EXPECT_EQ(primary->count(), 0);
    EXPECT_EQ(console.screen_language_selection[1][QStringLiteral("primary")], std::nullopt);
    console.script_model->add_language_column(QStringLiteral("English"), QStringLiteral("en"), std::nullopt, false);
    console.setup_language_combo_boxes();
    console.setup_language_combo_boxes();  // a second load's set-up
    const auto columns = console.script_model->translation_columns.keys();
    ASSERT_EQ(columns.size(), 1u);
    ASSERT_EQ(primary->count(), 2);
    EXPECT_EQ(primary->itemData(0).toString(), QStringLiteral("源语言"));
    EXPECT_EQ(primary->currentIndex(), 0);
    EXPECT_EQ(secondary->currentIndex(), 1);
    EXPECT_EQ(console.screen_language_selection[1][QStringLiteral("primary")], QStringLiteral("源语言"));
    EXPECT_EQ(console.screen_language_selection[1][QStringLiteral("secondary")], columns.front());
    EXPECT_EQ(console.screen_language_selection[2][QStringLiteral("primary")], std::nullopt);
    EXPECT_EQ(console._connected_lang_combos, (QSet<QString>{"comboBox_lang_1_1", "comboBox_lang_1_2"}));

    // Choosing the translation as primary reaches the window as its code.
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    QObject display;
    console.subtitle_screen_assignment_service->assign(1, &display);
    ASSERT_TRUE(console.subtitle_window_manager->show_window(1, false));
    console.player->set_window_active(1, true);
    console.current_cue_index = 0;
    primary->setCurrentIndex(1);
    EXPECT_EQ(console.screen_language_selection[1][QStringLiteral("primary")], columns.front());
    auto* window = console.subtitle_window_manager->get_window(1);
    EXPECT_TRUE(primary_text(window).contains(QStringLiteral("Good morning"))) << primary_text(window).toStdString();

    // The character combo of screen 2.
    console.setup_character_combo_boxes();
    ASSERT_EQ(characters->count(), 1);
    EXPECT_EQ(characters->itemData(0).toString(), QStringLiteral("CURRENT"));
    EXPECT_EQ(characters->itemText(0), tarvo::i18n::tr("全部角色").render());
    bool seen = false;
    on_next_assignment_dialog([](auto* dialog) { dialog->reject(); }, &seen);
    characters->show();
    QTest::mouseClick(characters, Qt::LeftButton);
    EXPECT_TRUE(seen);
}
