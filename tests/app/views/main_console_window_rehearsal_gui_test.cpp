// The performance page's per-screen controls, pre-show media and rehearsal
// adjustment on a real console with a real .qivs script and real offscreen
// subtitle windows; the display chooser and confirmations are answered by a
// driver, as the operator would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QTableView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/comm/slideshow_config.h"
#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_save_services.h"
#include "app/i18n/i18n.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_window.h"
#include "app/views/rehearsal_subtitle_toolbox.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"
#include "app/views/theater_table_head.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

using tarvo::i18n::tr;
using tarvo::views::MainConsoleWindow;
namespace models = tarvo::models;

namespace {

// Answers the display chooser with a display index (or cancels it when
// negative) and every confirmation box with Yes; counts the choosers.
struct OperatorDriver {
    // The tests check results right after emitting a click, while the dialog that click opens
    // holds them up until it closes. The timer keeps firing in the dialog's event loop and answers
    // from there. As a member it stops with the driver, so the scope of a driver is the span in
    // which dialogs get answered.
    QTimer timer;
    // A display index for the chooser; any negative value means cancel.
    int choose = 0;
    int choosers = 0;
    int questions = 0;
    explicit OperatorDriver(int display) : choose(display) {
        timer.setInterval(5);
        // The slot captures this, so a driver has to stay where it was built. Two drivers alive
        // together would both look at the same modal widget, which is why tests that change the
        // answer put the first driver in a block of its own.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<tarvo::ui::ScreenAssignmentDialog*>(modal)) {
                // Counted before the answer is given, so a cancelled chooser counts like an
                // accepted one.
                ++choosers;
                if (choose < 0) {
                    dialog->reject();
                } else {
                    // The choice is written straight into the dialog and then accepted, without
                    // clicking a display entry. With choose = 0 the dialog ends as if its first
                    // display had been picked.
                    dialog->selected_screen_index = choose;
                    dialog->accept_selection();
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++questions;
                // A box without a Yes button is rejected, because leaving it open would keep the
                // test waiting for good.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
                else box->reject();
            }
        });
        timer.start();
    }
};

// The tests lean on these exact texts. The stripped originals have 2, 4, 2 and 4 characters and
// the English texts 4, none, 8 and 0; the position 10/20 is the starting point of the nudge tests.
// Changing a cue changes the expected rows and averages in LongestCueTable.
models::SubtitleDocument four_cue_show() {
    models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("Rehearsal");
    doc.meta.language = QStringList{QStringLiteral("et")};
    doc.style.position = {{QStringLiteral("x"), 10}, {QStringLiteral("y"), 20}};
    auto add = [&](qint64 id, const QString& line, const QString& en) {
        auto cue = std::make_shared<models::Cue>(id, QStringLiteral("Anna"), line);
        // A null string means that the cue gets no translation entry at all, as for cue 2. Cue 4
        // passes three blanks, which are not null, so it does get an entry, though one that is
        // empty once stripped.
        if (!en.isNull()) cue->translation.set(QStringLiteral("en"), en);
        doc.cues->push_back(cue);
    };
    add(1, QStringLiteral("ab"), QStringLiteral("abcd"));
    add(2, QStringLiteral("abcd"), QString());
    // The blanks around "xy" matter: unstripped it has 6 characters and would beat the 4 of cue 2
    // as the longest original, while stripped it has 2.
    add(3, QStringLiteral("  xy  "), QStringLiteral("abcdefgh"));
    add(4, QStringLiteral("wxyz"), QStringLiteral("   "));
    return doc;
}

QString status_of(const MainConsoleWindow& console) {
    // The label wins when there is one. StatusRecorder removes it on purpose, after which this
    // function and the recorder both read the status bar.
    if (auto* label = console.widget_attribute_as<QLabel>(QStringLiteral("status_label"))) return label->text();
    return console.status_bar->currentMessage();
}

// Every status text shown from now on, in order: the status line becomes
// the status bar, whose changes are observable.
struct StatusRecorder {
    QStringList shown;
    explicit StatusRecorder(MainConsoleWindow& console) {
        console.set_widget_attribute(QStringLiteral("status_label"), nullptr);
        QObject::connect(console.status_bar.data(), &QStatusBar::messageChanged, console.status_bar.data(),
                         [this](const QString& text) {
                             // Clearing a status bar also emits messageChanged, with an empty
                             // text; those are dropped so that constLast() in the tests is a real
                             // message.
                             if (!text.isEmpty()) shown << text;
                         });
    }
};

QAbstractButton* card(MainConsoleWindow& console, const char* prefix, int id) {
    // The layout registers its widgets under prefix plus screen number, so "assign_to_screen_" and
    // 1 give "assign_to_screen_1".
    return console.ui->attribute_as<QAbstractButton>(QString::fromLatin1(prefix) + QString::number(id));
}

QString image_file(const QString& dir) {
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir + QStringLiteral("/slide.png");
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and cannot
    // stand in a function that returns a QString.
    EXPECT_TRUE(image.save(path));
    return path;
}

class RehearsalConsole : public ::testing::Test {
protected:
    // The slideshow configuration is one object shared by the whole process. It is reset before
    // and after each test, so media set in one test cannot start in the windows of another.
    void SetUp() override {
        tarvo::data::install_script_save_services();
        tarvo::comm::reset_slideshow_config();
    }
    void TearDown() override {
        tarvo::comm::reset_slideshow_config();
        // Saves may still be running when a test ends. They get up to 5 seconds to finish, and
        // events they queued are then delivered, while _home still exists; it is a member and goes
        // only after TearDown.
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
        QCoreApplication::processEvents();
    }
    // Opens the show the way the program does and waits for its player.
    void open(MainConsoleWindow& console, models::SubtitleDocument doc = four_cue_show()) {
        // The document goes through a real file in the temporary home and the start-up entry. The
        // call returns before the show is ready, so the helper runs the event loop until the
        // player exists. A document passed in replaces the four-cue show.
        const QString path = _home.file(QStringLiteral("rehearsal.qivs"));
        tarvo::data::save_script(doc, path);
        ASSERT_TRUE(console.open_script_from_startup(path));
        ASSERT_TRUE(tarvo::testing::wait_until([&console] { return console.player != nullptr; }, 10000));
    }
    static tarvo::views::RehearsalSubtitleToolbox* toolbox(MainConsoleWindow& console) {
        // The result is null when the console has no toolbox yet or holds a widget of another
        // class, so callers check it before use.
        return qobject_cast<tarvo::views::RehearsalSubtitleToolbox*>(console.rehearsal_subtitle_toolbox.data());
    }
    // The expected wording at the start of a rehearsal depends on this, since a machine with a
    // single display gets a windowed preview and others a full-screen one.
    static bool single_display() { return QGuiApplication::screens().size() == 1; }
    tarvo::testing::TempHome _home;
};

}  // namespace

// The start-up set-up connects every card once, each to its own screen, and
// resets the hide boxes without a hide or show request.
TEST_F(RehearsalConsole, CardControlsAreConnectedOnceToTheirOwnScreen) {
    MainConsoleWindow console;  // the constructor's wiring ran the set-up once
    QAbstractButton* hide1 = card(console, "activate_screen_", 1);
    ASSERT_NE(hide1, nullptr);
    {
        // The box is checked without a signal, so the check itself asks for nothing. The blocker
        // is gone again before the set-up runs, which means that a reset that did emit would be
        // heard and would show in the window manager test below.
        const QSignalBlocker blocker(hide1);
        hide1->setChecked(true);
    }
    console.setup_screen_ui_states();
    EXPECT_FALSE(hide1->isChecked());
    EXPECT_EQ(console.subtitle_window_manager, nullptr) << "no hide or show request ran";

    // This driver cancels. Had the second set-up connected the button again, one click would open
    // the chooser twice and the count would be 2.
    OperatorDriver driver(-1);
    emit card(console, "assign_to_screen_", 1)->clicked();
    EXPECT_EQ(driver.choosers, 1) << "a second set-up connected nothing twice";

    // Screens 2 and 3 are not added: each button names its own screen.
    struct Row {
        const char* prefix;
        int id;
    };
    // The message carries the screen number, so a button wired to a neighbour's screen shows up as
    // a wrong digit. The preview buttons are held to the same refusal as the activate buttons.
    for (const Row& row : {Row{"assign_to_screen_", 2}, Row{"assign_to_screen_", 3}, Row{"rehearsal_preview_button_", 2},
                           Row{"rehearsal_preview_button_", 3}}) {
        QAbstractButton* button = card(console, row.prefix, row.id);
        ASSERT_NE(button, nullptr) << row.prefix << row.id;
        emit button->clicked();
        EXPECT_EQ(status_of(console),
                  tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{"v0", row.id}}).render())
            << row.prefix << row.id;
    }
    EXPECT_EQ(driver.choosers, 1) << "no display chooser for a screen that is not added";
}

