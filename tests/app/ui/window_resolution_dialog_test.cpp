/*
 * Opens the resolution dialog with a list of window ids and a map of starting sizes, then works
 * its row widgets directly and reads the results back. A row ties a preset combo box to a width
 * and a height spin box, so the cases change one side and look at the other. Sizes leave the
 * dialog either through the confirm signal or through the query methods, and the queries keep
 * answering after a cancel. Titles and the custom entry are compared in Chinese, which goes with
 * the fixture's base class.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

#include "app/ui/window_resolution_dialog.h"

using tarvo::ui::WindowResolutionDialog;
using tarvo::ui::WindowSizes;

class WindowResolutionDialogTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(WindowResolutionDialogTest, TilesInAscendingIdOrderAndWindowOneWhenNoneGiven) {
    WindowResolutionDialog empty({}, {});
    // An empty id list falls back to window 1, and a window without a given size gets 800 × 600.
    EXPECT_EQ(empty._configured_ids, std::vector<int>{1});
    EXPECT_EQ(empty.get_resolutions(), (WindowSizes{{1, {800, 600}}}));

    WindowResolutionDialog dialog({3, 1}, {});
    EXPECT_EQ(dialog._configured_ids, (std::vector<int>{1, 3}));
    auto* first = dialog._row_widgets.at(1).preset;
    auto* third = dialog._row_widgets.at(3).preset;
    // The parent of a preset box is the row's tile, which is what the dialog's layout holds.
    // Comparing tile positions shows that the ids 3, 1 are sorted on screen too, not just in the
    // id list.
    EXPECT_LT(dialog.layout()->indexOf(first->parentWidget()), dialog.layout()->indexOf(third->parentWidget()));
    EXPECT_EQ(dialog.windowTitle(), "字幕窗口分辨率");
    EXPECT_EQ(first->count(), 8);
    EXPECT_EQ(first->itemText(4), "1280 × 720  (720p)");
}

TEST_F(WindowResolutionDialogTest, InitialSizesSelectTheirPresetOrCustom) {
    struct Case {
        std::optional<std::pair<int, int>> size;
        int shown_w, shown_h;
        QString preset;
    };
    // The last two rows end as custom for different reasons: 1366 × 768 is kept but matches no
    // preset, while 10000 × 100 is first clamped to 7680 × 240.
    for (const Case& c : {Case{std::nullopt, 800, 600, "800 × 600"},
                          Case{std::pair{1920, 1080}, 1920, 1080, "1920 × 1080 (1080p)"},
                          Case{std::pair{1366, 768}, 1366, 768, "自定义"},
                          Case{std::pair{10000, 100}, 7680, 240, "自定义"}}) {
        WindowSizes sizes;
        // Without a size the map stays empty, which tests the default instead of a stored value.
        if (c.size) sizes[1] = *c.size;
        WindowResolutionDialog dialog({1}, sizes);
        const auto& row = dialog._row_widgets.at(1);
        EXPECT_EQ(row.w_spin->value(), c.shown_w);
        EXPECT_EQ(row.h_spin->value(), c.shown_h);
        EXPECT_EQ(row.preset->currentText(), c.preset);
        EXPECT_EQ(dialog.get_resolutions().at(1), std::make_pair(c.shown_w, c.shown_h));
    }
}

TEST_F(WindowResolutionDialogTest, PresetAndSpinBoxesFollowEachOther) {
    WindowResolutionDialog dialog({1}, {{1, {1366, 768}}});
    const auto& row = dialog._row_widgets.at(1);
    // Starting at 1366 × 768, setting one spin box before the other passes through a mixed size
    // such as 2560 × 768. The combo box must still stand at 6 afterwards and not drop to custom on
    // the way.
    row.preset->setCurrentIndex(6);
    EXPECT_EQ(row.w_spin->value(), 2560);
    EXPECT_EQ(row.h_spin->value(), 1440);
    EXPECT_EQ(row.preset->currentIndex(), 6);
    row.preset->setCurrentIndex(0);  // custom keeps the values
    EXPECT_EQ(row.w_spin->value(), 2560);

    row.h_spin->setValue(768);
    row.w_spin->setValue(1024);
    EXPECT_EQ(row.preset->currentText(), "1024 × 768");
    // 1024 × 770 fits no preset, so the box returns to index 0, and that switch must leave the
    // width alone.
    row.h_spin->setValue(770);
    EXPECT_EQ(row.preset->currentIndex(), 0);
    EXPECT_EQ(row.w_spin->value(), 1024);
}

TEST_F(WindowResolutionDialogTest, OkEmitsSizesAndSettingsCarryTheFontFlag) {
    // The ids come unsorted and only window 2 has a font flag; window 1 has no entry and counts as
    // false.
    WindowResolutionDialog dialog({2, 1}, {{1, {1280, 720}}, {2, {512, 320}}}, std::map<int, bool>{{2, true}});
    EXPECT_FALSE(dialog._row_widgets.at(1).auto_scale_checkbox->isChecked());
    EXPECT_TRUE(dialog._row_widgets.at(2).auto_scale_checkbox->isChecked());
    QSignalSpy spy(&dialog, &WindowResolutionDialog::resolutionConfirmed);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);  // OK is the default button
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<WindowSizes>(), (WindowSizes{{1, {1280, 720}}, {2, {512, 320}}}));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    using S = WindowResolutionDialog::WindowSettings;
    EXPECT_EQ(dialog.get_window_settings(), (std::map<int, S>{{1, S{{1280, 720}, false}}, {2, S{{512, 320}, true}}}));
}

TEST_F(WindowResolutionDialogTest, CancelEmitsNothingButQueriesStillAnswer) {
    WindowResolutionDialog dialog({1}, {{1, {1920, 1080}}});
    QSignalSpy spy(&dialog, &WindowResolutionDialog::resolutionConfirmed);
    dialog.reject();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(dialog.get_resolutions().at(1), std::make_pair(1920, 1080));
}

TEST_F(WindowResolutionDialogTest, TitleBecomesTheHeadlineWhenShown) {
    WindowResolutionDialog dialog({1}, {});
    dialog.show();
    auto* headline = dialog.findChild<QLabel*>("dialogHeadline");
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text(), "字幕窗口分辨率");
}
