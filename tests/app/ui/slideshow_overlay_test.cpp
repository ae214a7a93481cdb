/*
 * Tests the black overlay that shows images in turn or loops a video over its parent widget.
 * start() checks the configuration, brings up the label page or the video page of a stacked layout
 * and fits the overlay to the host. Images advance on a timer that the tests fire by hand instead
 * of waiting. Blackout hides the overlay without ending the run, while stop() and playback errors
 * end it and emit slideshowFinished. Inner widgets are found by type, so the helpers rely on the
 * overlay having one label and one timer of interest.
 */
#include "app/ui/slideshow_overlay.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoWidget>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/test_files.h"

using tarvo::comm::SlideshowConfig;
using tarvo::ui::SlideshowOverlay;

namespace {

class SlideshowOverlayTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        host.resize(200, 100);
        // A child is visible only if its parent is, so the host must be shown for the isVisible()
        // checks to mean anything.
        host.show();
        overlay = new SlideshowOverlay(&host);
    }
    void TearDown() override {
        // The override is global. Null returns to real detection; left set, it would take video
        // away from every later test.
        tarvo::ui::set_video_unavailable_for_tests(nullptr);
        ChineseInterfaceTest::TearDown();
    }

    QString png(const QString& name, Qt::GlobalColor color, QSize size = {40, 40}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // The default content is no valid image or video, which gives a file that exists but cannot be
    // decoded.
    QString file(const QString& name, const QByteArray& data = "not media") {
        const QString path = dir.filePath(name);
        tarvo::testing::write_test_file(path, data);
        return path;
    }
    QLabel* label() const { return overlay->findChild<QLabel*>(); }
    QTimer* timer() const { return overlay->findChild<QTimer*>(); }
    QStackedLayout* stack() const { return qobject_cast<QStackedLayout*>(overlay->layout()); }
    // One pixel is enough, because the test images are a single colour and are stretched over the
    // whole label.
    QColor shown_colour() const { return label()->pixmap().toImage().pixelColor(5, 5); }
    // timeout is a private signal and cannot be emitted from here, so it is raised through the
    // meta object. The call is direct, so the next image is already in place when it returns.
    void tick() const { QMetaObject::invokeMethod(timer(), "timeout"); }
    static SlideshowConfig images(const QStringList& paths, double seconds = 6.0) {
        SlideshowConfig c;
        c.set_images(paths);
        c.interval_seconds = seconds;
        return c;
    }
    static SlideshowConfig video(const QString& path, int volume = 100) {
        SlideshowConfig c;
        c.set_video(path, volume);
        c.video_path = path;  // keep blanks around it, as a hand-made record could
        return c;
    }

    // Members are destroyed in reverse order, so the host and the overlay it owns go before the
    // directory whose files they may still use.
    QTemporaryDir dir;
    QWidget host;
    SlideshowOverlay* overlay = nullptr;
};

}  // namespace

TEST_F(SlideshowOverlayTest, ConstructedBlackHiddenAndIdle) {
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(overlay->is_running());
    EXPECT_EQ(overlay->styleSheet(), "background-color: black;");
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_StyledBackground));
    ASSERT_TRUE(stack());
    EXPECT_EQ(stack()->count(), 2);
    EXPECT_EQ(stack()->currentWidget(), label());
    EXPECT_EQ(stack()->contentsMargins(), QMargins());
    EXPECT_EQ(label()->alignment(), Qt::AlignCenter);
    // The second page is a real video widget only where the multimedia parts are present;
    // otherwise something else takes its place so that the page numbers stay the same.
    auto* video_page = qobject_cast<QVideoWidget*>(stack()->widget(1));
    ASSERT_TRUE(video_page);
    EXPECT_EQ(video_page->aspectRatioMode(), Qt::IgnoreAspectRatio);
}