// Activate chooses a display, starts formal output and the configured
// pre-show media; deactivate closes the window and releases the display.
TEST_F(RehearsalConsole, ActivateAndDeactivateAScreen) {
    MainConsoleWindow console;
    open(console);
    QTemporaryDir media;
    // The media is configured before the activation because activating a screen is what starts it;
    // no separate apply is called in this test.
    tarvo::comm::get_slideshow_config().set_images({image_file(media.path())});

    {
        OperatorDriver cancel(-1);
        // Taken just before the click, since opening the show has already left a text of its own
        // in the status line.
        const QString before = status_of(console);
        emit card(console, "assign_to_screen_", 1)->clicked();
        EXPECT_EQ(cancel.choosers, 1);
        EXPECT_EQ(status_of(console), before) << "a cancelled choice shows nothing";
        EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(1));
    }

    OperatorDriver driver(0);
    emit card(console, "assign_to_screen_", 1)->clicked();
    ASSERT_TRUE(console.subtitle_output_coordinator->is_theater_window_active(1));
    // This pointer is good only until the second click on the button: deactivation closes the
    // window and the manager then returns null for its number.
    tarvo::views::EnhancedSubtitleWindow* window = console.subtitle_window_manager->get_window(1);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->is_slideshow_running());
    EXPECT_EQ(status_of(console), tr("屏幕{v0}：{v1}已启动", {{"v0", 1}, {"v1", tr("图片轮播")}}).render());
    EXPECT_EQ(card(console, "assign_to_screen_", 1)->text(), tr("停用屏幕").render());
    // The performing state is seen from both buttons of the card: the activate button turns into
    // the deactivate button, and the rehearsal button is disabled with the reason as its tooltip.
    QAbstractButton* rehearse1 = card(console, "rehearsal_preview_button_", 1);
    EXPECT_FALSE(rehearse1->isEnabled());
    EXPECT_EQ(rehearse1->toolTip(), tr("该字幕屏已激活；停用该屏幕后可微调").render());

    // A rehearsal click on the performing screen is refused.
    emit rehearse1->clicked();
    // The signal was emitted directly, because click() has no effect on a disabled button. The
    // refusal checked here therefore comes from the slot and does not depend on the button's
    // state.
    EXPECT_EQ(status_of(console), tr("字幕窗口 {v0} 已激活，不能同时进入微调；请先停用该屏幕", {{"v0", 1}}).render());
    EXPECT_FALSE(console._rehearsal_adjustment_window_id);

    const int choosers = driver.choosers;
    emit card(console, "assign_to_screen_", 1)->clicked();
    EXPECT_EQ(driver.choosers, choosers) << "deactivation asks for no display";
    EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(1));
    // Deactivation has to undo each part of the activation: the formal output, the window, the
    // display binding and the player's active flag. Anything left behind would block or confuse
    // the next activation of the screen.
    EXPECT_EQ(console.subtitle_window_manager->get_window(1), nullptr);
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(1), nullptr);
    EXPECT_FALSE(console.player->get_window_active(1));
    EXPECT_EQ(status_of(console), tr("字幕窗口 {v0} 已停用并关闭", {{"v0", 1}}).render());
    EXPECT_EQ(card(console, "assign_to_screen_", 1)->text(), tr("激活屏幕").render());
    // A window's number stands in this set only while it is being stopped, so the set must be
    // empty once the click has returned.
    EXPECT_TRUE(console._ending_theater_window_ids.isEmpty());
    EXPECT_TRUE(rehearse1->isEnabled());
}

