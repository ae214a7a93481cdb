/*
 * Drives the pre-show media dialog through its widgets and checks what it displays, what it
 * refuses and what it writes to the shared slideshow configuration. The fixture resets that
 * configuration before and after each test and replaces the file picker and the warning box with
 * recorders, so no native window blocks a run. A typical test opens a dialog, changes slots or
 * video controls, confirms, then reads the configuration back or opens a second dialog to see the
 * stored choice return. Texts are compared in Chinese, and the tests that need real playback skip
 * when the probe reports none.
 */
#include "app/ui/image_slideshow_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/comm/slideshow_config.h"
#include "app/ui/slideshow_overlay.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"
#include "support/test_files.h"

using tarvo::comm::get_slideshow_config;
using tarvo::comm::SlideshowConfig;
using tarvo::ui::ImageSlideshowDialog;

namespace {

// One recorded call of the warning service; tests read the entries in the order the dialog raised
// them.
struct Warning {
    QString title;
    QString text;
};

class SlideshowDialogTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Reset here as well as in TearDown, because a dialog loads the configuration when it is
        // created and would otherwise show what an earlier test in the process left behind.
        tarvo::comm::reset_slideshow_config();
    }
    void TearDown() override {
        // Lifts the override that the test without video installs. Doing it here covers a test
        // that stops early at an ASSERT, so later tests probe playback for real.
        tarvo::ui::set_video_unavailable_for_tests(nullptr);
        tarvo::comm::reset_slideshow_config();
        ChineseInterfaceTest::TearDown();
    }

    // A dialog whose pickers answer `next_file` and whose warnings are recorded.
    std::unique_ptr<ImageSlideshowDialog> open(QWidget* parent = nullptr) {
        tarvo::ui::SlideshowDialogServices services;
        // The lambda reads next_file when it is called, so a test can change the answer after
        // opening the dialog. An empty next_file stands for a cancelled picker. Both lambdas
        // capture the fixture, so a dialog must not outlive the test body.
        services.choose_file = [this](QWidget*, const QString& caption, const QString& filter) {
            captions << caption + QStringLiteral(" | ") + filter;
            return next_file;
        };
        services.show_warning = [this](QWidget* parent_widget, const QString& title, const QString& text) {
            // The warning has to be parented to the dialog itself, not to the window behind it.
            EXPECT_TRUE(qobject_cast<ImageSlideshowDialog*>(parent_widget));
            warnings.push_back({title, text});
        };
        return std::make_unique<ImageSlideshowDialog>(parent, services);
    }

    QString png(const QString& name) {
        QImage image(20, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // The content is no real media. That is enough where existence and extension decide, as they
    // do for the video path.
    QString file(const QString& name) {
        const QString path = dir.filePath(name);
        tarvo::testing::write_test_file(path, "bytes");
        return path;
    }
    // Builds the expected style sheet with the theme's own functions, so the result depends on the
    // theme at the moment of the call. Compare right after a theme switch instead of storing the
    // string.
    static QString badge(const char* fill, const char* text) {
        return tarvo::ui::filled_qss(tarvo::ui::_badge_qss(QString::fromLatin1(fill), QString::fromLatin1(text)));
    }
    static bool video_supported() { return tarvo::ui::probe_video_playback_support().first; }

    QTemporaryDir dir;
    QString next_file;
    QStringList captions;
    std::vector<Warning> warnings;
};

}  // namespace

