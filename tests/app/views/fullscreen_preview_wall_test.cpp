/*
 * Drives the full-screen wall, which renders a scene into a separate preview window and shows the
 * composed picture in a label. Tests feed style, cue, name visibility and scene changes through
 * the wall's methods or its selector, then read its widgets, preview window and cached pixmap
 * directly. A change does not render at once but starts a refresh timer, so a test either checks
 * that the timer is active or runs the event loop until a picture arrives. The last test sets
 * language and theme itself and puts them back after the wall is gone.
 */
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

#include "support/wait_until.h"

#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "app/views/fullscreen_preview_wall.h"
#include "app/views/preview_subtitle_window.h"

using tarvo::core::SubtitleSceneSpec;
using tarvo::models::Cue;
using tarvo::views::FullscreenPreviewWall;
using tarvo::views::StyleSettings;

namespace {
// Counts refreshes by watching the single-shot timer fire.
struct RefreshCounter {
    int count = 0;
    // The lambda captures this and the connection has no receiver object, so the counter must stay
    // in place, uncopied, for as long as the timer can fire.
    explicit RefreshCounter(FullscreenPreviewWall& wall) {
        QObject::connect(wall._refresh_timer, &QTimer::timeout, [this] { ++count; });
    }
};

// Converts the whole pixmap on each call, because QPixmap gives no access to single pixels; fine
// for a few probes, slow in a loop.
QColor pixel(const QPixmap& p, int x, int y) { return p.toImage().pixelColor(x, y); }
}  // namespace

class FullscreenPreviewWallTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(FullscreenPreviewWallTest, StartsOnTheFirstSceneWithoutRunningTheSwitch) {
    FullscreenPreviewWall wall;
    const auto& scenes = FullscreenPreviewWall::SCENES();
    EXPECT_EQ(wall.objectName(), "fullscreenPreviewWall");
    EXPECT_EQ(wall.windowTitle(), "字幕全屏渲染模拟");
    // The wall is closed and shown again later, and these tests put it on the stack, so Qt must
    // not delete it on close.
    EXPECT_FALSE(wall.testAttribute(Qt::WA_DeleteOnClose));
    // Fatal on a mismatch, because the loop uses the selector's row as an index into scenes.
    ASSERT_EQ(wall.sceneSelector->count(), static_cast<int>(scenes.size()));
    for (int i = 0; i < wall.sceneSelector->count(); ++i) {
        EXPECT_EQ(wall.sceneSelector->itemData(i).toString(), scenes[i].key);
        EXPECT_EQ(wall.sceneSelector->itemText(i), scenes[i].display_title());
    }
    EXPECT_EQ(wall.sceneSelector->currentIndex(), 0);
    EXPECT_EQ(wall.get_current_scene_key(), scenes.front().key);
    // Filling the selector changes its current index from -1 to 0; an idle timer shows that this
    // did not count as a scene change.
    EXPECT_FALSE(wall._refresh_timer->isActive());
    EXPECT_EQ(wall.sceneTitleLabel->text(), scenes.front().display_title());
    EXPECT_EQ(wall.sceneMetaLabel->text(), "分辨率: 1920 x 1080");
    EXPECT_EQ(wall.sceneViewportLabel->text(), "等待渲染");
    ASSERT_NE(wall._preview_window, nullptr);
    // The preview window needs a real size and layout to be rendered, but must not appear on the
    // desktop.
    EXPECT_TRUE(wall._preview_window->testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_EQ(wall._preview_window->size(), QSize(1920, 1080));
    EXPECT_FALSE(wall._preview_window->get_character_name_visible());
    EXPECT_TRUE(wall.styleSheet().contains("QFrame#sceneCard"));
}

TEST_F(FullscreenPreviewWallTest, FeedingOperationsForwardAndKeepTheirOwnCopies) {
    FullscreenPreviewWall wall;
    StyleSettings style{{"font", "DejaVu Sans"}, {"size", 40}};
    wall.apply_unified_style(style);
    // Editing the caller's object after the call must not reach the wall, which still holds 40.
    style["size"] = 99;
    EXPECT_EQ(wall._current_style["size"], 40);
    EXPECT_TRUE(wall._refresh_timer->isActive());
    // A missing style is stored as an empty object. Both checks matter, since a JSON null also
    // reports itself as empty.
    wall.apply_unified_style(std::nullopt);
    EXPECT_TRUE(wall._current_style.is_object());
    EXPECT_TRUE(wall._current_style.empty());

    auto cue = std::make_shared<Cue>(3, QStringLiteral("Anna"), QStringLiteral("Bonjour"));
    wall.display_cue(cue);
    // Compares the shared pointers, so the preview must hold this very cue and not an equal copy.
    EXPECT_EQ(wall._preview_window->preview_cue, cue);
    // The argument says hide while the getter says visible, so false here must read back as true.
    wall.set_hide_character_name(false);
    EXPECT_TRUE(wall._preview_window->get_character_name_visible());
    EXPECT_TRUE(wall._preview_window->primary_label->text().contains("Anna"));
    wall.set_hide_character_name(true);
    EXPECT_FALSE(wall._preview_window->get_character_name_visible());
    wall.display_cue(nullptr);
    // Applying a style after the cue was cleared must not bring the old cue back.
    wall.apply_unified_style(StyleSettings::object());
    EXPECT_EQ(wall._preview_window->preview_cue, nullptr);
}

TEST_F(FullscreenPreviewWallTest, SceneSwitchResizesThePreviewAndIgnoresEmptyItems) {
    FullscreenPreviewWall wall;
    const auto& scenes = FullscreenPreviewWall::SCENES();
    ASSERT_GE(scenes.size(), 2u);
    wall.sceneSelector->setCurrentIndex(1);
    EXPECT_EQ(wall.get_current_scene_key(), scenes[1].key);
    EXPECT_EQ(wall.sceneTitleLabel->text(), scenes[1].display_title());
    EXPECT_EQ(wall._preview_window->size(), QSize(scenes[1].width, scenes[1].height));
    EXPECT_TRUE(wall._refresh_timer->isActive());

    // Stopped by hand so that a restart by either ignored index below would show.
    wall._refresh_timer->stop();
    wall.sceneSelector->addItem("empty", QString());
    // The handler is called directly because adding an item leaves the current row at 1. The new
    // row carries an empty key, and -1 is the index Qt uses for no selection; both must leave
    // scene and timer alone.
    wall._on_scene_changed(wall.sceneSelector->count() - 1);
    wall._on_scene_changed(-1);
    EXPECT_EQ(wall.get_current_scene_key(), scenes[1].key);
    EXPECT_FALSE(wall._refresh_timer->isActive());

    wall.sceneSelector->addItem("unknown", QStringLiteral("no_such_scene"));
    wall.sceneSelector->setCurrentIndex(wall.sceneSelector->count() - 1);
    // The unknown key is kept as it is, while the lookup of its scene falls back to the first
    // entry, so the preview returns to that entry's size.
    EXPECT_EQ(wall.get_current_scene_key(), "no_such_scene");
    EXPECT_EQ(wall._get_scene_spec().key, scenes.front().key);
    EXPECT_EQ(wall._preview_window->size(), QSize(scenes.front().width, scenes.front().height));
}

TEST_F(FullscreenPreviewWallTest, BurstOfChangesGivesOneRefreshAndARenderedPicture) {
    FullscreenPreviewWall wall;
    // Lets show() run its normal course, which starts the first refresh, without putting a window
    // on the desktop.
    wall.setAttribute(Qt::WA_DontShowOnScreen, true);
    wall.show();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !wall._current_pixmap.isNull(); }));
    EXPECT_EQ(wall._current_pixmap.size(), QSize(1920, 1080));
    EXPECT_FALSE(wall.sceneViewportLabel->pixmap().isNull());
    // A QLabel holds either text or a pixmap, so setting the picture also removes the waiting
    // text.
    EXPECT_TRUE(wall.sceneViewportLabel->text().isEmpty());

    // Attached after the first picture has arrived, so the timeout that made it is not counted.
    RefreshCounter refreshes(wall);
    auto cue = std::make_shared<Cue>(1, QString(), QStringLiteral("Hi"));
    // No events run between the five calls, so each one only restarts the pending timer and a
    // single timeout is left.
    for (int i = 0; i < 5; ++i) wall.display_cue(cue);
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return refreshes.count >= 1; }));
    // Gives a surplus timeout time to arrive; without this wait the count could be 1 merely
    // because it was read early.
    QTest::qWait(60);
    EXPECT_EQ(refreshes.count, 1);

    // Hidden: a refresh renders nothing.
    wall.close();
    EXPECT_FALSE(wall.isVisible());
    // Cleared by hand so that a render by the hidden wall would leave a visible trace.
    wall._current_pixmap = QPixmap();
    wall._refresh_current_scene();
    EXPECT_TRUE(wall._current_pixmap.isNull());
    wall.show();  // the same dialog comes back and refreshes again
    EXPECT_TRUE(wall._refresh_timer->isActive());
}