// What an apply of the pre-show media says and leaves running, for each
// combination of shown windows and configuration.
TEST_F(RehearsalConsole, ApplyingPreShowMediaTable) {
    MainConsoleWindow console;
    open(console);
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    auto* manager = console.subtitle_window_manager;
    // assign() takes any QObject as a display, so plain objects will do. Three distinct ones give
    // each window a display of its own, however many the machine has.
    QObject displays[3];
    for (const int id : {1, 2, 3}) {
        console.subtitle_screen_assignment_service->assign(id, &displays[id - 1]);
        ASSERT_TRUE(manager->create_window(id));
    }
    QTemporaryDir media;
    const QString image = image_file(media.path());
    // The file exists but holds plain text, so the failure comes from trying to play it and not
    // from a missing path.
    const QString unplayable = media.path() + QStringLiteral("/clip.avi");
    {
        QFile file(unplayable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video");
    }
    // Kept apart from the shared configuration, so that starting media by hand in the loop does
    // not touch the configuration the case is about to apply.
    tarvo::comm::SlideshowConfig running_images;
    running_images.set_images({image});

    enum class Media { IMAGES, CLEARED, UNPLAYABLE_VIDEO };
    struct Case {
        const char* name;
        // The windows visible when the media is applied; the others exist but are hidden.
        QList<int> shown;
        Media media;
        QString status;
        // The windows expected to be running media after the apply, looked up in all three, hidden
        // ones included.
        QSet<int> running_after;
    };
    const QString images = tr("图片轮播").render();
    const QString video = tr("视频循环播放").render();
    const Case cases[] = {
        {"nothing shown, images", {}, Media::IMAGES,
         tr("{v0}配置已保存，将在显示字幕窗口时自动生效", {{"v0", images}}).render(), {}},
        {"1 and 3 shown, cleared", {1, 3}, Media::CLEARED, tr("已停止当前字幕窗口上的预演媒体播放").render(), {}},
        {"nothing shown, cleared", {}, Media::CLEARED, tr("已清除预演媒体配置").render(), {}},
        {"1 and 3 shown, images", {1, 3}, Media::IMAGES,
         tr("{v0}已应用到 {v1}", {{"v0", images}, {"v1", tr("屏幕{v0}", {{"v0", 1}}).render() + QStringLiteral("、") +
                                                              tr("屏幕{v0}", {{"v0", 3}}).render()}})
             .render(),
         {1, 3}},
        {"1 and 2 shown, unplayable video", {1, 2}, Media::UNPLAYABLE_VIDEO,
         tr("{v0}应用失败，请检查媒体文件或系统播放支持", {{"v0", video}}).render(), {}},
    };
    // Media runs in all three windows before each apply, so a case checks what is stopped as well
    // as what is started. With 1 and 3 shown and images configured, the set must be {1, 3}: window
    // 2 is hidden and loses its media. With nothing shown the set is empty although images are
    // configured.
    for (const Case& c : cases) {
        for (const int id : {1, 2, 3}) {
            if (c.shown.contains(id)) ASSERT_TRUE(manager->show_window(id, false)) << c.name;
            else manager->hide_window(id);
            // Media from before runs everywhere, hidden windows included.
            ASSERT_TRUE(manager->get_window(id)->start_slideshow(running_images)) << c.name;
        }
        // The shared object still holds the media of the previous case, and CLEARED sets nothing
        // after this, so that case depends on the clear.
        tarvo::comm::SlideshowConfig& config = tarvo::comm::get_slideshow_config();
        config.clear();
        if (c.media == Media::IMAGES) config.set_images({image});
        if (c.media == Media::UNPLAYABLE_VIDEO) config.set_video(unplayable);
        console.apply_pre_show_media_config();
        EXPECT_EQ(status_of(console), c.status) << c.name;
        QSet<int> running;
        for (const int id : {1, 2, 3}) {
            if (manager->get_window(id)->is_slideshow_running()) running.insert(id);
        }
        EXPECT_EQ(running, c.running_after) << c.name;
    }

    // Showing one window starts the media there only, with its own status.
    tarvo::comm::get_slideshow_config().set_images({image});
    // Window 2 is still shown from the last case and lost its media when the video failed, so this
    // start is a fresh one. The call goes to one window and its status names that window alone.
    EXPECT_TRUE(console._try_start_slideshow_on_window(2));
    EXPECT_EQ(status_of(console), tr("屏幕{v0}：{v1}已启动", {{"v0", 2}, {"v1", images}}).render());
    tarvo::comm::get_slideshow_config().clear();
    console.update_status(QStringLiteral("before"));
    // An empty configuration is no error: the call answers false and leaves the status line as it
    // was.
    EXPECT_FALSE(console._try_start_slideshow_on_window(3));
    EXPECT_EQ(status_of(console), QStringLiteral("before"));
}

// The layout's pre-show media button applies what the operator confirmed.
TEST_F(RehearsalConsole, PreShowButtonAppliesTheConfirmedMedia) {
    MainConsoleWindow console;
    QTemporaryDir media;
    const QString image = image_file(media.path());
    // The factory replaces the real dialog with one that confirms itself. The zero timer fires
    // once the dialog's event loop runs, and with the dialog as its context it is dropped if the
    // dialog goes first. The configuration is filled before on_confirmed(true), because that
    // callback applies whatever the configuration holds at that moment.
    tarvo::ui::ui_main_console_full::set_pre_show_media_dialog_factory(
        [image](QWidget* parent, std::function<void(bool)> on_confirmed) -> QDialog* {
            auto* dialog = new QDialog(parent);
            QTimer::singleShot(0, dialog, [dialog, image, on_confirmed] {
                tarvo::comm::get_slideshow_config().set_images({image});
                on_confirmed(true);
                dialog->accept();
            });
            return dialog;
        });
    console.ui->_handle_image_slideshow_clicked();
    // The factory is held outside the console, so it is put back at once and later tests get the
    // real dialog again.
    tarvo::ui::ui_main_console_full::reset_pre_show_media_dialog_factory();
    EXPECT_EQ(status_of(console).toStdString(),
              tr("{v0}配置已保存，将在显示字幕窗口时自动生效", {{"v0", tr("图片轮播")}}).render().toStdString());
}

// The rehearsal buttons follow the script, the added screens and formal output.
TEST_F(RehearsalConsole, RehearsalButtonStates) {
    MainConsoleWindow console;
    // Screen 1 is there from the start and this adds screen 2, which leaves 3 as the one that is
    // not added.
    console.add_theater_screen();
    for (const int id : {1, 2, 3}) {
        // The missing script takes precedence over the missing screen: card 3 is not added either,
        // yet its tooltip asks for a script first. After the script is open the same card names
        // the missing screen.
        EXPECT_FALSE(card(console, "rehearsal_preview_button_", id)->isEnabled()) << id;
        EXPECT_EQ(card(console, "rehearsal_preview_button_", id)->toolTip(), tr("请先加载剧本").render()) << id;
    }
    open(console);
    console._update_rehearsal_preview_button_states(true);  // a running alignment changes nothing
    const QString ready = tr("选择物理屏幕后，用真实字幕窗口预览并调整显示效果").render();
    struct Row {
        int id;
        bool enabled;
        QString tip;
    };
    for (const Row& row : {Row{1, true, ready}, Row{2, true, ready}, Row{3, false, tr("请先添加该字幕屏幕").render()}}) {
        EXPECT_EQ(card(console, "rehearsal_preview_button_", row.id)->isEnabled(), row.enabled) << row.id;
        EXPECT_EQ(card(console, "rehearsal_preview_button_", row.id)->toolTip(), row.tip) << row.id;
    }
}

// A whole rehearsal: start on window 1, refuse activation meanwhile, nudge
// without touching the script, move to window 2 from the script style, end
// by closing the toolbox.
TEST_F(RehearsalConsole, RehearsalStartsMovesAndEnds) {
    MainConsoleWindow console;
    open(console);
    console.add_theater_screen();
    // A copy, used at the end to show that the live style is back to the script's values after two
    // windows have been adjusted.
    const tarvo::utils::Json script_position = console.style_data["position"];
    ASSERT_EQ(script_position, tarvo::utils::Json::parse(R"({"x":10,"y":20})"));

    OperatorDriver driver(0);
    // One click runs the whole start: the driver answers the chooser inside it, and the window,
    // the output, the player and the toolbox are all in place when emit returns.
    emit card(console, "rehearsal_preview_button_", 1)->clicked();
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1)) << status_of(console).toStdString();
    EXPECT_EQ(status_of(console),
              tr("排练/字幕调整已启动（{v0}）",
                 {{"v0", single_display() ? tr("单屏窗口化预览") : tr("真实字幕屏全屏预览")}})
                  .render());
    auto* box = toolbox(console);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->current_window_id(), 1);
    EXPECT_TRUE(console.subtitle_window_manager->is_window_visible(1));
    EXPECT_TRUE(console.subtitle_output_coordinator->has_active_rehearsal());
    EXPECT_TRUE(console.player->get_window_active(1));
    // A window without a profile gets one copied from the script style.
    const auto profile1 = console.subtitle_screen_config_service->get_config(1).style_adjustment;
    // The profile starts with the script's own 10/20, so the first picture in the rehearsal looks
    // like the show would without any adjustment.
    ASSERT_TRUE(profile1);
    EXPECT_EQ(profile1->position_x, 10);
    EXPECT_EQ(profile1->position_y, 20);

    // Activation of another screen is refused without a display chooser.
    const int choosers = driver.choosers;
    // Screen 2 is idle, yet its activation is refused because a rehearsal runs on screen 1. The
    // unchanged chooser count shows that the refusal comes before the operator is asked for a
    // display.
    emit card(console, "assign_to_screen_", 2)->clicked();
    EXPECT_EQ(status_of(console), tr("请先在字幕微调工具箱中结束当前预览").render());
    EXPECT_EQ(driver.choosers, choosers);

    // A nudge goes into the window's profile, not into the script.
    const bool dirty_before = console.autosave_manager->is_dirty();
    // The arguments are offsets and the result is the new position: (10, 20) plus (0, -5) gives
    // (10, 15). A negative y moves the text up, and the status names the direction with the plain
    // amount 5.
    EXPECT_EQ(console._adjust_rehearsal_subtitle_position(0, -5), std::make_pair(10, 15));
    EXPECT_EQ(status_of(console), tr("字幕位置已上移 {v0} px", {{"v0", 5}}).render());
    EXPECT_EQ(console.subtitle_screen_config_service->get_config(1).style_adjustment->position_y, 15);
    EXPECT_EQ(console.script_data->document()->style.position.value(QStringLiteral("y")), 20);
    // The comparison is with the state just before the nudge, so the check holds whether or not
    // opening the show had left the script marked as changed.
    EXPECT_EQ(console.autosave_manager->is_dirty(), dirty_before);

    // Window 2: window 1 ends (hidden, display released), window 2 starts
    // from the script style in the same toolbox.
    emit card(console, "rehearsal_preview_button_", 2)->clicked();
    // Moving to another window is an end and a start in one click. The toolbox object is kept, so
    // the pointer in box stays usable and just shows another window number.
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(2)) << status_of(console).toStdString();
    EXPECT_EQ(toolbox(console), box);
    EXPECT_EQ(box->current_window_id(), 2);
    EXPECT_FALSE(console.subtitle_window_manager->is_window_visible(1));
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(1), nullptr);
    EXPECT_FALSE(console.player->get_window_active(1));
    // Window 1 keeps its nudged 15 while window 2 begins at 20. The second profile is therefore
    // taken from the saved script style and not from style_data as it stood after the nudge.
    EXPECT_EQ(console.subtitle_screen_config_service->get_config(1).style_adjustment->position_y, 15);
    EXPECT_EQ(console.subtitle_screen_config_service->get_config(2).style_adjustment->position_y, 20);
    EXPECT_EQ(console._current_subtitle_position(), std::make_pair(10, 20));

    // The operator closes the toolbox: the rehearsal ends once, settings saved.
    box->close();
    // Window number, base style and preview languages together describe a running rehearsal, so
    // the exit has to empty all three.
    EXPECT_FALSE(console._rehearsal_adjustment_window_id);
    EXPECT_FALSE(console._rehearsal_base_style_data);
    EXPECT_FALSE(console._rehearsal_preview_languages);
    EXPECT_FALSE(console.subtitle_output_coordinator->has_active_rehearsal());
    EXPECT_FALSE(console.subtitle_window_manager->is_window_visible(2));
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2), nullptr);
    // The settings were written during the exit, so the nudged profile is not waiting for a later
    // save.
    EXPECT_FALSE(console.subtitle_screen_config_service->is_dirty());
    EXPECT_EQ(console.style_data["position"], script_position);
    // The line holds the notice about the released display, so releasing window 2 is the last step
    // of the exit that speaks.
    EXPECT_EQ(status_of(console), tr("字幕窗口 {v0} 已解除物理屏幕分配", {{"v0", 2}}).render());
    EXPECT_FALSE(console._ending_rehearsal_adjustment);
}