TEST_F(SlideshowDialogTest, OpensOnTheDefaultsWithItsWidgetTree) {
    auto dialog = open();
    EXPECT_EQ(dialog->objectName(), "ImageSlideshowDialog");
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("预演媒体配置"));
    EXPECT_EQ(dialog->minimumWidth(), 730);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_FALSE(dialog->windowIcon().isNull());  // the application's own icon file

    EXPECT_EQ(dialog->_active_mode, "image");
    EXPECT_EQ(dialog->_mode_stack->currentIndex(), 0);
    // With a freshly reset configuration the dialog starts at 6 seconds and full volume; the
    // clear-all test expects the same values again.
    EXPECT_EQ(dialog->_interval_spin->value(), 6);
    EXPECT_EQ(dialog->_interval_spin->suffix(), QStringLiteral(" 秒"));
    EXPECT_EQ(dialog->_video_volume_slider->value(), 100);
    EXPECT_EQ(dialog->_video_volume_value_label->text(), "100%");
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("图片模式已启用，等待选择图片"));
    EXPECT_EQ(dialog->_selection_badge->text(), QStringLiteral("待添加图片"));
    EXPECT_EQ(dialog->_selection_badge->styleSheet(), badge("warning_soft", "warning"));
    EXPECT_FALSE(dialog->_clear_btn->isEnabled());
    EXPECT_TRUE(dialog->_confirm_btn->isEnabled());
    EXPECT_TRUE(dialog->_confirm_btn->isDefault());
    EXPECT_EQ(dialog->_confirm_btn->objectName(), "ok_button");
    EXPECT_EQ(dialog->_confirm_btn->property("variant").toString(), "primary");
    EXPECT_EQ(dialog->_cancel_btn->property("variant").toString(), "secondary");
    EXPECT_EQ(dialog->_clear_btn->property("variant").toString(), "ghost");
    EXPECT_EQ(dialog->_video_clear_button->property("variant").toString(), "ghost");
    EXPECT_EQ(dialog->_video_path_label->text(), QStringLiteral("未选择视频文件"));

    ASSERT_EQ(dialog->_slots.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dialog->_slots[i]->index, i);
        EXPECT_EQ(dialog->_slots[i]->parentWidget(), dialog->_slot_board);
        // The slot's direct parent is the board, so _find_dialog() has to look further up than one
        // level.
        EXPECT_EQ(dialog->_slots[i]->_find_dialog(), dialog.get());
    }
    // The probe is asked again and both outcomes are accepted, so this test passes on machines
    // with and without video playback.
    const auto [supported, message] = tarvo::ui::probe_video_playback_support();
    EXPECT_EQ(dialog->_support_hint_label->text(), message);
    EXPECT_EQ(dialog->_video_support_badge->text(), supported ? QStringLiteral("系统支持可用") : QStringLiteral("系统支持不可用"));
    EXPECT_EQ(dialog->_video_support_badge->styleSheet(),
              supported ? badge("success_soft", "success") : badge("warning_soft", "warning"));
    EXPECT_EQ(dialog->_mode_switch->isEnabled(), supported);

    // The dialog's own headline wins over the title strip's text once shown.
    dialog->show();
    QLabel* headline = dialog->findChild<QLabel*>("slideshowDialogTitle");
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->text(), dialog->windowTitle());
    dialog->hide();
}

