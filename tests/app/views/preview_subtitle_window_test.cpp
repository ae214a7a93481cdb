/*
 * Exercises the style preview window against its real labels and placeholder player. Tests push
 * cues, styles or raw Qt events into the window, then read back label text, signal counts and
 * captured log lines. The cue to draw can come from the window's own setter or from the
 * placeholder, and a redraw takes it from whichever was used. Tests that need visible child
 * widgets show the window without putting it on screen. A log capture counts what is logged after
 * its creation, so where it stands in a test matters.
 */
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

#include "support/log_capture.h"

#include "app/views/preview_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

using tarvo::models::Cue;
using tarvo::views::DummyPlayerForPreview;
using tarvo::views::PreviewSubtitleWindow;

namespace {
// The three texts differ so that a test can tell from a label alone whether the name, the source
// line or the English translation was drawn.
tarvo::models::CuePtr cue_with_translation() {
    auto cue = std::make_shared<Cue>(7, QStringLiteral("Anna"), QStringLiteral("Bonjour"));
    cue->set_translation(QStringLiteral("en"), QStringLiteral("Hello"));
    return cue;
}

// isVisible() on a child label is true only when its window is shown too, so the window is really
// shown here, with the attribute keeping it off the display. The attribute has to be set before
// show() to have that effect.
struct OffscreenPreview {
    PreviewSubtitleWindow window;
    OffscreenPreview() {
        window.setAttribute(Qt::WA_DontShowOnScreen, true);
        window.show();
    }
};
}  // namespace

class PreviewSubtitleWindowTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(PreviewSubtitleWindowTest, StartsHiddenWithNamesHiddenAndAPlaceholderPlayer) {
    // Opened before the window because the creation message counted at the end is logged during
    // construction.
    tarvo::testing::LogCapture log;
    PreviewSubtitleWindow window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "样式预览窗口 (隐藏)");
    EXPECT_EQ(window.window_id, 1);
    EXPECT_TRUE(window.is_preview_window);
    EXPECT_FALSE(window.get_character_name_visible());
    EXPECT_TRUE(window.hide_character_name);
    EXPECT_EQ(window.preview_cue, nullptr);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(window.windowFlags() & Qt::Tool);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    ASSERT_NE(window.placeholder(), nullptr);
    EXPECT_EQ(window.player.data(), window.placeholder());
    EXPECT_EQ(window.placeholder()->current_cue(), nullptr);
    EXPECT_FALSE(window.placeholder()->get_second_language_active(1));
    EXPECT_TRUE(window.placeholder()->get_window_active(1));
    EXPECT_EQ(log.count_containing("样式预览字幕窗口已创建"), 1);
}

TEST_F(PreviewSubtitleWindowTest, CueAndCharacterNameVisibility) {
    OffscreenPreview p;
    // Each setter below must announce exactly once, so the expected count rises by one per call.
    QSignalSpy spy(&p.window, &PreviewSubtitleWindow::previewUpdated);
    auto cue = cue_with_translation();
    p.window.set_preview_cue(cue);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(p.window.primary_label->text().contains("Bonjour"));
    EXPECT_FALSE(p.window.primary_label->text().contains("Anna"));

    // No cue is passed again: the setter redraws the cue already held, and the name appears
    // because the hide flag is flipped along with it.
    p.window.set_character_name_visible(true);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(p.window.get_character_name_visible());
    EXPECT_FALSE(p.window.hide_character_name);
    EXPECT_TRUE(p.window.primary_label->text().contains("Anna"));

    // Clearing the cue empties both labels but must leave the separator as it was, so its state is
    // remembered rather than assumed.
    const bool separator_before = p.window.separator->isVisible();
    p.window.set_preview_cue(nullptr);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(p.window.preview_cue, nullptr);
    EXPECT_TRUE(p.window.primary_label->text().isEmpty());
    EXPECT_TRUE(p.window.secondary_label->text().isEmpty());
    EXPECT_EQ(p.window.separator->isVisible(), separator_before);

    // No cue is set by now, yet the change is still logged and announced.
    tarvo::testing::LogCapture log;
    p.window.set_character_name_visible(false);
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(log.count_containing("角色名显示设置: 隐藏"), 1);
}