// Cancelling the chooser leaves a running rehearsal as it was.
TEST_F(RehearsalConsole, CancelledChooserKeepsTheRehearsal) {
    MainConsoleWindow console;
    open(console);
    {
        // The accepting driver must be gone before the cancelling one is created, or both would
        // answer the next chooser.
        OperatorDriver driver(0);
        emit card(console, "rehearsal_preview_button_", 1)->clicked();
    }
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1));
    OperatorDriver cancel(-1);
    // Clicking the card that is already in rehearsal opens the chooser again. Cancelling that
    // choice must not be taken as a wish to end the rehearsal.
    emit card(console, "rehearsal_preview_button_", 1)->clicked();
    EXPECT_EQ(cancel.choosers, 1);
    EXPECT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1));
    EXPECT_TRUE(console.subtitle_output_coordinator->has_active_rehearsal());
    console._exit_rehearsal_adjustment();
    EXPECT_FALSE(console._rehearsal_adjustment_window_id);
    // The toolbox is hidden and not destroyed, so it can still be asked for its visibility.
    EXPECT_FALSE(toolbox(console)->isVisible());
}

// A display that disappears ends what ran on it; a bound idle window only
// has its card reset.
TEST_F(RehearsalConsole, LostDisplayTable) {
    // What runs on the display when it disappears. REHEARSING and PERFORMING are reached through
    // the card's own buttons; BOUND is just an assignment with no output behind it.
    enum class State { REHEARSING, PERFORMING, BOUND };
    struct Case {
        const char* name;
        State state;
        const char* status;
    };
    for (const Case& c : {Case{"rehearsing", State::REHEARSING, "字幕窗口 {v0} 的物理屏幕已断开，微调已结束"},
                          Case{"performing", State::PERFORMING, "字幕窗口 {v0} 的物理屏幕已断开，演出已退出"},
                          Case{"bound", State::BOUND, "字幕窗口 {v0} 已解除物理屏幕分配"}}) {
        // A fresh console for each case, so that nothing the previous case left on screen 1 plays
        // a part.
        MainConsoleWindow console;
        open(console);
        // The removal below has to name the display that is in use. The driver picks index 0, and
        // this test takes that to be the first entry in Qt's screen list.
        QObject* display = QGuiApplication::screens().constFirst();
        if (c.state == State::REHEARSING) {
            OperatorDriver driver(0);
            emit card(console, "rehearsal_preview_button_", 1)->clicked();
            ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1)) << c.name;
        } else if (c.state == State::PERFORMING) {
            OperatorDriver driver(0);
            emit card(console, "assign_to_screen_", 1)->clicked();
            ASSERT_TRUE(console.subtitle_output_coordinator->is_theater_window_active(1)) << c.name;
        } else {
            console.subtitle_screen_assignment_service->assign(1, display);
        }
        // Created after the state is reached, so the recorded texts are those caused by the
        // removal and not the ones from starting the rehearsal or the show.
        StatusRecorder statuses(console);
        // A test cannot unplug a display, so the service's handler is called directly with the
        // object it would receive.
        console.subtitle_screen_assignment_service->_on_screen_removed(display);
        // The output's own reactions may speak too; the console's notice is among them.
        EXPECT_TRUE(statuses.shown.contains(tr(c.status, {{"v0", 1}}).render()))
            << c.name << ": " << statuses.shown.join(" | ").toStdString();
        // These checks are the same for the three states, because the card must end up ready for a
        // new activation whatever ran before.
        EXPECT_FALSE(console._rehearsal_adjustment_window_id) << c.name;
        EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(1)) << c.name;
        EXPECT_FALSE(console.subtitle_output_coordinator->has_active_rehearsal()) << c.name;
        EXPECT_FALSE(console.player->get_window_active(1)) << c.name;
        EXPECT_FALSE(card(console, "activate_screen_", 1)->isChecked()) << c.name;
        EXPECT_EQ(card(console, "assign_to_screen_", 1)->text(), tr("激活屏幕").render()) << c.name;
        // Only a performance is checked for a closed window; the table makes no claim about the
        // window in the other two states.
        if (c.state == State::PERFORMING) { EXPECT_EQ(console.subtitle_window_manager->get_window(1), nullptr); }
    }
}

// Every exit saves pending screen settings, also with no rehearsal; storage
// warnings reach the status line as the service wrote them.
TEST_F(RehearsalConsole, ExitWithoutRehearsalSavesAndWarningsAreShown) {
    MainConsoleWindow console;
    // Changing any screen's settings marks the service as having something to save; no rehearsal
    // is needed for that, and none is started here.
    console.subtitle_screen_config_service->update_config(3, tarvo::utils::Json::parse(R"({"auto_font_scale": true})"));
    ASSERT_TRUE(console.subtitle_screen_config_service->is_dirty());
    console.update_status(QStringLiteral("before"));
    console._exit_rehearsal_adjustment();
    EXPECT_FALSE(console.subtitle_screen_config_service->is_dirty());
    // A successful save says nothing, so the exit without a rehearsal leaves the status line
    // alone.
    EXPECT_EQ(status_of(console), QStringLiteral("before"));

    emit console.subtitle_screen_config_service->persistenceWarning(QStringLiteral("字幕屏幕配置保存失败：disk full"));
    EXPECT_EQ(status_of(console), QStringLiteral("字幕屏幕配置保存失败：disk full"));
}