TEST_F(SlideshowDialogTest, WindowIconComesFromTheParentFirst) {
    QWidget parent;
    QPixmap pixel(16, 16);
    pixel.fill(Qt::green);
    parent.setWindowIcon(QIcon(pixel));
    // Created after the parent, so it is destroyed first. In the other order the parent would
    // delete its child and the unique_ptr would delete it a second time.
    auto dialog = open(&parent);
    EXPECT_EQ(dialog->windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
}

TEST_F(SlideshowDialogTest, StatusLineAndBadgeFollowTheImages) {
    auto dialog = open();
    // 8 differs from the default of 6, so the expected texts prove that the status line reads the
    // spin box.
    dialog->_interval_spin->setValue(8);
    // The badge has three looks: warning with no image, accent for one to four, success once all
    // five slots are filled. The label changes only between none and some.
    const struct {
        int images;
        const char* status;
        const char* badge_text;
        const char* fill;
        const char* text;
    } rows[] = {
        {0, "图片模式已启用，等待选择图片", "待添加图片", "warning_soft", "warning"},
        {1, "图片模式 · 已添加 1/5 张 · 8 秒/张", "图片轮播", "accent_soft", "accent_text"},
        {3, "图片模式 · 已添加 3/5 张 · 8 秒/张", "图片轮播", "accent_soft", "accent_text"},
        {4, "图片模式 · 已添加 4/5 张 · 8 秒/张", "图片轮播", "accent_soft", "accent_text"},
        {5, "图片模式 · 已添加 5/5 张 · 8 秒/张", "图片轮播", "success_soft", "success"},
    };
    const QString image = png("a.png");
    for (const auto& row : rows) {
        // Sets all five slots on each row, with an empty path clearing a slot: for the row with 3,
        // slots 0 to 2 are filled and 3 and 4 emptied. The same file in several slots counts once
        // per slot. No refresh is called here; the status has to follow the slots by itself.
        for (int i = 0; i < 5; ++i) dialog->_slots[i]->set_image(i < row.images ? image : QString());
        EXPECT_EQ(dialog->_status_label->text(), QString::fromUtf8(row.status));
        EXPECT_EQ(dialog->_selection_badge->text(), QString::fromUtf8(row.badge_text));
        EXPECT_EQ(dialog->_selection_badge->styleSheet(), badge(row.fill, row.text)) << row.images;
        EXPECT_EQ(dialog->_clear_btn->isEnabled(), row.images > 0);
    }
    // The badge keeps following a theme switch without another refresh.
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(dialog->_selection_badge->styleSheet(), badge("success_soft", "success"));
    // Looks for the dark colour itself, since the comparison above would also hold if both sides
    // still used the light palette.
    EXPECT_TRUE(dialog->_selection_badge->styleSheet().contains(tarvo::ui::DARK_PALETTE.value("success")));
    // The theme applies to the whole application, so it is put back before other tests compare
    // colours.
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    tarvo::ui::reset_theme_for_tests();
}

TEST_F(SlideshowDialogTest, ImageConfirmationValidatesThenWritesAndSignalsBeforeClosing) {
    auto dialog = open();
    // Attached before the first attempt, so that the refused confirmations are counted too.
    QSignalSpy confirmed(dialog.get(), &ImageSlideshowDialog::configConfirmed);

    // Nothing chosen: refused.
    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].title, QStringLiteral("提示"));
    EXPECT_EQ(warnings[0].text, QStringLiteral("图片模式已启用，但尚未添加任何图片。"));

    // Images in slots 1 and 3; the one in slot 1 then disappears.
    const QString gone = png("gone.png");
    const QString kept = png("kept.png");
    dialog->_slots[1]->set_image(gone);
    dialog->_slots[3]->set_image(kept);
    // Deleted only after the slot has taken it, because set_image() keeps no path that is missing
    // at that moment. This is the case that makes a second existence check on confirmation
    // necessary.
    QFile::remove(gone);
    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].title, QStringLiteral("文件不存在"));
    EXPECT_EQ(warnings[1].text, QStringLiteral("以下图片文件不存在，请检查：\n") + gone);
    EXPECT_EQ(confirmed.count(), 0);
    // One missing file blocks the whole confirmation: the valid image in slot 3 is not written
    // either.
    EXPECT_EQ(get_slideshow_config(), SlideshowConfig{});
    // A new QDialog also reports Rejected, so this shows that the dialog was not accepted, not
    // that it was closed.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);

    // Written left to right without gaps; the handlers run while the dialog is still open.
    const QString first = png("first.png");
    dialog->_slots[1]->set_image(first);
    dialog->_interval_spin->setValue(8);
    // Shown so that isVisible() inside the handler can tell a signal sent before closing from one
    // sent after it.
    dialog->show();
    bool seen_open = false;
    QObject::connect(dialog.get(), &ImageSlideshowDialog::configConfirmed, [&](bool configured) {
        EXPECT_TRUE(configured);
        // Slots 1 and 3 are filled, so the list is first, kept, with the empty slots 0, 2 and 4
        // skipped. A handler may already rely on the stored configuration.
        EXPECT_EQ(get_slideshow_config().image_paths, (QStringList{first, kept}));
        seen_open = dialog->isVisible();
    });
    dialog->_confirm_btn->click();
    EXPECT_TRUE(seen_open);
    ASSERT_EQ(confirmed.count(), 1);
    EXPECT_TRUE(confirmed.at(0).at(0).toBool());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    const SlideshowConfig& config = get_slideshow_config();
    EXPECT_EQ(config.normalized_mode(), "image");
    EXPECT_EQ(config.interval_seconds, 8.0);
    EXPECT_TRUE(config.video_path.isEmpty());

    // The next opening shows the stored choice again.
    auto again = open();
    // The stored list has no gaps, so the images chosen in slots 1 and 3 come back in slots 0 and
    // 1.
    EXPECT_EQ(again->_slots[0]->image_path(), first);
    EXPECT_EQ(again->_slots[1]->image_path(), kept);
    EXPECT_FALSE(again->_slots[2]->has_image());
    EXPECT_EQ(again->_interval_spin->value(), 8);
}

