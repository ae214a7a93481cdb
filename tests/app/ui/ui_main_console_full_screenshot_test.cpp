// Renders the console layout in both themes. The pictures go to
// TARVO_SCREENSHOT_DIR when it is set (for a look by eye), else to a
// temporary folder; the checks sample the colours each area must show.
#include "app/ui/ui_main_console_full.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/ui/native/shell.h"
#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"

using namespace tarvo::ui::ui_main_console_full;

namespace {

// The theme is process-wide, so it is reset after each picture test; otherwise the dark palette
// applied last would leak into later tests.
class ConsoleLayoutPicture : public tarvo::testing::ChineseInterfaceTest {
protected:
    void TearDown() override {
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
};

// Turns a point inside a widget into window coordinates and reads that pixel. The image must be a
// grab of the same window at a device pixel ratio of 1, since pixelColor counts image pixels while
// mapTo counts logical ones.
QColor colour_at(const QImage& image, QWidget* window, QWidget* widget, QPoint at) {
    return image.pixelColor(widget->mapTo(window, at));
}

}  // namespace

TEST_F(ConsoleLayoutPicture, BothPagesInBothThemes) {
    QTemporaryDir temp;
    // The temporary folder is deleted when temp goes out of scope, so the pictures outlast the
    // test only when the variable names another folder.
    const QString dir = qEnvironmentVariableIsSet("TARVO_SCREENSHOT_DIR") ? qEnvironmentVariable("TARVO_SCREENSHOT_DIR")
                                                                          : temp.path();
    QDir().mkpath(dir);
    for (const char* mode : {tarvo::ui::LIGHT, tarvo::ui::DARK}) {
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        QMainWindow window;
        Ui_MainWindow ui;
        // Must be set before setupUi, which decides from the edition which panel rows it creates.
        ui.edition = {false, true, true};  // the fuller panel, with the capture row
        ui.setupUi(&window);
        ui.monitorScreensAccordion->setEnabled(true);
        ui.monitorScreensAccordion->setExpanded(true);
        ui.preShowConfigAccordion->setExpanded(true);
        window.show();
        QApplication::processEvents();
        for (int page = 0; page < 2; ++page) {
            ui.tabWidget->setCurrentIndex(page);
            // Lets the page that has just become current get its layout and paint events before
            // the grab.
            QApplication::processEvents();
            const QImage image = window.grab().toImage();
            ASSERT_FALSE(image.isNull());
            const QString file = QStringLiteral("%1/console_%2_%3.png")
                                     .arg(dir, QString::fromLatin1(mode), page == 0 ? "edit" : "theater");
            EXPECT_TRUE(image.save(file)) << file.toStdString();
            if (page == 0) {
                // Toolbar in the frame colour, the script view's body in its own.
                EXPECT_EQ(colour_at(image, &window, ui.topToolbarFrame, {300, 4}), tarvo::ui::color("chrome")) << mode;
                // No rows are put into the view here, so (200, 200) falls on the empty body and
                // shows its plain background.
                EXPECT_EQ(colour_at(image, &window, ui.scriptView->viewport(), {200, 200}),
                          tarvo::ui::color("surface_alt"))
                    << mode;
            } else {
                EXPECT_EQ(colour_at(image, &window, ui.leftControlScrollArea, {4, 600}), tarvo::ui::color("chrome"))
                    << mode;
                EXPECT_EQ(colour_at(image, &window, ui.theaterTable->viewport(), {200, 200}),
                          tarvo::ui::color("surface"))
                    << mode;
                // The panel keeps its width; the table takes the rest.
                EXPECT_EQ(ui.left_control_panel->width(), THEATER_LEFT_PANEL_WIDTH);
                // With a window at least 1360 wide and a left pane of about 382, roughly 970
                // remain for the table, well over the bound.
                EXPECT_GT(ui.theaterTable->width(), 800);
            }
        }
    }
}

TEST_F(ConsoleLayoutPicture, ConsolePagesInsideTheShell) {
    QTemporaryDir temp;
    const QString dir = qEnvironmentVariableIsSet("TARVO_SCREENSHOT_DIR") ? qEnvironmentVariable("TARVO_SCREENSHOT_DIR")
                                                                          : temp.path();
    for (const char* mode : {tarvo::ui::LIGHT, tarvo::ui::DARK}) {
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        tarvo::ui::native::ShellWindow shell;
        // Only supplies the two pages and is never shown itself. Once added to the shell, the
        // pages belong to the shell's window, as the check at the end confirms.
        QMainWindow console;
        Ui_MainWindow ui;
        ui.setupUi(&console);
        ui.editTab->setObjectName("editInterface");
        ui.theaterTab->setObjectName("theaterInterface");
        shell.rail->add_menu_button("menu", tarvo::ui::native::Icon::FOLDER, "File", [] {});
        shell.addSubInterface(ui.editTab, tarvo::ui::native::Icon::EDIT, "Edit");
        shell.addSubInterface(ui.theaterTab, tarvo::ui::native::Icon::STAGE, "Theatre");
        auto* bell = shell.rail->add_item("notices", tarvo::ui::native::Icon::MEGAPHONE, "Notices",
                                          {.position = tarvo::ui::native::BOTTOM});
        new tarvo::ui::native::Badge(bell, "3");
        shell.appBar->title->setText("Hamlet");
        shell.appBar->meta->setText("Theatre mode");
        shell.switchTo(ui.theaterTab);
        shell.resize(1500, 1300);
        shell.show();
        // The resize and the page switch take effect through events, so these are handled before
        // the picture is taken.
        QApplication::processEvents();
        const QImage image = shell.grab().toImage();
        EXPECT_TRUE(image.save(QStringLiteral("%1/shell_%2.png").arg(dir, QString::fromLatin1(mode))));
        EXPECT_EQ(image.pixelColor(shell.rail->mapTo(&shell, QPoint(28, 300))), tarvo::ui::color("chrome")) << mode;
        EXPECT_EQ(image.pixelColor(shell.appBar->mapTo(&shell, QPoint(700, 5))), tarvo::ui::color("chrome")) << mode;
        // The console's page sits on the canvas right of the rail.
        EXPECT_EQ(ui.theaterTab->window(), &shell);
        // mapTo needs the shell to be an ancestor of the page. The page's left edge must be at or
        // past the rail's width, so that the rail does not cover it.
        EXPECT_GE(ui.theaterTab->mapTo(&shell, QPoint(0, 0)).x(), tarvo::ui::native::RAIL_WIDTH);
    }
}