// The longest-cue locator over the languages chosen: averages in code
// points of stripped texts, the first of equal lengths, %g averages.
TEST_F(RehearsalConsole, LongestCueTable) {
    MainConsoleWindow console;
    open(console);
    struct Case {
        QStringList languages;
        // Rows are counted from 1 as in the status text, while the checks below turn them into
        // list positions with row - 1.
        int row;  // 1-based; 0: no switch
        QString average;
    };
    // Sums are divided by the number of chosen languages. For original and en the rows give
    // (2+4)/2 = 3, (4+0)/2 = 2, (2+8)/2 = 5 and (4+0)/2 = 2, so row 3 wins with 5. Adding fr,
    // which no cue has, keeps row 3 but divides by three: 10/3 is printed as 3.33333. With
    // original and fr, row 2 gives 4/2 = 2.
    const Case cases[] = {
        {{"original"}, 2, "4"},              // 2, 4, 2, 4: the first of the two
        {{"original", "en"}, 3, "5"},        // a missing translation counts 0
        {{"en"}, 3, "8"},
        {{"original", "en", "fr"}, 3, "3.33333"},
        {{"original", "fr"}, 2, "2"},
        {{"fr"}, 0, {}},                     // nothing to show
    };
    const models::CueListPtr cues = console.script_data->cues();
    for (const Case& c : cases) {
        // Each case starts from the first cue. None of the expected rows is row 1, so a locator
        // that does nothing cannot pass, and in the row 0 case staying on the first cue means that
        // no switch took place.
        console.player->switch_to_cue(cues->front(), QStringLiteral("reset"));
        console._locate_longest_rehearsal_cue(c.languages);
        if (c.row == 0) {
            EXPECT_EQ(status_of(console), tr("所选语言没有可显示的台词").render()) << c.languages.join(',').toStdString();
            EXPECT_EQ(console.player->current_cue(), cues->front());
            continue;
        }
        EXPECT_EQ(status_of(console),
                  tr("已定位最长台词：第 {v0} 行（平均 {v1} 字符）", {{"v0", c.row}, {"v1", c.average}}).render())
            << c.languages.join(',').toStdString();
        EXPECT_EQ(console.player->current_cue(), (*cues)[c.row - 1]) << c.languages.join(',').toStdString();
        // The console's own index counts from 0 and has to follow the player, so row 2 must leave
        // it at 1.
        EXPECT_EQ(console.current_cue_index, c.row - 1);
        EXPECT_FALSE(console._rehearsal_preview_languages) << "no rehearsal: the preview languages stay";
    }
    console.update_status(QStringLiteral("before"));
    // An empty choice of languages is ignored without a word, unlike a choice whose languages hold
    // no text, which is reported.
    console._locate_longest_rehearsal_cue({});
    EXPECT_EQ(status_of(console), QStringLiteral("before"));
}

TEST_F(RehearsalConsole, LocatorWithoutScript) {
    MainConsoleWindow console;
    // A language is passed so that the missing script is the one reason left for the refusal.
    console._locate_longest_rehearsal_cue({QStringLiteral("original")});
    EXPECT_EQ(status_of(console), tr("请先加载剧本").render());
}

// The rehearsal cue without a player: the selected cue, else the first.
TEST_F(RehearsalConsole, RehearsalCueWithoutPlayer) {
    MainConsoleWindow console;
    // With no cue to fall back on, the result is empty and not a null cue.
    EXPECT_EQ(console._current_rehearsal_cue(), std::nullopt) << "empty script";
    const QString path = _home.file(QStringLiteral("plain.qivs"));
    models::SubtitleDocument doc = four_cue_show();
    tarvo::data::save_script(doc, path);
    // The file is loaded into the script data directly and not through the console's open entry,
    // so there is a script but no player, which is the state this test needs.
    ASSERT_TRUE(console.script_data->load_from_file(path));
    ASSERT_EQ(console.player, nullptr);
    const models::CueListPtr cues = console.script_data->cues();
    // -1 means that nothing is selected and gives the first cue; 2 is valid and gives the third; 4
    // is one past the last index of four cues and falls back to the first instead of reading
    // beyond the list.
    for (const auto& [index, expected] : {std::pair{-1, 0}, std::pair{2, 2}, std::pair{4, 0}}) {
        console.current_cue_index = index;
        const auto cue = console._current_rehearsal_cue();
        ASSERT_TRUE(cue) << index;
        EXPECT_EQ(*cue, (*cues)[expected]) << index;
    }
}

// Reading the stored position offset.
TEST_F(RehearsalConsole, PositionReadingTable) {
    MainConsoleWindow console;
    struct Case {
        const char* position;  // JSON, or null for no entry
        std::pair<int, int> expected;
    };
    // Numbers are cut and not rounded, so 12.9 becomes 12, and the string "7" is read as 7. A
    // missing y counts as 0 and leaves x at 5. One unreadable part spoils the pair: "abc" with y =
    // 4 gives (0, 0) and not (0, 4). An entry that is no object, or no entry at all, gives (0, 0)
    // too.
    for (const Case& c : {Case{R"({"x": 12.9, "y": 3})", {12, 3}}, Case{R"({"x": "abc", "y": 4})", {0, 0}},
                          Case{R"({"x": "7", "y": -2})", {7, -2}}, Case{R"({"x": 5})", {5, 0}},
                          Case{R"("centre")", {0, 0}}, Case{nullptr, {0, 0}}}) {
        // A new object for each case, because the last one sets no position and would otherwise
        // read the one before it.
        console.style_data = tarvo::utils::Json::object();
        if (c.position) console.style_data["position"] = tarvo::utils::Json::parse(c.position);
        EXPECT_EQ(console._current_subtitle_position(), c.expected) << (c.position ? c.position : "none");
    }
}

// Without a rehearsal a nudge is a script change; reset always centres.
TEST_F(RehearsalConsole, NudgeWithoutRehearsalChangesTheScript) {
    MainConsoleWindow console;
    open(console);
    ASSERT_FALSE(console.autosave_manager->is_dirty());
    // The same call as in a rehearsal with the same numbers, 20 - 5 = 15, but with no rehearsal
    // running the new value lands in the document and marks it for saving.
    EXPECT_EQ(console._adjust_rehearsal_subtitle_position(0, -5), std::make_pair(10, 15));
    EXPECT_EQ(status_of(console), tr("字幕位置已上移 {v0} px", {{"v0", 5}}).render());
    EXPECT_EQ(console.script_data->document()->style.position.value(QStringLiteral("y")), 15);
    EXPECT_TRUE(console.autosave_manager->is_dirty());
    // The reset sets the offset to zero and does not return to the 10/20 the script was opened
    // with.
    EXPECT_EQ(console._reset_rehearsal_subtitle_position(), std::make_pair(0, 0));
    EXPECT_EQ(status_of(console), tr("字幕位置已回正").render());
    EXPECT_EQ(console.script_data->document()->style.position.value(QStringLiteral("x")), 0);
    // No window may have got a profile from this, since a profile would from then on override the
    // script's style for that window.
    for (const int id : {1, 2, 3}) EXPECT_FALSE(console.subtitle_screen_config_service->get_config(id).style_adjustment);
}

// A profile overrides its seven keys for its window only; the caller's
// mapping is never changed.
TEST_F(RehearsalConsole, ProfileOverlayAndRestore) {
    MainConsoleWindow console;
    // The style holds the seven keys a profile covers, namely font, size, line height, both
    // margins, alignment and position, plus color as a key it does not cover.
    console.style_data = tarvo::utils::Json::parse(
        R"({"font":"Serif","size":30,"line_height":1.5,"horizontal_margin":10,"vertical_margin":12,"alignment":"left","position":{"x":1,"y":2},"color":{"A":"#fff"}})");
    const tarvo::utils::Json script_style = console.style_data;
    // The rehearsal is set by hand, without a chooser or a window, so that the style handling is
    // tested alone. The number has to be set as well, because saving the profile looks at it to
    // find its window.
    console._rehearsal_adjustment_window_id = 1;
    console._begin_rehearsal_style_adjustment(1);
    const auto profile = console.subtitle_screen_config_service->get_config(1).style_adjustment;
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, tarvo::core::SubtitleWindowStyleAdjustment::from_style_dict(script_style));

    // The toolbox's edits end up in style_data; persisting copies the covered keys from there into
    // the profile of the window in rehearsal, here window 1.
    console.style_data["size"] = 64;
    EXPECT_TRUE(console._persist_active_rehearsal_style_adjustment());
    EXPECT_EQ(console.subtitle_screen_config_service->get_config(1).style_adjustment->size, 64);

    // Window 2 begins from the script style, not from window 1's values.
    console._rehearsal_adjustment_window_id = 2;
    console._begin_rehearsal_style_adjustment(2);
    // The live style is back at the script's 30 although 64 was in it a moment ago. The 64
    // survives in window 1's profile, which the merge below reads.
    EXPECT_EQ(console.style_data["size"], 30);
    // The merge lays the profile over the style passed in and returns the result: size 64 from the
    // profile, color from the style. The input still says 30 afterwards, so callers can hand in
    // the script style itself.
    const tarvo::utils::Json merged = console._merge_window_style_adjustment(1, script_style);
    EXPECT_EQ(merged["size"], 64);
    EXPECT_EQ(merged["color"], script_style["color"]) << "keys outside the profile stay";
    EXPECT_EQ(script_style["size"], 30);

    // Restoring puts the saved base back into style_data and drops it. Without this, values meant
    // for one window would remain as the script's style.
    console._restore_style_after_rehearsal();
    console._rehearsal_adjustment_window_id.reset();
    EXPECT_EQ(console.style_data, script_style);
    EXPECT_FALSE(console._rehearsal_base_style_data);
    EXPECT_FALSE(console._persist_active_rehearsal_style_adjustment()) << "no rehearsal: the edit belongs to the script";
}