TEST_F(SlideshowDialogTest, LoadingKeepsPositionsOfMissingImagesEmpty) {
    const QString a = png("a.png");
    const QString c = png("c.png");
    get_slideshow_config().set_images({a, dir.filePath("missing.png"), c});
    // A fraction is cut off, not rounded: 8.9 seconds is shown as 8, since the spin box holds
    // whole seconds.
    get_slideshow_config().interval_seconds = 8.9;
    auto dialog = open();
    EXPECT_EQ(dialog->_slots[0]->image_path(), a);
    // The missing file leaves its own slot empty and c stays in slot 2. Moving c up would change
    // positions merely by opening the dialog.
    EXPECT_FALSE(dialog->_slots[1]->has_image());
    EXPECT_EQ(dialog->_slots[2]->image_path(), c);
    EXPECT_EQ(dialog->_interval_spin->value(), 8);
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("图片模式 · 已添加 2/5 张 · 8 秒/张"));
    // Updates must be live again after loading; a guard left set would make the mode switch do
    // nothing.
    EXPECT_FALSE(dialog->_suppress_mode_updates);
    dialog->_on_confirm();
    // Confirming closes the gap that loading kept: a, missing, c becomes a, c.
    EXPECT_EQ(get_slideshow_config().image_paths, (QStringList{a, c}));
}

TEST_F(SlideshowDialogTest, ClearAllResetsTheControlsButNotTheConfiguration) {
    const QString a = png("a.png");
    get_slideshow_config().set_images({a});
    get_slideshow_config().interval_seconds = 12;
    // A copy on purpose. A reference would change along with the configuration, and the
    // comparisons below would pass whatever the dialog did.
    const SlideshowConfig stored = get_slideshow_config();
    auto dialog = open();
    // Volume and mute are moved off their defaults to show that clearing reaches the video
    // controls even while image mode is active.
    dialog->_video_volume_slider->setValue(30);
    dialog->_video_mute_checkbox->setChecked(true);
    EXPECT_TRUE(dialog->_clear_btn->isEnabled());
    dialog->_clear_btn->click();
    EXPECT_FALSE(dialog->_slots[0]->has_image());
    // Back to the default of 6, not to the stored 12.
    EXPECT_EQ(dialog->_interval_spin->value(), 6);
    EXPECT_EQ(dialog->_video_volume_slider->value(), 100);
    EXPECT_FALSE(dialog->_video_mute_checkbox->isChecked());
    EXPECT_FALSE(dialog->_clear_btn->isEnabled());
    EXPECT_FALSE(dialog->_suppress_mode_updates);
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("图片模式已启用，等待选择图片"));
    EXPECT_EQ(get_slideshow_config(), stored);

    // Confirming an empty dialog is refused; cancelling writes nothing.
    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QStringLiteral("图片模式已启用，但尚未添加任何图片。"));
    dialog->_cancel_btn->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // Cancelling after a clear keeps the stored image and the 12 seconds, so clearing takes effect
    // only through a later accepted confirmation.
    EXPECT_EQ(get_slideshow_config(), stored);

    // One image brings the clear button back.
    dialog->_slots[4]->set_image(a);
    EXPECT_TRUE(dialog->_clear_btn->isEnabled());
}

TEST_F(SlideshowDialogTest, WithoutVideoPlaybackAStoredVideoOpensInImageMode) {
    const QString unloaded = QStringLiteral("no multimedia");
    // Has to be set before the dialog opens, because the support badge, the switch and the
    // starting mode are checked as the opening left them.
    tarvo::ui::set_video_unavailable_for_tests(&unloaded);
    const QString mp4 = file("show.mp4");
    get_slideshow_config().set_video(mp4, 40);
    auto dialog = open();
    EXPECT_FALSE(dialog->_video_supported);
    EXPECT_EQ(dialog->_active_mode, "image");
    // The mode falls back, but the stored path is still loaded, so the earlier choice is not lost
    // from the dialog.
    EXPECT_EQ(dialog->_video_path, mp4);
    EXPECT_FALSE(dialog->_mode_switch->isChecked());
    EXPECT_FALSE(dialog->_mode_switch->isEnabled());
    EXPECT_EQ(dialog->_mode_stack->currentIndex(), 0);
    EXPECT_EQ(dialog->_video_support_badge->text(), QStringLiteral("系统支持不可用"));
    EXPECT_EQ(dialog->_support_hint_label->text(), QStringLiteral("未检测到视频播放组件：no multimedia"));
    EXPECT_TRUE(dialog->_video_clear_button->isEnabled());  // follows the path, whatever the mode
    EXPECT_FALSE(dialog->_video_pick_button->isEnabled());

    // A request for video ends in image mode with the switch put back silently.
    QSignalSpy toggled(dialog->_mode_switch, &tarvo::ui::PillToggle::toggled);
    // The handler is called directly because the disabled switch cannot be clicked.
    dialog->_on_mode_switch_toggled(true);
    EXPECT_EQ(dialog->_active_mode, "image");
    EXPECT_FALSE(dialog->_mode_switch->isChecked());
    EXPECT_EQ(toggled.count(), 0);

    // Confirming validates image mode.
    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QStringLiteral("图片模式已启用，但尚未添加任何图片。"));
    // The playback check guards the write even if video mode were active.
    dialog->_active_mode = QStringLiteral("video");
    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 2u);
    // The chosen file exists and is an MP4, so playback support is the reason left to refuse it.
    EXPECT_EQ(warnings[1].text, QStringLiteral("当前系统未检测到可用的视频播放能力，无法启用视频模式。"));
    EXPECT_EQ(get_slideshow_config().video_volume, 40);
}

