/*
 * Checks that the console module loads once per process and that its table constants and style
 * sheet templates turn into usable values. The loaded flag outlives a single test, so the first
 * test reads it before starting a worker thread and demands the exact log lines only if nothing
 * had loaded the module earlier. The second test resets the theme first, then fills the templates,
 * because the colours it expects belong to the reset palette.
 */
#include "app/views/main_console.h"

#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "support/log_capture.h"

namespace views = tarvo::views;

TEST(MainConsoleModule, LoadsOnceWithItsFiveLinesAndNoAlignmentComponent) {
    const bool first = !views::console_module_loaded();
    tarvo::testing::LogCapture log;
    // The splash worker loads the module on a thread of its own.
    std::unique_ptr<QThread> worker(QThread::create([] { views::load_console_module(); }));
    worker->start();
    // Waiting joins the worker, so the flag and the log are read after the load has ended. A load
    // that hangs fails here after five seconds.
    ASSERT_TRUE(worker->wait(5000));
    ASSERT_TRUE(views::console_module_loaded());
    QStringList ours;
    for (const QString& line : log.lines()) {
        // The capture may hold lines of other loggers, so the comparison keeps only this module's
        // own.
        if (line.contains("app.views.main_console")) ours << line;
    }
    if (first) {
        const QStringList expected{"[INFO] app.views.main_console - 导入Qt模块...",
                                   "[INFO] app.views.main_console - 导入UI文件...",
                                   "[INFO] app.views.main_console - UI文件导入成功",
                                   "[INFO] app.views.main_console - 导入应用模块...",
                                   "[INFO] app.views.main_console - 应用模块导入成功"};
        EXPECT_EQ(ours, expected);
    }
    const int before = log.lines().size();
    views::load_console_module();
    EXPECT_EQ(log.lines().size(), before) << "a second load logs nothing";
    EXPECT_FALSE(static_cast<bool>(views::AlignmentManager())) << "no alignment component in this build";
}

TEST(MainConsoleModule, ConstantsAndStyleSheetsFillFromThePalette) {
    EXPECT_EQ(views::THEATER_TABLE_DEFAULT_FONT_SIZE, 14);
    EXPECT_EQ(views::THEATER_TABLE_MIN_FONT_SIZE, 10);
    EXPECT_EQ(views::THEATER_TABLE_MAX_FONT_SIZE, 96);
    tarvo::ui::reset_theme_for_tests();
    for (const char* sheet : {views::THEATER_TABLE_QSS, views::SCRIPT_TABLE_QSS, views::CUE_TABLE_HEADER_QSS}) {
        QString error;
        const auto filled = tarvo::ui::qss(QString::fromUtf8(sheet), nullptr, &error);
        ASSERT_TRUE(filled.has_value()) << error.toStdString();
        // A remaining dollar sign would mean a palette placeholder that was not filled.
        EXPECT_FALSE(filled->contains('$'));
    }
    const QString theater = tarvo::ui::filled_qss(views::THEATER_TABLE_QSS);
    EXPECT_TRUE(theater.contains("QHeaderView::section:last { padding-right: 14px; }"));
    EXPECT_TRUE(theater.contains("border-bottom: 1px solid #DCE2DC"));
    EXPECT_TRUE(tarvo::ui::filled_qss(views::CUE_TABLE_HEADER_QSS).contains("color: #7A887F; font-size: 12px"));
    EXPECT_TRUE(QFileInfo(views::project_root() + "/app/views/main_console.h").exists());
}