// Ending one screen's show: what it closes, releases and says.
TEST_F(RehearsalConsole, StopTheaterPerformanceTable) {
    struct Case {
        const char* name;
        bool performing;     // in formal output, else the window only exists
        // Whether the display binding is given up together with the show; when it is false the
        // binding survives, and the screen keeps its display.
        bool release;
        bool binding_after;
    };
    for (const Case& c : {Case{"performing, released", true, true, false}, Case{"performing, kept", true, false, true},
                          Case{"window only", false, true, false}}) {
        MainConsoleWindow console;
        open(console);
        ASSERT_TRUE(console.ensure_subtitle_window_manager());
        QObject display;
        console.subtitle_screen_assignment_service->assign(2, &display);
        console.add_theater_screen();
        ASSERT_TRUE(console.subtitle_window_manager->create_window(2));
        console.subtitle_window_manager->show_window(2, false);
        if (c.performing) { ASSERT_TRUE(console.subtitle_output_coordinator->start_theater_window(2)); }
        // The flag is set by hand so that the stop has something to clear in the "window only"
        // case too, where no output was started.
        console.player->set_window_active(2, true);
        StatusRecorder statuses(console);
        // The result says whether there was anything to end. A window that merely exists counts,
        // so the third case is true as well, and a second call finds nothing and returns false.
        EXPECT_TRUE(console._stop_theater_performance(2, c.release)) << c.name;
        EXPECT_EQ(console.subtitle_window_manager->get_window(2), nullptr) << c.name;
        EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(2)) << c.name;
        EXPECT_FALSE(console.player->get_window_active(2)) << c.name;
        EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2) != nullptr, c.binding_after) << c.name;
        ASSERT_FALSE(statuses.shown.isEmpty()) << c.name;
        // The closing message has to come last, after any text that releasing the display brings
        // up, because the operator is left with the last one.
        EXPECT_EQ(statuses.shown.constLast(), tr("字幕窗口 {v0} 已停用并关闭", {{"v0", 2}}).render()) << c.name;
        EXPECT_FALSE(statuses.shown.contains(tr("字幕窗口 {v0} 的物理屏幕已断开，演出已退出", {{"v0", 2}}).render()))
            << c.name << ": a released binding is no lost display";
        EXPECT_TRUE(console._ending_theater_window_ids.isEmpty()) << c.name;
        // Nothing is left to end.
        EXPECT_FALSE(console._stop_theater_performance(2, c.release)) << c.name;
    }
}

// An error that is no std::exception, raised while the display is released,
// still ends the stop: the window leaves the ending set and the failure is told.
TEST_F(RehearsalConsole, StopTheaterPerformanceSurvivesAForeignError) {
    MainConsoleWindow console;
    open(console);
    ASSERT_TRUE(console.ensure_subtitle_window_manager());
    QObject display;
    console.subtitle_screen_assignment_service->assign(2, &display);
    console.add_theater_screen();
    ASSERT_TRUE(console.subtitle_window_manager->create_window(2));
    ASSERT_TRUE(console.subtitle_output_coordinator->start_theater_window(2));
    // Releasing the display emits assignmentChanged, so the throw comes out in the middle of the
    // stop. An int is not caught by a handler for std::exception. The slot is connected after the
    // set-up, because the assign() there could raise it too early.
    QObject::connect(console.subtitle_screen_assignment_service, &tarvo::core::SubtitleScreenAssignmentService::assignmentChanged,
                     &console, [](int, QObject*) { throw 7; });
    StatusRecorder statuses(console);
    // False here means a failure, and the status line tells it apart from the silent false of
    // having nothing to end.
    EXPECT_FALSE(console._stop_theater_performance(2, true));
    // The number must leave the set on the failing path too, or the window would count as being
    // stopped from then on.
    EXPECT_TRUE(console._ending_theater_window_ids.isEmpty());
    ASSERT_FALSE(statuses.shown.isEmpty());
    // A thrown int carries no text, so the message falls back to a fixed wording.
    EXPECT_EQ(statuses.shown.constLast(), tr("字幕窗口 {v0} 停用失败: {v1}", {{"v0", 2}, {"v1", "unknown error"}}).render());
}

// Refusals around the rehearsal's start and exit.
TEST_F(RehearsalConsole, StartForAnotherWindowAndNestedExitDoNothing) {
    MainConsoleWindow console;
    open(console);
    // A rehearsal on window 1 is pretended by setting the number alone, which is enough for a
    // start on window 2 to be refused.
    console._rehearsal_adjustment_window_id = 1;
    console.update_status(QStringLiteral("before"));
    EXPECT_FALSE(console._start_rehearsal_adjustment(2));
    EXPECT_EQ(status_of(console), QStringLiteral("before"));
    // The base style is saved when a profile begins, so its absence shows that the refusal came
    // before any style was touched.
    EXPECT_FALSE(console._rehearsal_base_style_data) << "no profile began for the other window";
    console._rehearsal_adjustment_window_id.reset();

    // An exit while another runs returns at once: nothing is saved.
    console.subtitle_screen_config_service->update_config(3, tarvo::utils::Json::parse(R"({"auto_font_scale": true})"));
    // The flag stands for an exit already under way, such as one entered again when the toolbox
    // closes. The settings changed above stay dirty, which shows that the nested call left before
    // its save; the flag was set by hand and is cleared by hand.
    console._ending_rehearsal_adjustment = true;
    console._exit_rehearsal_adjustment();
    EXPECT_TRUE(console.subtitle_screen_config_service->is_dirty());
    console._ending_rehearsal_adjustment = false;
}

// During a rehearsal the toolbox's locator also sets the preview languages
// and reports in the toolbox.
TEST_F(RehearsalConsole, LocatorDuringRehearsalSetsThePreview) {
    MainConsoleWindow console;
    open(console);
    OperatorDriver driver(0);
    emit card(console, "rehearsal_preview_button_", 1)->clicked();
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1));
    auto* box = toolbox(console);
    ASSERT_NE(box, nullptr);
    // The request comes in as the toolbox's own signal, so the wiring is tested too. For English
    // alone the lengths are 4, 0, 8 and 0, which gives row 3 with an average of 8.
    emit box->longest_cue_requested({QStringLiteral("en")});
    const QString message = tr("已定位最长台词：第 {v0} 行（平均 {v1} 字符）", {{"v0", 3}, {"v1", "8"}}).render();
    EXPECT_EQ(status_of(console).toStdString(), message.toStdString());
    EXPECT_EQ(box->status_label->text().toStdString(), message.toStdString());
    // The preview is narrowed to the languages that were measured, so the operator sees the
    // located cue in just those texts. Leaving the rehearsal drops the choice again.
    EXPECT_EQ(console._rehearsal_preview_languages, std::optional<QStringList>(QStringList{QStringLiteral("en")}));
    EXPECT_EQ(console.player->current_cue(), (*console.script_data->cues())[2]);
    console._exit_rehearsal_adjustment();
    EXPECT_FALSE(console._rehearsal_preview_languages);
}

