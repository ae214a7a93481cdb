// States an operator must see in a dark theatre, measured on rendered
// pixels: the selected screen row, the full-screen preview's headline and
// the unticked boxes of the multi-select list and of dialogs, each at least 3:1 against
// what surrounds it in both themes. The pictures go to TARVO_SCREENSHOT_DIR
// when it is set (for a look by eye), else to a temporary folder.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

#include "app/ui/contrast.h"
#include "app/ui/multi_select_combo.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/ui/theme.h"
#include "app/views/character_filter_dialog.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/fullscreen_preview_wall.h"
#include "support/chinese_interface.h"

using tarvo::ui::contrast_ratio;
using tarvo::ui::MIN_COMPONENT_CONTRAST;

namespace {

// The theme, the application style sheet and the screen probe outlive a test, so this fixture owns
// putting them back. A test may change them and stop early at a failed ASSERT, because gtest still
// runs TearDown.
class StateContrast : public tarvo::testing::ChineseInterfaceTest {
protected:
    // Applying a theme to qApp writes the application style sheet, so the sheet is cleared after
    // apply(), not before. The base class takes down its own set-up last.
    void TearDown() override {
        tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::LIGHT));
        tarvo::ui::reset_theme_for_tests();
        qApp->setStyleSheet(QString());
        tarvo::ui::ScreenAssignmentDialog::screen_probe = &tarvo::ui::ScreenAssignmentDialog::application_screens;
        ChineseInterfaceTest::TearDown();
    }
    QString picture_dir() {
        const QString dir = qEnvironmentVariableIsSet("TARVO_SCREENSHOT_DIR") ? qEnvironmentVariable("TARVO_SCREENSHOT_DIR")
                                                                              : _temp.path();
        // mkpath() also succeeds when the folder already exists, so it can run again before a
        // later picture.
        QDir().mkpath(dir);
        return dir;
    }
    void save(const QImage& image, const QString& name) {
        // A picture that cannot be written fails the test, but EXPECT lets the measurement after
        // it still run.
        EXPECT_TRUE(image.save(picture_dir() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

private:
    // gtest builds a new fixture object for each test, so this folder is not shared, and its
    // destructor removes it with the pictures in it.
    QTemporaryDir _temp;
};

// Highest contrast of any pixel of `area` against `ground`.
double strongest_against(const QImage& image, const QRect& area, const QColor& ground) {
    // A ratio of 1 means equal colours and is the lowest there is. An area wholly outside the
    // image leaves it at 1, so a check for the 3:1 minimum fails instead of passing unmeasured.
    double best = 1.0;
    const QRect r = area.intersected(image.rect());
    // QRect's bottom() and right() name the last pixel inside, hence <=. QRect(10, 20, 4, 5)
    // covers x 10 to 13 and y 20 to 24, which is 20 pixels.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, contrast_ratio(image.pixelColor(x, y), ground));
    return best;
}

const char* const MODES[] = {tarvo::ui::LIGHT, tarvo::ui::DARK};

}  // namespace

TEST_F(StateContrast, SelectedScreenRowStandsOutFromTheList) {
    // Two made-up screens give the list a second row whatever monitors the machine has. The probe
    // is swapped before a dialog is built; TearDown puts the usual one back.
    tarvo::ui::ScreenAssignmentDialog::screen_probe = [] {
        return std::vector<tarvo::ui::ScreenAssignmentDialog::DetectedScreen>{
            {"DP-1", QRect(0, 0, 2560, 1440), false}, {"HDMI-1", QRect(2560, 0, 1920, 1080), true}};
    };
    for (const char* mode : MODES) {
        SCOPED_TRACE(mode);
        // The theme goes in before the dialog is constructed, so its widgets start out in the mode
        // being measured.
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        tarvo::ui::ScreenAssignmentDialog dialog;
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.screen_list;
        list->setCurrentRow(1);
        // Handles the events the new selection has queued, so the picture shows its final state.
        QApplication::processEvents();
        // Widget coordinates serve below as pixel coordinates of this image, which holds at a
        // device pixel ratio of 1.
        const QImage image = dialog.grab().toImage();
        save(image, QStringLiteral("screen_assignment_%1").arg(QLatin1String(mode)));
        const QColor ground = tarvo::ui::color(QStringLiteral("field"));
        // The row's left edge, at its middle, holds no text: only the
        // selection's own mark can stand out there.
        const QPoint offset = list->viewport()->mapTo(&dialog, QPoint(0, 0));
        // visualItemRect() answers in viewport coordinates while the picture covers the whole
        // dialog, so the row is shifted by the viewport's place in it.
        const QRect row = list->visualItemRect(list->item(1)).translated(offset);
        // A strip 4 px wide and 5 px high around the middle. For a row at y 30 with height 24,
        // center().y() is 41, so the strip covers y 39 to 43.
        const QRect edge(row.left(), row.center().y() - 2, 4, 5);
        EXPECT_GE(strongest_against(image, edge, ground), MIN_COMPONENT_CONTRAST);
        // The unselected row's edge stays quiet.
        const QRect quiet_row = list->visualItemRect(list->item(0)).translated(offset);
        // Without this check a mark painted on both rows would pass the one above. The limit of
        // 1.5 is half the required contrast and leaves room for a faint tint.
        EXPECT_LT(strongest_against(image, QRect(quiet_row.left(), quiet_row.center().y() - 2, 4, 5), ground), 1.5);
    }
}

TEST_F(StateContrast, PreviewHeadlineReadsOnTheDarkWall) {
    for (const char* mode : MODES) {
        SCOPED_TRACE(mode);
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        tarvo::views::FullscreenPreviewWall wall;
        wall.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall));
        QApplication::processEvents();
        // ASSERT ends the test here, since the lines below dereference the headline.
        ASSERT_NE(wall._auto_headline, nullptr);
        ASSERT_TRUE(wall._auto_headline->isVisible());
        const QImage image = wall.grab().toImage();
        save(image, QStringLiteral("preview_wall_%1").arg(QLatin1String(mode)));
        // The whole label is searched and the strongest pixel counts, so the softened edges of the
        // letters do not lower the result.
        const QRect headline(wall._auto_headline->mapTo(&wall, QPoint(0, 0)), wall._auto_headline->size());
        // The ground is one fixed colour in both passes, not a theme token: the headline must read
        // on it in the light theme as well.
        EXPECT_GE(strongest_against(image, headline, QColor(QStringLiteral("#0b1220"))), MIN_COMPONENT_CONTRAST);
    }
}