TEST_F(SlideshowDialogTest, ModeNamesAndControlsOfEachMode) {
    if (!video_supported()) GTEST_SKIP() << "video playback unavailable here";
    auto dialog = open();
    // Names match exactly: VIDEO in capitals, an empty name and an unknown one all end in image
    // mode.
    for (const char* mode : {"VIDEO", "", "film", "image"}) {
        dialog->_set_active_mode(QString::fromLatin1(mode));
        EXPECT_EQ(dialog->_active_mode, "image") << mode;
    }
    const struct {
        bool video;
        int page;
    } rows[] = {{true, 1}, {false, 0}};
    // Video comes first, so the second row really leaves video mode instead of confirming the
    // starting state.
    for (const auto& row : rows) {
        // Through the switch, as the operator does it.
        emit dialog->_mode_switch->toggled(row.video);
        EXPECT_EQ(dialog->_active_mode, row.video ? "video" : "image");
        EXPECT_EQ(dialog->_mode_stack->currentIndex(), row.page);
        EXPECT_EQ(dialog->_mode_switch->isChecked(), row.video);
        EXPECT_EQ(dialog->_video_pick_button->isEnabled(), row.video);
        EXPECT_EQ(dialog->_video_volume_slider->isEnabled(), row.video);
        EXPECT_EQ(dialog->_video_mute_checkbox->isEnabled(), row.video);
        EXPECT_EQ(dialog->_slot_board->isEnabled(), !row.video);
        EXPECT_EQ(dialog->_interval_spin->isEnabled(), !row.video);
        // The switch stays usable in both modes, otherwise the operator could not go back.
        EXPECT_TRUE(dialog->_mode_switch->isEnabled());
    }
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("图片模式已启用，等待选择图片"));

    // A toggle while updates are suppressed changes nothing.
    dialog->_suppress_mode_updates = true;
    dialog->_on_mode_switch_toggled(true);
    EXPECT_EQ(dialog->_active_mode, "image");
    dialog->_suppress_mode_updates = false;
}