namespace {
// Settings storage whose writes always fail.
class FailingScreenStore : public tarvo::core::ScreenConfigStorage {
public:
    // Loading works and yields the default configurations, so the service starts up normally and
    // the failure is confined to writing.
    Configs load() override {
        Configs configs;
        for (const auto& [id, config] : tarvo::core::default_window_configs()) configs.insert_or_assign(id, config);
        return configs;
    }
    // The exception is what a failed write looks like to the service; the test expects it to end
    // as a status text and not to reach the caller of the exit.
    void save(const Configs&) override { throw std::runtime_error("disk full"); }
    bool needs_rewrite() const override { return false; }
    QString last_warning() const override { return {}; }
};
}  // namespace

// A screen-settings write that fails at the end of a rehearsal is told to
// the operator; the exit still completes.
TEST_F(RehearsalConsole, FailedSettingsSaveAtExitIsReported) {
    MainConsoleWindow console;
    auto* failing = new tarvo::core::SubtitleScreenConfigService(std::make_shared<FailingScreenStore>(), 0, &console);
    // The service is exchanged after the console was built, so signal connections made to the
    // previous one do not apply to it. The text checked below thus has to come from the exit
    // itself. The console is the new service's parent and deletes it.
    console.subtitle_screen_config_service = failing;
    failing->update_config(2, tarvo::utils::Json::parse(R"({"auto_font_scale": true})"));
    console._exit_rehearsal_adjustment();
    EXPECT_EQ(status_of(console).toStdString(), tr("字幕屏幕配置保存失败；请检查配置目录权限或磁盘空间").render().toStdString());
    // The marker must be cleared although the save failed; if it stayed set, later exits would
    // return at once and a rehearsal could not be ended.
    EXPECT_FALSE(console._ending_rehearsal_adjustment);
}

// A runtime style outside a profile's limits fails the save towards the
// caller during a rehearsal; the script style is not touched.
TEST_F(RehearsalConsole, ProfileOutsideItsLimitsFailsTheSave) {
    MainConsoleWindow console;
    console._rehearsal_adjustment_window_id = 1;
    console.style_data["size"] = 5000;
    // The limits are checked when the profile is built, and the error goes to the caller instead
    // of being swallowed, so the caller can tell that nothing was stored.
    EXPECT_THROW(console._persist_active_rehearsal_style_adjustment(), tarvo::core::SubtitleScreenConfigError);
    EXPECT_FALSE(console.subtitle_screen_config_service->get_config(1).style_adjustment);
    // While the style is being loaded the same size of 5000 raises no error: the call returns
    // before the values are looked at. It still answers true, so the caller does not take the edit
    // for a script change.
    console._loading_rehearsal_style_adjustment = true;
    EXPECT_TRUE(console._persist_active_rehearsal_style_adjustment()) << "a half-loaded style is never stored";
    console._loading_rehearsal_style_adjustment = false;
    console._rehearsal_adjustment_window_id.reset();
}

// Removing the rehearsed screen ends its rehearsal first.
TEST_F(RehearsalConsole, RemovingTheRehearsedScreenEndsTheRehearsal) {
    MainConsoleWindow console;
    open(console);
    console.add_theater_screen();
    {
        OperatorDriver driver(0);
        emit card(console, "rehearsal_preview_button_", 2)->clicked();
    }
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(2));
    // The screen added last is the one removed, and its number is returned. The checks that follow
    // show a complete exit, with output, window, binding and toolbox all let go.
    EXPECT_EQ(console.remove_theater_screen(), std::optional<int>(2));
    EXPECT_FALSE(console._rehearsal_adjustment_window_id);
    EXPECT_FALSE(console.subtitle_output_coordinator->has_active_rehearsal());
    EXPECT_FALSE(console.subtitle_window_manager->is_window_visible(2));
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2), nullptr);
    EXPECT_FALSE(toolbox(console)->isVisible());
    // With the screen gone its card falls back to the "not added" state, in which no rehearsal can
    // be started.
    EXPECT_FALSE(card(console, "rehearsal_preview_button_", 2)->isEnabled());
}

// The toolbox applies every change at once: Enter in its size field commits
// the size and presses no button (the console's alignment buttons sit in it).
TEST_F(RehearsalConsole, EnterInTheToolboxSizeFieldOnlyCommitsTheSize) {
    MainConsoleWindow console;
    open(console);
    {
        OperatorDriver driver(0);
        emit card(console, "rehearsal_preview_button_", 1)->clicked();
    }
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1)) << status_of(console).toStdString();
    auto* box = toolbox(console);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    // In a QDialog, Enter presses the default button, and push buttons there are auto-default
    // unless told otherwise. Both properties have to be off in each button, including those added
    // to the toolbox later.
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    auto* size = box->findChild<QSpinBox*>(QStringLiteral("fontSizeSpinBox"));
    ASSERT_NE(size, nullptr);
    const tarvo::utils::Json alignment = console.style_data["alignment"];
    // The alignment must not be "left" beforehand: a left button pressed by accident would then
    // change nothing and the check below would miss it.
    ASSERT_NE(alignment, "left");
    size->setFocus();
    // The old number is selected so that the typed digits replace it; otherwise they would be
    // added to what is there.
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("60"));
    // Return and the keypad's Enter are separate keys in Qt and both must be harmless. The second
    // one arrives when the value is already committed, where a dialog would be most likely to pass
    // it on to a button.
    QTest::keyClick(size, Qt::Key_Return);
    QTest::keyClick(size, Qt::Key_Enter);
    EXPECT_EQ(size->value(), 60);
    EXPECT_EQ(console.style_data["size"], 60);
    EXPECT_EQ(console.style_data["alignment"], alignment);
    EXPECT_TRUE(box->isVisible());
    console._exit_rehearsal_adjustment();
}

// A display that another screen performs on may be borrowed for a preview;
// finishing the adjustment gives it back and that screen performs again.
TEST_F(RehearsalConsole, FinishingAnAdjustmentGivesBackTheBorrowedDisplay) {
    MainConsoleWindow console;
    open(console);
    console.add_theater_screen();
    OperatorDriver driver(0);
    // Screen 2 performs on display 0, and the rehearsal of screen 1 below picks the same index, so
    // the two compete for one display.
    emit card(console, "assign_to_screen_", 2)->clicked();
    ASSERT_TRUE(console.subtitle_output_coordinator->is_theater_window_active(2)) << status_of(console).toStdString();
    QObject* display = console.subtitle_screen_assignment_service->assigned_screen(2);
    ASSERT_NE(display, nullptr);

    emit card(console, "rehearsal_preview_button_", 1)->clicked();
    ASSERT_EQ(console._rehearsal_adjustment_window_id, std::optional<int>(1)) << status_of(console).toStdString();
    // The display changes hands while the adjustment runs: screen 1 holds the binding and screen 2
    // is out of formal output, without the operator having deactivated it.
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(1), display);
    EXPECT_FALSE(console.subtitle_output_coordinator->is_theater_window_active(2));

    // The toolbox's own button is pressed here, not the console's exit method, so the button's
    // connection is covered as well.
    toolbox(console)->finish_button->click();
    EXPECT_FALSE(console._rehearsal_adjustment_window_id);
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(1), nullptr);
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2), display);
    // Giving the display back is more than restoring the binding. The output, the player's flag,
    // the window and the label on the card must all say that screen 2 is performing again.
    EXPECT_TRUE(console.subtitle_output_coordinator->is_theater_window_active(2));
    EXPECT_TRUE(console.player->get_window_active(2));
    EXPECT_TRUE(console.subtitle_window_manager->is_window_visible(2));
    EXPECT_FALSE(console.subtitle_window_manager->is_window_visible(1));
    EXPECT_EQ(card(console, "assign_to_screen_", 2)->text(), tr("停用屏幕").render());
}

