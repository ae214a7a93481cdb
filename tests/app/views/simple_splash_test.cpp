// The start-up splash: its picture, the worker's five steps and the status
// line that follows them, and the self-close after the worker is done.
#include "app/views/simple_splash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/i18n/i18n.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace tarvo::views {
namespace {

using tarvo::testing::LogCapture;
using tarvo::testing::wait_until;

// A dark grey that the splash test expects unchanged at pixel (5, 5), a corner clear of both the
// logo box and the name.
const QColor BACKGROUND(QStringLiteral("#2b2b2b"));
// Pure red stands apart from the grey background and the white name, so logo_box can find the
// drawn logo by colour alone.
const QColor LOGO(Qt::red);

// Each call writes the same logo.png, so a later logo replaces the earlier one. The returned path
// is good only while dir exists.
QString write_logo(const QTemporaryDir& dir, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(LOGO);
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    image.save(path);
    return path;
}

// The bounding box of the logo's colour in the picture, empty when absent.
QRect logo_box(const QPixmap& picture) {
    const QImage image = picture.toImage();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The limits leave room for edge pixels blended by scaling, while the grey background
            // fails on red and the white name fails on green. Uniting with a null rectangle gives
            // the other one, so the first hit starts the box: hits from (210, 60) to (289, 79)
            // grow it to QRect(210, 60, 80, 20).
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60) box = box.united(QRect(x, y, 1, 1));
        }
    return box;
}

// White means light and nearly colourless, which neither the background nor the red logo is.
// QRect's bottom() and right() are the last row and column inside the area, hence the <= in both
// loops. The area must lie within the picture.
bool has_white(const QPixmap& picture, const QRect& area) {
    const QImage image = picture.toImage();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).lightness() > 200 && image.pixelColor(x, y).saturation() < 30) return true;
    return false;
}

// The first row between 100 and 200 with white in the middle band.
int white_top(const QPixmap& picture) {
    for (int y = 100; y < 200; ++y)
        if (has_white(picture, QRect(150, y, 200, 1))) return y;
    // One past the last row searched, meaning that no white was found.
    return 200;
}

TEST(SimpleSplashPicture, LogoIsFittedIntoItsBoxAndCentredHorizontally) {
    QTemporaryDir dir;
    struct Case {
        int width, height;
        QRect drawn;
    };
    // The logo keeps its proportions inside an 80 by 80 box and is enlarged when smaller. 400 by
    // 100 shrinks to 80 by 20, so x = (500 - 80) / 2 = 210, and 50 by 200 becomes 20 by 80 at x =
    // 240. The top stays at 60 whatever the height.
    const Case cases[] = {
        {400, 100, QRect(210, 60, 80, 20)},
        {50, 200, QRect(240, 60, 20, 80)},
        {40, 40, QRect(210, 60, 80, 80)},
        {158, 160, QRect(210, 60, 79, 80)},  // scaled width 79: x = (500 - 79) / 2 = 210
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps the counts below to a single load.
        LogCapture log;
        const QPixmap picture = simple_splash_picture(write_logo(dir, c.width, c.height));
        EXPECT_EQ(picture.size(), QSize(500, 300));
        EXPECT_EQ(logo_box(picture), c.drawn) << c.width << "x" << c.height;
        EXPECT_EQ(picture.toImage().pixelColor(5, 5), BACKGROUND);
        EXPECT_EQ(log.count_containing(QStringLiteral("Logo加载成功: True")), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("使用默认文字")), 0);
    }
    // The name is drawn centred in the whole picture.
    const QPixmap picture = simple_splash_picture(write_logo(dir, 40, 40));
    // The picture's centre is (250, 150). The area starts at row 140, just under a square logo
    // that fills rows 60 to 139.
    EXPECT_TRUE(has_white(picture, QRect(200, 140, 100, 20)));
}