TEST_F(SlideshowDialogTest, VideoControlsStatusAndConfirmation) {
    if (!video_supported()) GTEST_SKIP() << "video playback unavailable here";
    // A value other than the default, needed at the end to show that confirming a video leaves the
    // interval as it was.
    get_slideshow_config().interval_seconds = 8.0;
    auto dialog = open();
    dialog->_set_active_mode(QStringLiteral("video"));
    dialog->_refresh_status();
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("视频模式已启用，等待选择 MP4"));
    EXPECT_EQ(dialog->_selection_badge->text(), QStringLiteral("待选择 MP4"));
    EXPECT_EQ(dialog->_selection_badge->styleSheet(), badge("warning_soft", "warning"));
    EXPECT_FALSE(dialog->_video_clear_button->isEnabled());

    dialog->_on_confirm();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, QStringLiteral("视频模式已启用，但尚未选择 MP4 文件。"));

    // Choosing a file: cancelling keeps the earlier choice.
    const QString mp4 = file("Intro.MP4");
    next_file = mp4;
    dialog->_video_pick_button->click();
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0], QStringLiteral("选择 MP4 视频 | MP4 视频 (*.mp4)"));
    // An empty answer is a cancelled picker; the path, its label and both clear buttons must stay
    // as they were.
    next_file.clear();
    dialog->_pick_video_file();
    EXPECT_EQ(dialog->_video_path, mp4);
    EXPECT_EQ(dialog->_video_path_label->text(), QStringLiteral("已选择: Intro.MP4\n") + mp4);
    EXPECT_TRUE(dialog->_video_clear_button->isEnabled());
    EXPECT_TRUE(dialog->_clear_btn->isEnabled());

    dialog->_video_volume_slider->setValue(40);
    EXPECT_EQ(dialog->_video_volume_value_label->text(), "40%");
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("视频模式 · 已选择 1 个 MP4 · 音量 40%"));
    EXPECT_EQ(dialog->_selection_badge->text(), QStringLiteral("视频循环"));
    EXPECT_EQ(dialog->_selection_badge->styleSheet(), badge("success_soft", "success"));
    // Muting replaces the volume in the status text, while the slider keeps its own value and
    // label.
    dialog->_video_mute_checkbox->setChecked(true);
    EXPECT_EQ(dialog->_status_label->text(), QStringLiteral("视频模式 · 已选择 1 个 MP4 · 静音"));
    dialog->_video_volume_slider->setValue(0);
    EXPECT_EQ(dialog->_video_volume_value_label->text(), "0%");

    // Refusals, in the order they are checked.
    QDir(dir.path()).mkdir("folder.mp4");
    // The first two rows fail as files. The other three are created on disk and so reach the
    // format check: a wrong extension, a bare name without a dot, and a name that is nothing but a
    // leading dot and mp4, which counts as having no extension.
    const struct {
        QString path;
        const char* title;
        QString text;
    } refused[] = {
        {dir.filePath("missing.mp4"), "文件不存在", QStringLiteral("以下视频文件不存在，请检查：\n") + dir.filePath("missing.mp4")},
        {dir.filePath("folder.mp4"), "文件不存在", QStringLiteral("以下视频文件不存在，请检查：\n") + dir.filePath("folder.mp4")},
        {file("show.mov"), "格式不支持", QStringLiteral("当前仅支持单个 MP4 视频文件。")},
        {file("mp4"), "格式不支持", QStringLiteral("当前仅支持单个 MP4 视频文件。")},
        {file(".mp4"), "格式不支持", QStringLiteral("当前仅支持单个 MP4 视频文件。")},
    };
    QSignalSpy confirmed(dialog.get(), &ImageSlideshowDialog::configConfirmed);
    for (const auto& row : refused) {
        warnings.clear();
        // Set directly, bypassing the picker, so that _on_confirm() alone has to catch each path.
        dialog->_video_path = row.path;
        dialog->_on_confirm();
        ASSERT_EQ(warnings.size(), 1u) << row.path.toStdString();
        EXPECT_EQ(warnings[0].title, QString::fromUtf8(row.title));
        EXPECT_EQ(warnings[0].text, row.text);
        EXPECT_EQ(confirmed.count(), 0);
    }
    EXPECT_FALSE(get_slideshow_config().is_configured());

    warnings.clear();
    dialog->_video_path = mp4;
    // Raised from 0 again while mute is still on from above. Both are stored, which shows that
    // muting does not overwrite the volume.
    dialog->_video_volume_slider->setValue(40);
    dialog->_on_confirm();
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(confirmed.count(), 1);
    const SlideshowConfig& config = get_slideshow_config();
    EXPECT_TRUE(config.is_video_mode());
    EXPECT_EQ(config.video_path, mp4);
    EXPECT_EQ(config.video_volume, 40);
    EXPECT_TRUE(config.video_muted);
    EXPECT_EQ(config.interval_seconds, 8.0);  // a video confirmation leaves it alone

    // The next opening starts in video mode with the stored settings.
    auto again = open();
    EXPECT_EQ(again->_active_mode, "video");
    EXPECT_TRUE(again->_mode_switch->isChecked());
    EXPECT_EQ(again->_video_volume_slider->value(), 40);
    EXPECT_TRUE(again->_video_mute_checkbox->isChecked());
    EXPECT_EQ(again->_interval_spin->value(), 8);
    // Removing the file does not leave video mode; the dialog then waits for another file.
    again->_clear_video_file();
    EXPECT_EQ(again->_video_path_label->text(), QStringLiteral("未选择视频文件"));
    EXPECT_FALSE(again->_video_clear_button->isEnabled());
    EXPECT_EQ(again->_active_mode, "video");
}