// A live switch of language and theme re-renders the performance page's
// cue counter and keeps the current cue's marker.
TEST_F(RehearsalConsole, LiveLanguageAndThemeSwitchKeepTheCurrentCue) {
    // Language, theme and style sheet belong to the whole application, so they are put back at the
    // end; the block around the console makes sure that it is destroyed before that.
    const QString language = tarvo::i18n::current_language();
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("zh")));
    tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::LIGHT));
    {
        MainConsoleWindow console;
        models::SubtitleDocument doc = four_cue_show();
        // Eight more cues bring the show to 12, so the counter reads "10 / 12" and the current row
        // has neighbours to compare its height with.
        for (int i = 5; i <= 12; ++i)
            doc.cues->push_back(std::make_shared<models::Cue>(i, QStringLiteral("Anna"), QStringLiteral("l%1").arg(i)));
        open(console, std::move(doc));
        console.resize(1400, 900);
        console.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
        // go() counts from 0 and the counter from 1, so index 9 is shown as 10.
        console.player->go(9);
        QApplication::processEvents();
        QLabel* position = console._theater_head->position;
        ASSERT_EQ(position->text(), QStringLiteral("当前 10 / 12"));
        // The marker has four signs: the model's highlight, the selection, a height of at least
        // the minimum for a selected row, and a row taller than the one above. A rebuild of the
        // table could lose any one of them, so they are checked together before and after the
        // switch.
        const auto marked = [&console] {
            QHeaderView* header = console.theater_table->verticalHeader();
            return console.theater_model->is_row_highlighted(9) &&
                   console.theater_table->selectionModel()->isRowSelected(9, QModelIndex()) &&
                   header->sectionSize(9) >= tarvo::views::TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN &&
                   header->sectionSize(9) > header->sectionSize(8);
        };
        ASSERT_TRUE(marked());

        // Language and theme change one right after the other, before events are processed, so the
        // page has to cope with both refreshes in one go.
        tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("en")));
        tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::DARK));
        QTest::qWait(50);
        QApplication::processEvents();
        EXPECT_EQ(position->text(), QStringLiteral("Current 10 / 12"));
        QTest::qWait(600);  // the table's row heights are refreshed once per burst
        EXPECT_TRUE(marked());
        // The strip must have grown with the longer text; a width kept from the Chinese text would
        // cut the counter.
        EXPECT_GE(console._theater_head->width(), position->sizeHint().width());
        // French is longer still: the strip and the screen cards' area follow.
        auto* area = console.ui->attribute_as<QWidget>(QStringLiteral("monitor_screens_widget"));
        ASSERT_NE(area, nullptr);
        tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("fr")));
        QTest::qWait(50);
        EXPECT_EQ(position->text(), QStringLiteral("Actuelle 10 / 12"));
        EXPECT_GE(console._theater_head->width(), position->sizeHint().width());
        EXPECT_GE(area->minimumHeight(), area->layout()->sizeHint().height());
    }
    tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::LIGHT));
    tarvo::ui::reset_theme_for_tests();
    qApp->setStyleSheet(QString());
    tarvo::i18n::initialize(qApp, QVariant(language));
}

namespace {
// Texts of `root`'s visible labels and buttons that their widgets cut off.
// The eliding widgets of the kit would show the whole text as their tooltip;
// here they must not need to.
QStringList cut_texts(QWidget* root) {
    // Collects one entry for each widget whose text does not fit, so an empty list means that
    // everything fits and a failing comparison prints the culprits by class and object name.
    QStringList cut;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // Hidden widgets are left out, since their geometry may not have been laid out. The caller
        // must therefore make sure that root is visible, or the list is empty for the wrong
        // reason.
        if (!w->isVisible()) continue;
        const QString where = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        // Nothing hangs out of the card or window it sits in.
        if (!root->rect().contains(QRect(w->mapTo(root, QPoint(0, 0)), w->size()))) {
            // Positions are mapped into root's coordinates, so a widget nested several levels down
            // is measured against the outer edge. One that hangs out is reported once and not
            // measured further.
            cut << where + QStringLiteral(" lies outside");
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            // Asked first, because an eliding label is a QLabel as well: it may be narrower than
            // its text by design, so the text it really shows is compared with the full one.
            if (auto* eliding = qobject_cast<tarvo::ui::ElidingLabel*>(label)) {
                if (eliding->_elided() != label->text()) cut << where + QStringLiteral(": ") + label->text();
            } else if (label->wordWrap()) {
                // A wrapping label is cut in height and not in width, so the height its text needs
                // at the present width is what counts.
                if (label->heightForWidth(label->width()) > label->height()) cut << where + QStringLiteral(": ") + label->text();
            } else if (label->width() < label->minimumSizeHint().width()) {
                cut << where + QStringLiteral(": ") + label->text();
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // Glyph buttons (the close cross) are sized as icons.
            if (button->text().isEmpty() || qobject_cast<QToolButton*>(button)) continue;
            // The size hint includes the button's frame and padding, so the text is measured
            // together with the room the style wants around it.
            if (button->width() < button->sizeHint().width()) cut << where + QStringLiteral(": ") + button->text();
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            // text() of a spin box contains the prefix and suffix, so a unit that is cut off is
            // noticed even if the number itself fits.
            const QString shown = spin->text();
            const int needed = spin->fontMetrics().horizontalAdvance(shown);
            // The line edit inside shows the prefix, the value and the suffix.
            if (auto* edit = spin->findChild<QLineEdit*>(); edit && edit->width() < needed)
                cut << where + QStringLiteral(": ") + shown;
        }
    }
    return cut;
}
}  // namespace

// In English and French, at the console's smallest size, the screen cards
// and the rehearsal toolbox show every text whole.
TEST_F(RehearsalConsole, CardAndToolboxTextsFitInEnglishAndFrench) {
    const QString language = tarvo::i18n::current_language();
    for (const char* code : {"en", "fr"}) {
        SCOPED_TRACE(code);
        // The language is set before the console is built, so its widgets are laid out with these
        // texts from the start, unlike in the live switch above.
        tarvo::i18n::initialize(qApp, QVariant(QString::fromLatin1(code)));
        MainConsoleWindow console;
        open(console);
        // The shell's smallest size, less its rail and its bar.
        console.resize(904, 588);
        // The cards sit on the theater tab. On another tab they would be invisible, and cut_texts
        // would skip them and report nothing; the visibility check below guards against that.
        console.tab_widget->setCurrentWidget(console.theater_tab);
        console.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
        auto* frame = console.ui->attribute_as<QWidget>(QStringLiteral("monitor_frame_1"));
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(frame->isVisible());
        // The cards are measured again after each change of width, on the
        // next turn of the event loop: the texts fit once that has settled.
        (void)QTest::qWaitFor([&] { return cut_texts(frame).isEmpty(); }, 3000);
        // The wait's own result is ignored, since this comparison decides and, on failure, lists
        // the texts that are still cut after 3 seconds.
        EXPECT_EQ(cut_texts(frame), QStringList());
        // One screen is added: its count word is singular.
        if (QString::fromLatin1(code) == QLatin1String("en")) {
            auto* add = console.ui->attribute_as<QAbstractButton>(QStringLiteral("addMonitorScreenButton"));
            ASSERT_NE(add, nullptr);
            EXPECT_EQ(add->toolTip(), QStringLiteral("1 surtitle screen added; maximum 3"));
        }
        {
            // The rehearsal is started just to bring up the toolbox; the driver is needed for the
            // chooser and is gone before the measuring.
            OperatorDriver driver(0);
            emit card(console, "rehearsal_preview_button_", 1)->clicked();
        }
        auto* box = toolbox(console);
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        (void)QTest::qWaitFor([&] { return cut_texts(box).isEmpty(); }, 3000);
        EXPECT_EQ(cut_texts(box), QStringList());
        // The rehearsal is ended within the pass, so the console of the next language starts
        // without a running preview or unsaved screen settings.
        console._exit_rehearsal_adjustment();
    }
    tarvo::i18n::initialize(qApp, QVariant(language));
}