TEST(SimpleSplashPicture, NameAloneWithoutAUsableLogo) {
    QTemporaryDir dir;
    {
        LogCapture log;
        const QString missing = dir.filePath(QStringLiteral("absent.png"));
        const QPixmap picture = simple_splash_picture(missing);
        EXPECT_TRUE(logo_box(picture).isEmpty());
        EXPECT_TRUE(has_white(picture, QRect(150, 135, 200, 30)));
        EXPECT_EQ(log.count_containing(QStringLiteral("尝试加载logo: ") + missing), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("Logo文件存在: False")), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("[WARNING] app.views.simple_splash - Logo文件不存在，使用默认文字")), 1);
    }
    {
        // This file exists but cannot be decoded, so it passes the existence check and reaches the
        // second fallback, which logs a different message.
        QFile broken(dir.filePath(QStringLiteral("broken.png")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an image");
        broken.close();
        LogCapture log;
        const QPixmap picture = simple_splash_picture(broken.fileName());
        EXPECT_TRUE(logo_box(picture).isEmpty());
        EXPECT_EQ(log.count_containing(QStringLiteral("Logo加载成功: False")), 1);
        EXPECT_EQ(log.count_containing(QStringLiteral("Logo加载失败，使用默认文字")), 1);
    }
    // The name alone is larger than the name under a logo: it reaches higher.
    const QPixmap alone = simple_splash_picture(dir.filePath(QStringLiteral("absent.png")));
    const QPixmap with_logo = simple_splash_picture(write_logo(dir, 40, 40));
    // Rows count downwards, so a smaller number is higher. The margin asks for a clear difference:
    // if the name under a logo starts at row 144, the name alone must start at 140 or above.
    EXPECT_LT(white_top(alone), white_top(with_logo) - 3);
}

class FailingWorker : public SimpleLoadingWorker {
protected:
    // Stands in for one of the worker's steps, to show that an exception there is logged and does
    // not end the run.
    void load_ui() override { throw std::runtime_error("ui not ready"); }
};

// Every signal of one run, in order, as (progress or -1 for the end, text).
std::vector<std::pair<int, QString>> run_to_end(SimpleLoadingWorker& worker) {
    std::vector<std::pair<int, QString>> seen;
    // The signals come from the worker's thread. A direct connection runs the lambda there at
    // once, whereas a queued one would need an event loop, and wait() blocks this thread without
    // running one. The lambdas refer to the local list, so give each call a fresh worker.
    QObject::connect(&worker, &SimpleLoadingWorker::progress_updated, &worker,
                     [&seen](int progress, const QString& message) { seen.emplace_back(progress, message); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &SimpleLoadingWorker::steps_finished, &worker,
                     [&seen] { seen.emplace_back(-1, QString()); }, Qt::DirectConnection);
    worker.start();
    // Once this returns the worker's thread has ended, so the list can be read without a lock.
    worker.wait();
    return seen;
}

TEST(SimpleLoadingWorker, FiveStepsThenTheEndWhateverTheActionsDo) {
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    SimpleLoadingWorker worker;
    const auto seen = run_to_end(worker);
    const std::vector<std::pair<int, QString>> expected{{15, QStringLiteral("Initializing core modules...")},
                                                       {40, QStringLiteral("Loading UI components...")},
                                                       {70, QStringLiteral("Preparing the main interface...")},
                                                       {90, QStringLiteral("Initialization complete...")},
                                                       {100, QStringLiteral("Ready!")},
                                                       {-1, QString()}};
    EXPECT_EQ(seen, expected);
    i18n::set_current_language_for_tests(QStringLiteral("zh"));

    LogCapture log;
    FailingWorker failing;
    const auto failed = run_to_end(failing);
    // Five steps and the end marker, the same count as a run without a failure.
    ASSERT_EQ(failed.size(), 6u);
    EXPECT_EQ(failed[1], (std::pair<int, QString>{40, QStringLiteral("加载UI组件...")}));
    EXPECT_EQ(failed[2].first, 70);
    EXPECT_EQ(log.count_containing(QStringLiteral("[WARNING] app.views.simple_splash - 预加载警告: ui not ready")), 1);
}

TEST(SimpleSplashScreen, StatusLineFollowsTheStepsAndTheSplashClosesItself) {
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    set_simple_splash_logo_for_tests(QStringLiteral("/nonexistent/Pelsa.png"));
    SimpleSplashScreen built;
    // Construction alone shows nothing and starts neither the worker nor the close timer;
    // show_simple_splash does the rest.
    EXPECT_FALSE(built.isVisible());
    EXPECT_EQ(built.message(), QStringLiteral("正在启动..."));
    EXPECT_EQ(built.size(), QSize(500, 300));
    EXPECT_EQ(built.windowFlags(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::SplashScreen);
    EXPECT_FALSE(built.worker->isRunning());
    EXPECT_FALSE(built.close_timer->isActive());

    SimpleSplashScreen* splash = show_simple_splash();
    EXPECT_TRUE(splash->isVisible());
    QStringList messages;
    QObject::connect(splash, &QSplashScreen::messageChanged, splash, [&messages](const QString& m) { messages << m; });
    ASSERT_TRUE(wait_until([&] { return !splash->isVisible(); }));
    EXPECT_EQ(messages.last(), QStringLiteral("启动完成! (100%)"));
    EXPECT_TRUE(messages.contains(QStringLiteral("加载UI组件... (40%)")));
    // Progress after the close changes the hidden line only.
    splash->update_status(55, QStringLiteral("x"));
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(splash->message(), QStringLiteral("x (55%)"));
    // Closing only hid the splash, which is why it could still be updated above. The caller owns
    // it and deletes it.
    delete splash;
    set_simple_splash_logo_for_tests(std::nullopt);
}

TEST(SimpleSplashScreen, ClosesHalfASecondAfterTheWorkerIsDone) {
    set_simple_splash_logo_for_tests(QStringLiteral("/nonexistent/Pelsa.png"));
    SimpleSplashScreen splash;
    splash.show();
    QElapsedTimer clock;
    // Started before the close is scheduled, so the measured time cannot come out shorter than the
    // real wait.
    clock.start();
    splash.loading_finished();
    EXPECT_TRUE(splash.close_timer->isActive());
    ASSERT_TRUE(wait_until([&] { return !splash.isVisible(); }));
    // Qt's coarse timers may fire up to 5% early, so a 500 ms wait can end at about 475 ms; 450
    // leaves some slack.
    EXPECT_GE(clock.elapsed(), 450);
    splash.close();  // closing again changes nothing
    EXPECT_FALSE(splash.isVisible());
    set_simple_splash_logo_for_tests(std::nullopt);
}

TEST(SimpleSplashScreen, ShippedLogoIsFound) {
    // Existence and decoding are checked apart, so a failure tells a missing file from an
    // unreadable one.
    EXPECT_TRUE(QFileInfo::exists(simple_splash_logo_path())) << simple_splash_logo_path().toStdString();
    EXPECT_FALSE(QPixmap(simple_splash_logo_path()).isNull());
}

}  // namespace
}  // namespace tarvo::views