TEST_F(SlideshowOverlayTest, ImageRunSkipsUnloadableFilesAndCycles) {
    QSignalSpy finished(overlay, &SlideshowOverlay::slideshowFinished);
    // The two middle entries fail in different ways, one missing and one undecodable. The last
    // image has another shape, which shows that the stretching ignores proportions.
    const QStringList paths{png("a.png", Qt::red), dir.filePath("missing.png"), file("broken.png"),
                            png("c.png", Qt::blue, {10, 30})};
    ASSERT_TRUE(overlay->start(images(paths)));
    EXPECT_TRUE(overlay->is_running());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), host.rect());
    // Stretched over the whole overlay, whatever the image's own shape.
    EXPECT_EQ(label()->pixmap().size(), QSize(200, 100));
    EXPECT_EQ(shown_colour(), QColor(Qt::red));
    EXPECT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 6000);

    // A single tick skips both bad files and goes from entry 0 to entry 3. The next tick wraps
    // round to entry 0.
    tick();
    EXPECT_EQ(shown_colour(), QColor(Qt::blue));
    EXPECT_EQ(label()->pixmap().size(), QSize(200, 100));
    tick();
    EXPECT_EQ(shown_colour(), QColor(Qt::red));

    // A new start begins again at the first image, silently.
    tick();
    // The tick before this left the old run on its last image, so the position has to be reset.
    // With one image, each tick comes back to the same picture and the timer keeps running.
    ASSERT_TRUE(overlay->start(images({png("g.png", Qt::green)})));
    EXPECT_EQ(shown_colour(), QColor(Qt::green));
    tick();
    EXPECT_EQ(shown_colour(), QColor(Qt::green));
    EXPECT_TRUE(timer()->isActive());

    // An unplayable start ends the running show without a signal.
    EXPECT_FALSE(overlay->start(images({dir.filePath("none.png"), file("junk.png")})));
    EXPECT_FALSE(overlay->is_running());
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(overlay->start(SlideshowConfig{}));
}

TEST_F(SlideshowOverlayTest, DwellTimeIsTruncatedMillisecondsAndAtLeastHalfASecond) {
    const QString path = png("a.png", Qt::red);
    // Seconds are multiplied by 1000 and truncated, so 0.7999 gives 799. Anything under 500 ms,
    // negative values included, is raised to 500. For 1e12 the product is 1e15, beyond int, so it
    // has to be limited to INT_MAX before the conversion, which would otherwise be undefined.
    const struct {
        double seconds;
        int ms;
    } rows[] = {{6, 6000}, {0.75, 750}, {0.7999, 799}, {0.2, 500}, {0, 500}, {-4, 500}, {1e12, INT_MAX}};
    for (const auto& row : rows) {
        ASSERT_TRUE(overlay->start(images({path}, row.seconds)));
        EXPECT_EQ(timer()->interval(), row.ms) << row.seconds;
    }
}

TEST_F(SlideshowOverlayTest, StopClearsEverythingAndAlwaysSignals) {
    QSignalSpy finished(overlay, &SlideshowOverlay::slideshowFinished);
    overlay->stop();  // idle: still one signal
    EXPECT_EQ(finished.count(), 1);

    ASSERT_TRUE(overlay->start(images({png("a.png", Qt::red)})));
    overlay->set_blackout(true);
    overlay->stop();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_FALSE(overlay->is_running());
    EXPECT_TRUE(overlay->isHidden());
    // The picture is dropped as well, so the next run cannot briefly show the old one.
    EXPECT_TRUE(label()->pixmap().isNull());
    EXPECT_EQ(stack()->currentWidget(), label());
    EXPECT_FALSE(timer()->isActive());
    // stop cleared the blackout, so the next show is visible at once.
    ASSERT_TRUE(overlay->start(images({png("b.png", Qt::blue)})));
    EXPECT_TRUE(overlay->isVisible());
}

TEST_F(SlideshowOverlayTest, BlackoutHidesARunAndLeavingItShowsTheCurrentImage) {
    // Blackout is set before anything runs. The start still succeeds and its timer runs; only the
    // showing is held back.
    overlay->set_blackout(true);
    ASSERT_TRUE(overlay->start(images({png("a.png", Qt::red), png("b.png", Qt::blue)})));
    EXPECT_TRUE(overlay->is_running());
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_TRUE(timer()->isActive());

    tick();  // the slideshow goes on while hidden
    // Both the image and the host size change while the overlay is hidden. Leaving blackout must
    // therefore refit the overlay and draw the second image at 300×150, not bring back the earlier
    // picture.
    host.resize(300, 150);
    overlay->parentResizeEvent();
    overlay->set_blackout(false);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 300, 150));
    EXPECT_EQ(shown_colour(), QColor(Qt::blue));
    EXPECT_EQ(label()->pixmap().size(), QSize(300, 150));

    // After the overlay is shown by hand, blackout is still set. The second set_blackout(true)
    // finds the flag unchanged and does nothing; without that early exit it would hide the overlay
    // again.
    overlay->set_blackout(true);
    overlay->hide();
    overlay->show();  // a repeated blackout changes nothing more
    overlay->set_blackout(true);
    EXPECT_TRUE(overlay->isVisible());
}