TEST_F(FullscreenPreviewWallTest, ARenderThatLosesItsWindowShowsTheFailureText) {
    FullscreenPreviewWall wall;
    wall.setAttribute(Qt::WA_DontShowOnScreen, true);
    wall.show();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !wall._current_pixmap.isNull(); }));
    // The window goes during the render's own event processing.
    QTimer::singleShot(0, &wall, [&wall] { delete wall._preview_window.data(); });
    // Called directly instead of through the timer, so the queued deletion runs inside the
    // render's event processing. The wall must notice the lost window afterwards and drop the
    // earlier picture instead of leaving it on show.
    wall._refresh_current_scene();
    EXPECT_TRUE(wall._current_pixmap.isNull());
    EXPECT_TRUE(wall.sceneViewportLabel->pixmap().isNull());
    EXPECT_EQ(wall.sceneViewportLabel->text(), "渲染失败");
    wall._on_scene_changed(1);  // no window: header only
    EXPECT_EQ(wall.sceneTitleLabel->text(), FullscreenPreviewWall::SCENES()[1].display_title());
}

TEST_F(FullscreenPreviewWallTest, CompositionGeometry) {
    QPixmap raw(1920, 1080);
    raw.fill(Qt::white);
    // 684 x 404 leaves 640 x 360 after a margin of 22 on each side, exactly a third of 1920 x
    // 1080, so scaling adds no rounding to the positions probed below.
    const QPixmap composed = FullscreenPreviewWall::_compose_viewport_pixmap(raw, QSize(684, 404));
    EXPECT_EQ(composed.size(), QSize(684, 404));
    // The 640 x 360 picture sits at (22, 22).
    EXPECT_EQ(pixel(composed, 300, 200), QColor(Qt::white));
    // The picture covers x 22 to 661 and y 22 to 381, so this probe is one pixel inside its top
    // left corner and x 660 is one pixel inside its right edge.
    EXPECT_EQ(pixel(composed, 23, 23), QColor(Qt::white));
    EXPECT_EQ(pixel(composed, 660, 300), QColor(Qt::white));
    // Corners stay the background colour; just outside the picture the
    // bezel is darker than the picture.
    EXPECT_EQ(pixel(composed, 0, 0), QColor("#05070b"));
    EXPECT_EQ(pixel(composed, 683, 0), QColor("#05070b"));
    // x 19 is three pixels left of the picture, so it must show the bezel, neither picture nor
    // background.
    EXPECT_NE(pixel(composed, 19, 200), QColor(Qt::white));
    EXPECT_NE(pixel(composed, 19, 200), QColor("#05070b"));

    // 30 x 30 is smaller than two margins of 22, 685 leaves an odd pixel to share out, and 1200 x
    // 900 has another aspect ratio; the result must still have the requested size.
    for (const QSize& size : {QSize(30, 30), QSize(685, 404), QSize(1200, 900)}) {
        EXPECT_EQ(FullscreenPreviewWall::_compose_viewport_pixmap(raw, size).size(), size);
    }
}

// A live switch to English and the dark theme while the wall is open keeps
// the wall's own rules (card frame, drop-down) on top of the new base sheet
// and paints the simulated screen's caption again in English.
TEST(FullscreenPreviewWallSwitch, KeepsItsSheetAndRepaintsItsCaption) {
    const QString previous = tarvo::i18n::current_language();
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("zh")));
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    {
        FullscreenPreviewWall wall;
        wall.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall));
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !wall.sceneViewportLabel->pixmap().isNull(); }));
        QTest::qWait(120);  // the first show's growth and its refresh settle first
        // Reference picture: the repaint after the switch is recognised by differing from it.
        const QImage chinese = wall.sceneViewportLabel->pixmap().toImage();

        tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("en")));
        tarvo::ui::apply(qApp, QStringLiteral("dark"));
        const QString sheet = wall.styleSheet();
        for (const char* rule : {"QFrame#sceneCard", "QComboBox#sceneSelector::drop-down", "QLabel#sceneTitle"})
            EXPECT_TRUE(sheet.contains(QLatin1String(rule))) << rule;
        // Checks both directions: the dark colours have arrived and the light text colour is gone
        // from the wall's own sheet.
        EXPECT_TRUE(sheet.contains(tarvo::ui::DARK_PALETTE.value("surface")));
        EXPECT_FALSE(sheet.contains(tarvo::ui::LIGHT_PALETTE.value("text")));
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return wall.sceneViewportLabel->pixmap().toImage() != chinese; }));
        // The composition draws the caption in the current language, so composing the cached
        // picture again at the label's size gives the expected English result.
        const QImage english =
            FullscreenPreviewWall::_compose_viewport_pixmap(wall._current_pixmap, wall.sceneViewportLabel->size()).toImage();
        EXPECT_EQ(wall.sceneViewportLabel->pixmap().toImage(), english);
    }
    // Theme, sheet and language belong to the whole application and would carry over into later
    // tests. The inner block has already destroyed the wall, so it does not react to this.
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    tarvo::ui::reset_theme_for_tests();
    qApp->setStyleSheet(QString());
    tarvo::i18n::initialize(qApp, QVariant(previous));
}