TEST_F(PreviewSubtitleWindowTest, ThumbnailKeepsTheAspectRatio) {
    OffscreenPreview p;
    p.window.resize(800, 600);
    // The default width of 290 gives a height of 290 × 600 / 800 = 217.5, cut to 217.
    const QPixmap thumb = p.window.get_preview_thumbnail();
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(290, 217));
    EXPECT_EQ(p.window.get_preview_thumbnail({100, 100}).size(), QSize(100, 75));
    EXPECT_EQ(p.window._scale_pixmap_to_thumbnail(QPixmap(800, 600), {100, 100}).size(), QSize(100, 75));
}

TEST_F(PreviewSubtitleWindowTest, CloseOnlyHidesAndInteractionIsIgnored) {
    OffscreenPreview p;
    p.window.resize(640, 360);
    // Taken before the events so that a move or resize caused by any of them shows up in the
    // comparison.
    const QRect geometry = p.window.geometry();
    for (int key : {Qt::Key_Escape, Qt::Key_F11}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&p.window, &event);
    }
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&p.window, &dbl);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&p.window, &press);
    EXPECT_TRUE(p.window.isVisible());
    EXPECT_FALSE(p.window.isFullScreen());
    EXPECT_EQ(p.window.geometry(), geometry);
    EXPECT_FALSE(p.window.dragging);

    tarvo::testing::LogCapture log;
    // close() returns false when the close event is ignored, which is how the window survives
    // being closed. The second call meets a hidden window and still runs the handler, hence two
    // log lines.
    EXPECT_FALSE(p.window.close());
    EXPECT_FALSE(p.window.isVisible());
    EXPECT_FALSE(p.window.close());
    EXPECT_EQ(log.count_containing("预览窗口隐藏"), 2);
}

TEST_F(PreviewSubtitleWindowTest, StyleWithTwoLanguagesTurnsTheSecondLineOn) {
    OffscreenPreview p;
    QSignalSpy spy(p.window.placeholder(), &DummyPlayerForPreview::secondLanguageStateChanged);
    tarvo::testing::LogCapture log;
    p.window.apply_unified_style(
        {{"selected_languages", {"fr", "en"}}, {"show_secondary_language", true}});
    // An assertion, since the next lines index the first emission and would fail badly on an empty
    // spy.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(spy.at(0).at(1).toBool());
    EXPECT_TRUE(p.window.placeholder()->get_second_language_active(1));
    EXPECT_TRUE(p.window.secondary_label->isVisible());
    EXPECT_EQ(log.count_containing("样式应用完成"), 1);

    // English is second in the selected languages, so its translation lands in the secondary
    // label.
    p.window.set_preview_cue(cue_with_translation());
    EXPECT_TRUE(p.window.secondary_label->text().contains("Hello"));
}

TEST_F(PreviewSubtitleWindowTest, PlaceholderCueIsWhatTheWindowRedisplays) {
    OffscreenPreview p;
    auto cue = cue_with_translation();
    p.window.placeholder()->set_current_cue(cue);
    EXPECT_EQ(p.window.placeholder()->current_cue(), cue);
    // set_preview_cue is not called in this test, so the name can only come from the placeholder's
    // cue, redrawn by this setter.
    p.window.set_hide_character_name(false);
    EXPECT_TRUE(p.window.primary_label->text().contains("Anna"));
    EXPECT_FALSE(p.window.get_character_name_visible());  // no longer mirrors it
    p.window.placeholder()->set_current_cue(nullptr);
    EXPECT_EQ(p.window.placeholder()->current_cue(), nullptr);
}
