// Renders the main window around the console's real layout, with a script
// title, an update entry and a notification badge. The picture goes to
// TARVO_SCREENSHOT_DIR when it is set (for a look by eye), else to a
// temporary folder; the checks sample where each part must be.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/fake_console_link.h"
#include "app/views/fluent_main_window.h"
#include "support/chinese_interface.h"

using namespace tarvo::ui::ui_main_console_full;
using tarvo::views::PelsaFluentWindow;

namespace {

// The fake console with the console's generated layout as its two pages.
class FormConsoleLink : public tarvo::testing::FakeConsoleLink {
public:
    FormConsoleLink() {
        tabs->clear();
        delete edit;
        delete theater;
        ui.setupUi(_window);
        tabs = ui.tabWidget;
        edit = ui.editTab;
        theater = ui.theaterTab;
    }
    Ui_MainWindow ui;
};

class FluentMainWindowPicture : public tarvo::testing::ChineseInterfaceTest {
protected:
    void TearDown() override {
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
};

}  // namespace

TEST_F(FluentMainWindowPicture, ShellAroundTheConsoleLayout) {
    QTemporaryDir temp;
    const QString dir = qEnvironmentVariableIsSet("TARVO_SCREENSHOT_DIR") ? qEnvironmentVariable("TARVO_SCREENSHOT_DIR")
                                                                          : temp.path();
    QDir().mkpath(dir);
    auto link = std::make_unique<FormConsoleLink>();
    FormConsoleLink* console = link.get();
    console->recent = {"/shows/雷雨/雷雨.qivs"};
    PelsaFluentWindow window(std::move(link));
    tarvo::views::set_console_window_title(
        console->window(), tarvo::views::build_window_title(QStringLiteral("雷雨"), tarvo::i18n::tr("已自动保存")));
    console->update_hint(tarvo::core::UpdateInfo{"2.4.0"});
    console->announcements(tarvo::testing::snapshot_with(4, true));
    window.show();
    QApplication::processEvents();

    for (int page = 0; page < 2; ++page) {
        window.switchTo(page == 0 ? console->edit : console->theater);
        QApplication::processEvents();
        const QImage image = window.grab().toImage();
        ASSERT_FALSE(image.isNull());
        const QString file = QStringLiteral("%1/main_window_%2.png").arg(dir, page == 0 ? "edit" : "theater");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        QWidget* shown = page == 0 ? console->edit : console->theater;
        EXPECT_TRUE(shown->isVisible());
        EXPECT_GE(shown->mapTo(&window, QPoint(0, 0)).x(), tarvo::ui::native::RAIL_WIDTH);
        EXPECT_EQ(image.pixelColor(window.rail->mapTo(&window, QPoint(28, 300))), tarvo::ui::color("chrome"));
        EXPECT_EQ(window.appBar->title->text(), "雷雨");
        EXPECT_EQ(window.appBar->meta->text(), page == 0 ? "字幕编辑  ·  已自动保存" : "剧场模式  ·  已自动保存");
    }

    // The open file menu beside its button.
    window._show_file_menu();
    QApplication::processEvents();
    ASSERT_TRUE(window._file_menu);
    const QImage menu = window._file_menu->grab().toImage();
    EXPECT_TRUE(menu.save(QStringLiteral("%1/main_window_file_menu.png").arg(dir)));
    EXPECT_GT(menu.width(), 172);
    window._close_file_menu();
}