TEST_F(StateContrast, UntickedBoxesOfTheMultiSelectListShow) {
    for (const char* mode : MODES) {
        SCOPED_TRACE(mode);
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        tarvo::ui::MultiSelectComboBox combo;
        combo.add_item(QStringLiteral("English"), QStringLiteral("en"));
        combo.add_item(QStringLiteral("Français"), QStringLiteral("fr"));
        // Only "en" is ticked, which leaves row 1, "fr", as the unticked box to measure.
        combo.setSelectedValues({QStringLiteral("en")});
        // The combo keeps ownership; the raw pointer is good while combo lives, to the end of this
        // pass.
        QListWidget* list = combo.list_widget.get();
        // The list is grabbed without being shown, so nothing else gives it a size. The sample
        // points below count on 220 by 80.
        list->resize(220, 80);
        // Style sheet metrics take effect on polishing, which a widget otherwise gets when it is
        // first shown.
        list->ensurePolished();
        const QImage image = list->grab().toImage();
        save(image, QStringLiteral("multi_select_%1").arg(QLatin1String(mode)));
        // The ground is read from the picture itself, at x 110, y 74. That point must stay below
        // the two rows and clear of a frame, so adding items calls for a taller list.
        const QColor ground = image.pixelColor(list->width() / 2, list->height() - 6);
        // The box sits left of the row's text; the row holds no other mark.
        const QRect row = list->visualItemRect(list->item(1)).translated(list->viewport()->pos());
        // The strip must end before the caption starts. If it reached the letters, their contrast
        // could pass the test with an invisible box.
        const QRect box_area(row.left(), row.top(), 24, row.height());
        EXPECT_GE(strongest_against(image, box_area, ground), MIN_COMPONENT_CONTRAST);
    }
}

TEST_F(StateContrast, UntickedBoxesOfDialogsShow) {
    for (const char* mode : MODES) {
        SCOPED_TRACE(mode);
        tarvo::ui::apply(qApp, QString::fromLatin1(mode));
        const QColor ground = tarvo::ui::color(QStringLiteral("field"));
        // The character filter list: its unticked rows.
        tarvo::views::CharacterFilterDialog filter(QSet<QString>{"Anna", "Boris"}, QSet<QString>{"Anna"});
        filter.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&filter));
        QApplication::processEvents();
        QListWidget* list = filter.character_list_widget;
        const QImage filter_image = filter.grab().toImage();
        save(filter_image, QStringLiteral("character_filter_boxes_%1").arg(QLatin1String(mode)));
        const QRect row = list->visualItemRect(list->item(1)).translated(list->viewport()->mapTo(&filter, QPoint(0, 0)));
        EXPECT_GE(strongest_against(filter_image, QRect(row.left(), row.top(), 34, row.height()), ground),
                  MIN_COMPONENT_CONTRAST);
        // A check box of any dialog, unticked.
        tarvo::views::FluentDialogBase dialog;
        // The dialog is the parent and deletes the box. No layout is involved, so the position and
        // size set by hand stay as given.
        auto* box = new QCheckBox(QStringLiteral("Loop"), &dialog);
        box->move(20, 20);
        box->resize(120, 30);
        dialog.resize(200, 80);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QApplication::processEvents();
        const QImage dialog_image = dialog.grab().toImage();
        // The check box lies directly on the dialog, so it is measured against "surface", whereas
        // the list rows above use "field".
        const QColor surface = tarvo::ui::color(QStringLiteral("surface"));
        // Left of the caption only the box itself is drawn.
        EXPECT_GE(strongest_against(dialog_image, QRect(20, 20, 22, 30), surface), MIN_COMPONENT_CONTRAST);
    }
}