TEST_F(SlideshowOverlayTest, ParentResizeRefitsOnlyARunningOverlay) {
    // An idle overlay gets a geometry that no refit would produce, so any unwanted resize shows up
    // at once.
    overlay->setGeometry(1, 2, 3, 4);
    host.resize(260, 120);
    overlay->parentResizeEvent();
    EXPECT_EQ(overlay->geometry(), QRect(1, 2, 3, 4));

    ASSERT_TRUE(overlay->start(images({png("a.png", Qt::red)})));
    host.resize(320, 240);
    overlay->parentResizeEvent();
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 320, 240));
    EXPECT_EQ(label()->pixmap().size(), QSize(320, 240));
}

TEST_F(SlideshowOverlayTest, ProbeAnswersFromThePlayerAndSchedulesItsDeletion) {
    // The probe gets its own parent, so the searches below find only the objects that the probe
    // created.
    QWidget parent;
    const auto [supported, message] = tarvo::ui::probe_video_playback_support(&parent);
    QMediaPlayer reference;
    // Whether a backend exists depends on the machine. A second player gives the expected answer,
    // so the test holds in both cases.
    if (reference.isAvailable()) {
        EXPECT_TRUE(supported);
        EXPECT_EQ(message, QStringLiteral("已检测到系统视频播放能力，可循环播放本地 MP4。"));
    } else {
        EXPECT_FALSE(supported);
        EXPECT_EQ(message, QStringLiteral("Qt Multimedia 已加载，但当前系统未报告可用的视频播放后端。"));
    }
    // Deleted later by the event loop, never at once.
    EXPECT_TRUE(parent.findChild<QMediaPlayer*>());
    EXPECT_TRUE(parent.findChild<QAudioOutput*>());
    // This delivers the pending deletions without running an event loop, after which both helper
    // objects must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(parent.findChild<QMediaPlayer*>());
    EXPECT_FALSE(parent.findChild<QAudioOutput*>());
}

TEST_F(SlideshowOverlayTest, WithoutMultimediaNothingOfVideoStarts) {
    const QString mp4 = file("show.mp4");
    const QString empty;
    tarvo::ui::set_video_unavailable_for_tests(&empty);
    EXPECT_EQ(tarvo::ui::probe_video_playback_support(),
              std::make_pair(false, QStringLiteral("未检测到视频播放组件：Qt Multimedia 组件未加载")));
    const QString failure = QStringLiteral("libQt6MultimediaWidgets.so.6: cannot open");
    // The text passed in becomes the reason and is appended to the fixed beginning of the message.
    tarvo::ui::set_video_unavailable_for_tests(&failure);
    EXPECT_EQ(tarvo::ui::probe_video_playback_support().second, QStringLiteral("未检测到视频播放组件：") + failure);

    // A new overlay is needed because the fixture's one was built while video still counted as
    // available, and the kind of the second page is settled in the constructor.
    SlideshowOverlay plain(&host);
    EXPECT_FALSE(qobject_cast<QVideoWidget*>(qobject_cast<QStackedLayout*>(plain.layout())->widget(1)));
    EXPECT_FALSE(plain.start(video(mp4)));
    EXPECT_FALSE(plain.is_running());
    EXPECT_FALSE(plain.findChild<QMediaPlayer*>());
}

TEST_F(SlideshowOverlayTest, VideoPathsThatAreRefused) {
    QDir(dir.path()).mkdir("folder.mp4");
    // In order: no path, only blanks, an existing file with another extension, a folder with the
    // right extension, and a missing file. The folder shows that the extension and mere existence
    // are not enough.
    const QString refused[] = {QString(), "   ", file("show.mov"), dir.filePath("folder.mp4"),
                               dir.filePath("missing.mp4")};
    for (const QString& path : refused) {
        EXPECT_FALSE(overlay->start(video(path))) << path.toStdString();
        EXPECT_FALSE(overlay->is_running());
        EXPECT_TRUE(overlay->isHidden());
    }
    EXPECT_FALSE(overlay->findChild<QMediaPlayer*>());  // refused before any player exists
}

