// The branded splash family: the widgets over the dimmed picture, the two
// workers' scripts and pauses, the logo variant and its fall-backs.
#include "app/views/splash_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/i18n/i18n.h"
#include "app/views/simple_splash.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace tarvo::views {
namespace {

using tarvo::testing::LogCapture;
using tarvo::testing::wait_until;

// One progress signal as it was received. The time counts from just before the worker was started,
// so it includes the thread's own start-up; compare differences between entries, not single
// values.
struct Seen {
    int progress;
    QString message;
    qint64 at_ms;
};

// Starts the worker's thread, blocks until it ends and returns its progress signals in order. The
// direct connections run the lambdas in the emitting thread; queued ones would need the caller's
// event loop, which stands still inside wait(). That same wait() makes it valid to read the list
// afterwards without a lock. Use a fresh worker for each call, because the connections stay and
// refer to this call's list.
template <typename Worker>
std::vector<Seen> run_to_end(Worker& worker, bool* finished) {
    std::vector<Seen> seen;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(&worker, &Worker::progress_updated, &worker,
                     [&seen, clock](int p, const QString& m) { seen.push_back({p, m, clock->elapsed()}); },
                     Qt::DirectConnection);
    QObject::connect(&worker, &Worker::steps_finished, &worker, [finished] { *finished = true; }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    return seen;
}

// The language is set before the worker is built, because its step list already holds finished
// texts when it is read below. The list is public data that can be checked before the thread runs.
TEST(LegacySplashWorkers, TenTimedStepsOrSixQuickOnes) {
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    LoadingWorker slow;
    ASSERT_EQ(slow.loading_steps.size(), 10u);
    EXPECT_EQ(slow.loading_steps[3], (std::pair<int, QString>{40, QStringLiteral("Loading speech recognition models...")}));
    bool done = false;
    const auto steps = run_to_end(slow, &done);
    EXPECT_TRUE(done);
    ASSERT_EQ(steps.size(), 10u);
    // The steps are even: index 3 gives 10 * 4 = 40, the same entry that was read from the list
    // above.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(steps[i].progress, 10 * (i + 1));
    EXPECT_EQ(steps.back().message, QStringLiteral("Ready!"));
    // 30 comes 200 ms after 20; 50 comes 400 ms after 40.
    EXPECT_GE(steps[2].at_ms - steps[1].at_ms, 190);
    // These are lower bounds, 10 ms under the nominal pause, which leaves room for timer rounding.
    // There is no upper bound, so longer pauses on a busy machine still pass.
    EXPECT_GE(steps[4].at_ms - steps[3].at_ms, 390);

    QuickLoadingWorker quick;
    done = false;
    const auto fast = run_to_end(quick, &done);
    EXPECT_TRUE(done);
    std::vector<int> progress;
    for (const auto& s : fast) progress.push_back(s.progress);
    EXPECT_EQ(progress, (std::vector<int>{15, 30, 50, 70, 85, 100}));
    EXPECT_EQ(fast[4].message, QStringLiteral("Loading configuration..."));
    // Index 4 is the step at 85, so this gap is the pause between the configuration message and
    // 100.
    EXPECT_GE(fast[5].at_ms - fast[4].at_ms, 190);
    // The texts expected further down are Chinese, so the language is set back here.
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
}

// Throws from the pause hook, inside the worker's own thread. Steps count from 1 and the pause
// follows the signal, so step 4 fails after 40 has been announced and before 50.
class FailingAtStepFour : public LoadingWorker {
protected:
    void pause_after(int step, int) override {
        if (step == 4) throw std::runtime_error("model missing");
    }
};

// An exception must not leave the splash waiting. The worker catches it, logs it once, skips 50 to
// 90 and still sends 100 with the closing message and steps_finished.
TEST(LegacySplashWorkers, AnErrorJumpsToTheEnd) {
    LogCapture log;
    FailingAtStepFour worker;
    bool done = false;
    const auto steps = run_to_end(worker, &done);
    EXPECT_TRUE(done);
    std::vector<int> progress;
    for (const auto& s : steps) progress.push_back(s.progress);
    EXPECT_EQ(progress, (std::vector<int>{10, 20, 30, 40, 100}));
    EXPECT_EQ(steps.back().message, QStringLiteral("启动完成!"));
    EXPECT_EQ(log.count_containing(QStringLiteral("[CRITICAL] app.views.splash_screen - 加载过程出错: model missing")), 1);
}

TEST(LegacySplashScreen, WidgetsOverTheDimmedPicture) {
    SplashScreen splash;
    EXPECT_EQ(splash.size(), QSize(600, 400));
    // The stored picture keeps its full colour; the dimming shows up only in the rendered widget,
    // which is grabbed below.
    EXPECT_EQ(splash.pixmap().toImage().pixelColor(10, 10), QColor(QStringLiteral("#2b2b2b")));
    EXPECT_EQ(splash.windowFlags(), Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::SplashScreen);
    ASSERT_NE(splash.progress_bar, nullptr);
    EXPECT_EQ(splash.progress_bar->value(), 0);
    EXPECT_EQ(splash.progress_bar->maximum(), 100);
    EXPECT_EQ(splash.status_label->text(), QStringLiteral("正在启动..."));
    EXPECT_EQ(splash.loading_worker, nullptr);
    auto labels = splash.findChildren<QLabel*>();
    // The title label is looked up by its text among all descendants.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == QLatin1String("Tarvo"); }));
    splash.start_loading();  // no worker: nothing happens
    splash.update_progress(42, QStringLiteral("half"));
    EXPECT_EQ(splash.progress_bar->value(), 42);
    EXPECT_EQ(splash.status_label->text(), QStringLiteral("half"));
    // The picture shows at half brightness behind the widgets.
    QImage shot = splash.grab().toImage();
    const QColor corner = shot.pixelColor(3, 3);
    // 0x2b is 43, and half of it is 21 in integer arithmetic, so a red value from 19 to 23 passes.
    EXPECT_NEAR(corner.red(), 0x2b / 2, 2);
    // The content keeps covering the splash after a resize.
    splash.resize(700, 500);
    // A widget that isn't shown gets no resize event from resize() itself; Qt holds it back until
    // the widget is shown. Sending one by hand runs the handler that stretches the content.
    QResizeEvent resize(QSize(700, 500), QSize(600, 400));
    QApplication::sendEvent(&splash, &resize);
    EXPECT_EQ(splash.status_label->parentWidget()->geometry(), QRect(0, 0, 700, 500));
}

TEST(LegacySplashScreen, AnEmptyPictureIsKept) {
    // Braces are needed here: with parentheses the line would declare a function. A null picture
    // that is passed explicitly is kept and not replaced by the default one.
    SplashScreen splash{QPixmap()};
    EXPECT_TRUE(splash.pixmap().isNull());
}

// The logo is scaled to a width of 240, up or down, and its height follows the ratio: 480x120
// becomes 240x60 and 100x100 becomes 240x240. It starts at x = (600 - 240) / 2 = 180 and y = 80.
TEST(LegacySplashScreen, LogoVariantAndItsFallbacks) {
    QTemporaryDir dir;
    struct Case {
        QSize logo;
        QRect drawn;
    };
    for (const Case& c : {Case{{480, 120}, {180, 80, 240, 60}}, Case{{100, 100}, {180, 80, 240, 240}}}) {
        QImage image(c.logo, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(QStringLiteral("logo.png"));
        ASSERT_TRUE(image.save(path));
        LogCapture log;
        const auto picture = pelsa_splash_picture(path);
        ASSERT_TRUE(picture.has_value());
        const QImage shot = picture->toImage();
        // Starts as a null rectangle, which united() ignores, so the box grows from the first red
        // pixel to the bounds of the drawn logo.
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == QColor(Qt::red)) box = box.united(QRect(x, y, 1, 1));
        EXPECT_EQ(box, c.drawn);
        // The logo variant has its own background, so this pixel tells it apart from the plain
        // picture, which is #2b2b2b.
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(QStringLiteral("#1a1a1a")));
        EXPECT_EQ(log.count_containing(QStringLiteral("[INFO] app.views.splash_screen - 成功加载logo: ") + path), 1);
    }
    LogCapture log;
    const QString missing = dir.filePath(QStringLiteral("absent.png"));
    EXPECT_EQ(pelsa_splash_picture(missing), std::nullopt);
    EXPECT_EQ(log.count_containing(QStringLiteral("logo文件不存在: ") + missing), 1);
    QFile broken(dir.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("no image");
    // Closing flushes the bytes to disk before the loader reads them. The file then exists but
    // can't be decoded, which has its own log message.
    broken.close();
    EXPECT_EQ(pelsa_splash_picture(broken.fileName()), std::nullopt);
    EXPECT_EQ(log.count_containing(QStringLiteral("logo文件无效: ") + broken.fileName()), 1);
    // This override lasts until it is reset, so the last line of the test clears it for the tests
    // that follow.
    set_simple_splash_logo_for_tests(missing);
    PelsaSplashScreen plain;
    EXPECT_EQ(plain.pixmap().toImage().pixelColor(2, 2), QColor(QStringLiteral("#2b2b2b")));
    EXPECT_NE(plain.progress_bar, nullptr);
    set_simple_splash_logo_for_tests(std::nullopt);
}

TEST(LegacySplashScreen, EntryShowsTheLogoSplashAndClosesAfterTheQuickWorker) {
    SplashScreen* splash = show_splash_screen(true);
    EXPECT_TRUE(splash->isVisible());
    ASSERT_NE(splash->loading_worker, nullptr);
    EXPECT_NE(qobject_cast<QuickLoadingWorker*>(splash->loading_worker), nullptr);
    // The splash hides itself once the worker is done. The bar and the text are read after that,
    // to show that the last step arrived before the closing.
    ASSERT_TRUE(wait_until([&] { return !splash->isVisible(); }));
    EXPECT_EQ(splash->progress_bar->value(), 100);
    EXPECT_EQ(splash->status_label->text(), QStringLiteral("启动完成!"));
    // Closing only hides the splash; the caller still has to delete it.
    delete splash;
}

}  // namespace
}  // namespace tarvo::views