TEST_F(SlideshowOverlayTest, VideoRunVolumeBlackoutAndMediaError) {
    if (!tarvo::ui::probe_video_playback_support().first) GTEST_SKIP() << "no video playback backend here";
    tarvo::testing::LogCapture log;
    QSignalSpy finished(overlay, &SlideshowOverlay::slideshowFinished);
    // Capitals and blanks around the path are accepted; the file is not real
    // media, so playback errors are raised only by the player.
    const QString mp4 = file("SHOW.MP4");
    // The level is the percentage divided by 100 and held within 0 to 1, so 150 gives 1.0 and -5
    // gives 0.0. Only the row with 50 is muted, which shows that muting leaves the level at 0.5.
    const struct {
        int volume;
        float level;
    } volumes[] = {{0, 0.0f}, {50, 0.5f}, {100, 1.0f}, {150, 1.0f}, {-5, 0.0f}};
    for (const auto& row : volumes) {
        SlideshowConfig c = video("  " + mp4 + " ");
        // The field is assigned after video() has run, so 150 and -5 reach start() as they are and
        // it has to limit them itself.
        c.video_volume = row.volume;
        c.video_muted = row.volume == 50;
        ASSERT_TRUE(overlay->start(c));
        auto* output = overlay->findChild<QAudioOutput*>();
        ASSERT_TRUE(output);
        EXPECT_FLOAT_EQ(output->volume(), row.level) << row.volume;
        EXPECT_EQ(output->isMuted(), row.volume == 50);
    }
    EXPECT_TRUE(overlay->is_running());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), host.rect());
    EXPECT_EQ(stack()->currentIndex(), 1);
    auto* player = overlay->findChild<QMediaPlayer*>();
    ASSERT_TRUE(player);
    EXPECT_EQ(overlay->findChildren<QMediaPlayer*>().size(), 1);  // reused by every start
    // The configured path had blanks on both sides; the source must be the trimmed one, with its
    // capitals kept.
    EXPECT_EQ(player->source(), QUrl::fromLocalFile(mp4));
    EXPECT_EQ(player->loops(), QMediaPlayer::Infinite);

    // For a video, hiding also pauses the player, and leaving blackout resumes it, so no sound
    // runs on behind a hidden overlay.
    overlay->set_blackout(true);
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_TRUE(overlay->is_running());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
    overlay->set_blackout(false);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    // Blackout goes on again here so that its survival through the coming error can be checked.
    overlay->set_blackout(true);

    // An error with no content is ignored; any other one ends the video once.
    emit player->errorOccurred(QMediaPlayer::NoError, QString());
    EXPECT_TRUE(overlay->is_running());
    // The text alone makes this an error, although the code says NoError. Ending the video returns
    // to the label page, clears the source and emits finished once.
    emit player->errorOccurred(QMediaPlayer::NoError, QStringLiteral("decoder lost"));
    EXPECT_FALSE(overlay->is_running());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(stack()->currentIndex(), 0);
    EXPECT_TRUE(player->source().isEmpty());
    // The player outlives the run and can still report. With nothing running, the report must
    // neither signal a second time nor reach the log.
    emit player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("late"));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("视频循环播放失败: decoder lost")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("late")), 0);

    // The blackout flag survived the error: the next show starts hidden.
    ASSERT_TRUE(overlay->start(video(mp4)));
    EXPECT_TRUE(overlay->isHidden());
    // With no text from the player, the log falls back to the name of the error code.
    emit player->errorOccurred(QMediaPlayer::FormatError, QString());
    EXPECT_EQ(log.count_containing(QStringLiteral("视频循环播放失败: FormatError")), 1);

    // Errors while images run are not the video's.
    ASSERT_TRUE(overlay->start(images({png("a.png", Qt::red)})));
    // The player from the earlier video still exists and stays connected, so the handler has to
    // check that a video is running before it ends anything.
    emit player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("stray"));
    EXPECT_TRUE(overlay->is_running());
    EXPECT_EQ(log.count_containing(QStringLiteral("stray")), 0);
    overlay->stop();
}
