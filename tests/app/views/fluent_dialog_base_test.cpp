/*
 * Checks how dialogs are styled, sized and decorated, from the text of the generated style sheets
 * to the behaviour of live windows. The sheet tests compare exact text, so whitespace and rule
 * order count. The window tests show real dialogs and turn the event loop, because growth on first
 * show happens in a deferred step. The palette is shared by the whole process through ui::apply,
 * so a test that switches it holds a LightAfter. Several checks read the dialogs' internal fields
 * and call their slots directly instead of waiting for timers or real key presses.
 */
#include "app/views/fluent_dialog_base.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QGridLayout>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo;
using namespace tarvo::views;

namespace {
// Every test leaves the light palette in force, as it found it.
struct LightAfter {
    // Declared first in a test, this object is destroyed last, after the test's own dialogs, and
    // it also runs when an ASSERT leaves the test early.
    ~LightAfter() { ui::apply(qApp, QStringLiteral("light")); }
};

// The sheet is searched for the colour value of each token, not for its name, so a token listed
// here must be used in both palettes.
const char* const TOKENS_27[] = {"surface", "surface_alt", "surface_hover", "field", "border", "border_strong",
                                 "hairline", "inset", "text", "text_secondary", "text_muted", "text_disabled",
                                 "accent", "accent_hover", "accent_pressed", "accent_text", "on_accent", "focus",
                                 "current", "current_bar", "row_hover", "danger_fill", "danger_fill_hover",
                                 "on_danger", "accent_soft", "accent_soft_hover", "accent_border"};

// Image paths have to go as a whole, since glyph file names carry a colour without a "#", as in
// chevron_up-ff5c6b63, and would differ between themes. Only six-digit colours are removed; any
// other notation stays in the text and counts as a difference.
QString strip_colours_and_urls(QString sheet) {
    sheet.remove(QRegularExpression(QStringLiteral("url\\(\"[^\"]*\"\\)")));
    sheet.remove(QRegularExpression(QStringLiteral("#[0-9A-Fa-f]{6}\\b")));
    return sheet;
}

// The body of the first rule whose selector list is exactly `selectors`.
QString rule_body(const QString& sheet, const QString& selectors) {
    // The leading newline and the trailing " {" force a match on the full selector list:
    // "QPushButton" finds neither "QFrame QPushButton" nor "QPushButton:hover". A rule on the very
    // first line of the sheet is not found, as no newline precedes it. An absent rule gives an
    // empty string.
    const int at = sheet.indexOf(QLatin1Char('\n') + selectors + QStringLiteral(" {"));
    if (at < 0) return {};
    const int open = sheet.indexOf(QLatin1Char('{'), at);
    // For "QLabel { color: red; }" this takes the text between the braces and trims it to "color:
    // red;".
    return sheet.mid(open + 1, sheet.indexOf(QLatin1Char('}'), open) - open - 1).trimmed();
}

// Counts the calls of fit_text while still doing the real work, so that sizes stay those of an
// ordinary dialog.
class ProbeDialog : public FluentDialogBase {
public:
    using FluentDialogBase::FluentDialogBase;
    int fits = 0;
    void fit_text() override {
        ++fits;
        FluentDialogBase::fit_text();
    }
};
}  // namespace

TEST(DialogStyleSheet, LightAndDarkDifferOnlyInColours) {
    const QString light = _build_dialog_qss(false);
    const QString dark = _build_dialog_qss(true);
    // Equal text after stripping means that a theme switch can change colours and glyphs but not
    // metrics, selectors or rule order.
    EXPECT_EQ(strip_colours_and_urls(light), strip_colours_and_urls(dark));
    for (const char* token : TOKENS_27) {
        const QString name = QString::fromLatin1(token);
        EXPECT_TRUE(light.contains(ui::LIGHT_PALETTE.value(name))) << token;
        EXPECT_TRUE(dark.contains(ui::DARK_PALETTE.value(name))) << token;
    }
    // Outside the image paths no "$" is left, so a second fill changes nothing.
    EXPECT_FALSE(strip_colours_and_urls(light).contains(QLatin1Char('$')));
    EXPECT_EQ(ui::qss(strip_colours_and_urls(light)), strip_colours_and_urls(light));
    EXPECT_EQ(_build_dialog_qss(false), light);  // glyph files are reused
}

TEST(DialogStyleSheet, ButtonLooksFollowTheirMarks) {
    const QString sheet = _build_dialog_qss(false);
    const QString accent = ui::LIGHT_PALETTE.value("accent");
    // The prefix is enough here, because the plain button rule may carry further declarations
    // after its fill.
    EXPECT_TRUE(rule_body(sheet, QStringLiteral("QPushButton")).startsWith("background-color: " +
                                                                          ui::LIGHT_PALETTE.value("accent_soft")));
    const QString primary = rule_body(sheet, QStringLiteral(
        "QPushButton[variant=\"primary\"], QPushButton[class=\"primary\"], QPushButton#create_button, "
        "QPushButton#ok_button, QPushButton[default=\"true\"]"));
    EXPECT_EQ(primary, "background-color: " + accent + "; color: " + ui::LIGHT_PALETTE.value("on_accent") +
                           "; border: 1px solid transparent;");
    // A danger default button keeps the danger fill, after the primary rules.
    const int danger_default = sheet.indexOf("QPushButton[variant=\"danger\"][default=\"true\"] {");
    // Both selectors have one type and two attribute or state parts, so their specificity ties and
    // the later rule wins. Were the order reversed, a hovered danger default button would take the
    // primary look.
    EXPECT_GT(danger_default, sheet.indexOf("QPushButton[default=\"true\"]:hover"));
    EXPECT_EQ(rule_body(sheet, "QPushButton[variant=\"danger\"][default=\"true\"]"),
              "background-color: " + ui::LIGHT_PALETTE.value("danger_fill") + "; color: #FFFFFF;");
    // Disabled buttons in tiles take the inset fill, last.
    EXPECT_GT(sheet.indexOf("QFrame[role=\"tile\"] QPushButton:disabled"), sheet.indexOf("QPushButton:disabled {"));
    // Date and time edits get no hover or focus border.
    EXPECT_FALSE(sheet.contains("QDateTimeEdit:hover"));
    EXPECT_FALSE(sheet.contains("QDateTimeEdit:focus"));
    const QString checked_disabled = rule_body(sheet, "QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled");
    EXPECT_EQ(checked_disabled, "background-color: #A3ADA6; border-color: #A3ADA6;");
}

TEST(DialogStyleSheet, GlyphImagesAreRealFiles) {
    const QString sheet = _build_dialog_qss(true);
    QRegularExpression url(QStringLiteral("url\\(\"([^\"]*)\"\\)"));
    auto it = url.globalMatch(sheet);
    int count = 0;
    while (it.hasNext()) {
        // Group 1 is the path between the quotes, which must exist on disk because Qt loads the
        // image from there.
        const QString path = it.next().captured(1);
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        ++count;
    }
    EXPECT_GE(count, 6);
    // The colour is part of the file name, so finding this one shows that the path was chosen for
    // the dark palette.
    EXPECT_TRUE(sheet.contains("chevron_up-ff5c6b63"));  // dark text_disabled, arrow_up_off
}

TEST(ScopedQss, LimitsRulesToOneWindowClass) {
    // Covers the awkward inputs: a comment holding a comma and braces, an empty entry between two
    // commas, a rule for QMainWindow alone, and a class whose name merely begins with QDialog.
    const QString source = QStringLiteral(
        "/* a, b { } */ QDialog, QMainWindow, QWidget#dialog_root { color: red; }\n"
        "QLabel, , QDialogButtonBox QPushButton {  x: 1; }\n"
        "QMainWindow { y: 2; }\n"
        "QDialog:hover, QDialog#name, QDialogFoo { z: 3; }");
    // QDialog itself turns into the given class and keeps its state or id suffix, while other
    // selectors become descendants of it. The QMainWindow rule vanishes, and QDialogFoo is
    // prefixed, not mistaken for QDialog. The rule bodies keep their inner spaces.
    EXPECT_EQ(_scoped_qss(source, QStringLiteral("QMessageBox")),
              "QMessageBox { color: red; }\n"
              "QMessageBox QLabel, QMessageBox QDialogButtonBox QPushButton {  x: 1; }\n"
              "QMessageBox:hover, QMessageBox#name, QMessageBox QDialogFoo { z: 3; }");
}

TEST(ScopedQss, StandardDialogRulesHaveNoMinimumWidthAndFollowThePalette) {
    const QString light = standard_dialog_qss(ui::LIGHT_PALETTE);
    EXPECT_FALSE(light.contains("min-width"));
    EXPECT_TRUE(light.contains("QMessageBox { background-color: #FFFFFF; color: #263C3A; font-size: 13px; }"));
    EXPECT_TRUE(light.contains("QInputDialog { background-color: #FFFFFF;"));
    EXPECT_TRUE(light.contains("QProgressDialog QProgressBar {"));
    // A rule with an empty body is still emitted, and the two spaces between the braces are part
    // of the match.
    EXPECT_TRUE(light.contains("QMessageBox QDialogButtonBox QPushButton {  }"));
    EXPECT_LT(light.indexOf("QMessageBox {"), light.indexOf("QInputDialog {"));
    EXPECT_TRUE(standard_dialog_qss(ui::DARK_PALETTE).contains("QProgressDialog { background-color: #1C2521;"));
}

TEST(ScopedQss, RegisteredRulesFollowThemeSwitches) {
    LightAfter restore;
    // Registered twice on purpose: the count of exactly 1 after the switch shows that the second
    // call adds no second copy.
    register_standard_dialog_style();
    register_standard_dialog_style();
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(qApp->styleSheet().count("QMessageBox { background-color: #1C2521;"), 1);
    ui::apply(qApp, QStringLiteral("light"));
    EXPECT_TRUE(qApp->styleSheet().contains("QMessageBox { background-color: #FFFFFF;"));
}

TEST(DialogMixin, ComposesBaseSheetAndOwnTemplates) {
    LightAfter restore;
    FluentDialogBase dialog;
    EXPECT_EQ(dialog.styleSheet(), _build_dialog_qss(false));
    dialog.append_dialog_style("QLabel#a { color: $accent; }");
    dialog.append_dialog_style("QLabel#b { color: $text; }");
    // A repeat of the first template, which must be ignored: two templates remain, in the order of
    // their first append.
    dialog.append_dialog_style("QLabel#a { color: $accent; }");
    EXPECT_EQ(dialog.dialog_style_templates().size(), 2);
    EXPECT_EQ(dialog.styleSheet(),
              _build_dialog_qss(false) + "\nQLabel#a { color: #3F6179; }\nQLabel#b { color: #263C3A; }");
    // Templates are kept with their tokens unfilled, so the switch can fill them again: $accent
    // goes from #3F6179 to #8FB0C6.
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(dialog.styleSheet(),
              _build_dialog_qss(true) + "\nQLabel#a { color: #8FB0C6; }\nQLabel#b { color: #E1E9E4; }");
}

TEST(DialogMixin, FailingTemplateKeepsThePreviousSheet) {
    FluentDialogBase dialog;
    const QString before = dialog.styleSheet();
    // An unknown token makes the fill throw before the widget's sheet is replaced, so the dialog
    // keeps its last good look.
    EXPECT_THROW(dialog.append_dialog_style("QLabel { color: $nope; }"), std::invalid_argument);
    EXPECT_EQ(dialog.styleSheet(), before);
    EXPECT_THROW(dialog._apply_fluent_style(), std::invalid_argument);  // stored, keeps failing
}

TEST(DialogMixin, StylerReplacesItsRulesAndFollowsTheTheme) {
    LightAfter restore;
    QWidget window;
    apply_dialog_style(&window);
    EXPECT_EQ(window.styleSheet(), _build_dialog_qss(false));
    // On a plain widget the second template takes the place of the first, unlike
    // append_dialog_style, which accumulates. The styler is a direct child that later calls find
    // and reuse, hence the single match below.
    apply_dialog_style(&window, "QLabel { color: $accent; }");
    apply_dialog_style(&window, "QLabel { color: $text; }");
    EXPECT_EQ(window.findChildren<QObject*>("dialogStyler", Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(window.styleSheet(), _build_dialog_qss(false) + "\nQLabel { color: #263C3A; }");
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(window.styleSheet(), _build_dialog_qss(true) + "\nQLabel { color: #E1E9E4; }");
    // An unrelated object with the same name is left alone.
    QWidget other;
    auto* decoy = new QObject(&other);
    decoy->setObjectName("dialogStyler");
    apply_dialog_style(&other);
    // Two matches are the decoy and a newly made styler: the lookup must go by type as well as by
    // name, or it would take the decoy for its own.
    EXPECT_EQ(other.findChildren<QObject*>("dialogStyler", Qt::FindDirectChildrenOnly).size(), 2);
}

TEST(DialogMixin, GrowsOnceOnFirstShowAroundItsCentre) {
    ProbeDialog dialog;
    dialog.resize(400, 300);
    dialog.move(150, 120);
    dialog.show();
    // Read before the event loop turns, while the dialog still has its designed size, because the
    // growth is deferred.
    const QPoint centre = dialog.geometry().center();
    EXPECT_EQ(dialog.fits, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.fits, 2);
    EXPECT_TRUE(dialog._default_size_settled);
    const QRect area = dialog.screen()->availableGeometry();
    // The first show grows the size by 15 percent: 400 becomes 460 and 300 becomes 345, each
    // capped at 85 percent of the screen's available area. On an area of 800 by 600 the caps would
    // be 680 and 510 and would not apply.
    const int width = std::min(460, static_cast<int>(std::nearbyint(area.width() * 0.85)));
    const int height = std::min(345, static_cast<int>(std::nearbyint(area.height() * 0.85)));
    // The text fit may have raised the minimum width above the grown width, in which case the
    // minimum wins.
    EXPECT_EQ(dialog.size(), QSize(std::max(width, dialog.minimumWidth()), height));
    // One pixel of slack, since the centre of a rectangle with an even side is rounded to a whole
    // pixel.
    EXPECT_LE((dialog.geometry().center() - centre).manhattanLength(), 1);
    dialog.hide();
    dialog.show();
    QCoreApplication::processEvents();
    // The second show fits the text twice more, but the size must stay as it was: growing again
    // would enlarge the dialog on every reopening.
    EXPECT_EQ(dialog.fits, 4);
    EXPECT_EQ(dialog.size(), QSize(std::max(width, dialog.minimumWidth()), height));
}

TEST(DialogMixin, FixedSizeWindowNeverGrows) {
    ProbeDialog dialog;
    dialog.setFixedSize(300, 200);
    dialog.show();
    QCoreApplication::processEvents();
    // The flag is expected even though a fixed size leaves nothing to grow.
    EXPECT_TRUE(dialog._default_size_settled);
    EXPECT_EQ(dialog.size(), QSize(300, 200));
}

TEST(DialogMixin, HiddenBeforeTheDeferredStepGrowsLater) {
    ProbeDialog dialog;
    dialog.resize(200, 100);
    dialog.show();
    // Hidden before the loop turns, so the deferred step meets an invisible window. It must then
    // leave the flag unset, or the dialog would miss its growth for good.
    dialog.hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog._default_size_settled);
    EXPECT_EQ(dialog.size(), QSize(200, 100));
    dialog.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog._default_size_settled);
    // 100 grown by 15 percent. The width is not compared, since a minimum width could override it.
    EXPECT_EQ(dialog.height(), 115);
}

TEST(ComboPopup, NamesStylesAndTracksThePopup) {
    FluentDialogBase dialog;
    // A null combo is ignored and must not set up the shared timer and key filter, which are
    // created on first real use.
    dialog.polish_combo_popup(nullptr);
    EXPECT_FALSE(dialog._combo_popup_support_initialized);
    EXPECT_EQ(dialog._combo_popup_focus_timer, nullptr);

    auto* layout = new QVBoxLayout(&dialog);
    auto* plain = new QComboBox(&dialog);
    plain->addItems({"a", "b"});
    auto* table = new QComboBox(&dialog);
    table->setObjectName("languageBox");
    // A table view as pop-up is replaced by a list view when polished, while the plain combo keeps
    // the view it has.
    table->setView(new QTableView);
    layout->addWidget(plain);
    layout->addWidget(table);
    QAbstractItemView* own_view = plain->view();
    dialog.polish_combo_popup(plain);
    dialog.polish_combo_popup(table);
    // Polishing the same combo again must not add a second tracker; the counts below check this.
    dialog.polish_combo_popup(plain);
    EXPECT_TRUE(dialog._combo_popup_support_initialized);
    EXPECT_EQ(plain->view(), own_view);
    EXPECT_EQ(plain->view()->objectName(), "dialogComboPopupView");
    EXPECT_TRUE(qobject_cast<QListView*>(table->view()));
    // The view's name is built from the combo's object name, "languageBox" plus "PopupView"; an
    // unnamed combo gets the general name. The sheet selects by that name, so the two must agree.
    EXPECT_EQ(table->view()->objectName(), "languageBoxPopupView");
    EXPECT_EQ(table->view()->styleSheet(), _build_combo_popup_qss(false, "languageBoxPopupView"));
    EXPECT_EQ(dialog._combo_popup_trackers.size(), 2u);
    EXPECT_EQ(plain->findChildren<ComboPopupTracker*>().size(), 1);
    QWidget* popup = plain->view()->window();
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));

    dialog.show();
    plain->showPopup();
    EXPECT_EQ(dialog._active_combo.data(), plain);
    EXPECT_TRUE(dialog._combo_popup_focus_timer->isActive());
    // Escape: the override is swallowed, the press dismisses and is swallowed.
    QKeyEvent override_event(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::ShiftModifier);
    // The filter is called directly, so its return value shows whether the key was swallowed. The
    // Shift modifier must not make a difference for the override.
    EXPECT_TRUE(dialog._combo_popup_global_key_filter->eventFilter(&dialog, &override_event));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(dialog._combo_popup_global_key_filter->eventFilter(&dialog, &press));
    EXPECT_EQ(dialog._active_combo.data(), nullptr);
    EXPECT_FALSE(dialog._combo_popup_focus_timer->isActive());
    EXPECT_FALSE(popup->isVisible());
    // Escape closes a QDialog by default, so the dialog staying open shows that the key was used
    // up by the pop-up.
    EXPECT_TRUE(dialog.isVisible());
    // Without an active pair Escape passes through.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(dialog._combo_popup_global_key_filter->eventFilter(&dialog, &again));

    // Deleting a combo must drop its tracker from the dialog's list, or a stale entry would
    // remain.
    delete table;
    EXPECT_EQ(dialog._combo_popup_trackers.size(), 1u);
}

TEST(ComboPopup, PollEndsTheBookkeepingOfAHiddenPopup) {
    FluentDialogBase dialog;
    auto* combo = new QComboBox(&dialog);
    combo->addItem("x");
    dialog.polish_combo_popup(combo);
    // This pop-up is never shown, so the first poll finds it invisible and has to clear the active
    // pair and stop the timer.
    QWidget popup;
    dialog._activate_combo_popup(combo, &popup);
    EXPECT_TRUE(dialog._combo_popup_focus_timer->isActive());
    dialog._check_combo_popup_focus();
    EXPECT_EQ(dialog._active_combo.data(), nullptr);
    EXPECT_FALSE(dialog._combo_popup_focus_timer->isActive());
}

TEST(FramelessDialogBase, GeneratedHeadlineMarginsAndChromeRules) {
    LightAfter restore;
    FluentFramelessDialogBase dialog;
    ASSERT_NE(dialog.titleBar, nullptr);  // offscreen runs in the "qt" frame mode
    EXPECT_TRUE(dialog.styleSheet().startsWith(_build_dialog_qss(false) + _build_integrated_dialog_qss(false)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 12, 20, 10);
    layout->addWidget(new QLabel("body"));
    // A title set while a vertical box layout is in place creates the headline label and puts it
    // at index 0, above the body.
    dialog.setWindowTitle("Title");
    auto* strip = static_cast<ui::native::DialogTitleBar*>(dialog.titleBar);
    ASSERT_NE(dialog._auto_headline, nullptr);
    EXPECT_EQ(layout->itemAt(0)->widget(), dialog._auto_headline);
    EXPECT_EQ(dialog._auto_headline->objectName(), "dialogHeadline");
    EXPECT_EQ(dialog._auto_headline->property("role").toString(), "headline");
    EXPECT_TRUE(dialog._auto_headline->wordWrap());
    EXPECT_EQ(strip->titleLabel->text(), "Title");
    dialog.show();
    // The top margin goes from 12 to 48, which clears the 40 pixel title strip; the other three
    // sides keep their values.
    EXPECT_EQ(layout->contentsMargins(), QMargins(20, 48, 20, 10));
    EXPECT_TRUE(strip->titleLabel->isHidden());
    QLabel* first = dialog._auto_headline;
    dialog.setWindowTitle("Other");
    // The label is reused on later title changes and merely hidden for an empty title, so the
    // layout does not collect several headlines.
    EXPECT_EQ(dialog._auto_headline, first);
    EXPECT_EQ(first->text(), "Other");
    dialog.setWindowTitle("");
    EXPECT_TRUE(first->isHidden());
    dialog.setWindowTitle("Back");
    EXPECT_FALSE(first->isHidden());
    // Margins set later are replaced by the stored ones on the next resize.
    layout->setContentsMargins(1, 1, 1, 1);
    dialog.resize(dialog.width() + 10, dialog.height());
    EXPECT_EQ(layout->contentsMargins(), QMargins(20, 48, 20, 10));
    EXPECT_EQ(dialog.titleBar->geometry(), QRect(0, 0, dialog.width(), 40));

    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_TRUE(dialog.styleSheet().startsWith(_build_dialog_qss(true) + _build_integrated_dialog_qss(true)));
}

TEST(FramelessDialogBase, OwnHeadlineOrOtherLayoutsKeepTitleOutOfTheBody) {
    FluentFramelessDialogBase own;
    auto* layout = new QVBoxLayout(&own);
    auto* headline = new QLabel("mine");
    headline->setProperty("role", "headline");
    // Hidden, yet it still counts as the dialog's own headline: the role property decides, not
    // visibility.
    headline->hide();
    layout->addWidget(headline);
    own.setWindowTitle("Title");
    EXPECT_EQ(own._auto_headline, nullptr);
    EXPECT_TRUE(static_cast<ui::native::DialogTitleBar*>(own.titleBar)->titleLabel->isHidden());

    FluentFramelessDialogBase grid;
    // A grid layout gets no generated headline, so the strip must go on showing the title or it
    // would appear nowhere.
    new QGridLayout(&grid);
    grid.setWindowTitle("Title");
    grid.show();
    EXPECT_EQ(grid._auto_headline, nullptr);
    EXPECT_FALSE(static_cast<ui::native::DialogTitleBar*>(grid.titleBar)->titleLabel->isHidden());

    // Title first, layout later: the strip holds it until the first show.
    FluentFramelessDialogBase late;
    late.setWindowTitle("Late");
    auto* late_layout = new QVBoxLayout(&late);
    late_layout->addWidget(new QLabel("x"));
    // Adding a layout does not create the headline by itself; the first show catches up on it.
    EXPECT_EQ(late._auto_headline, nullptr);
    late.show();
    ASSERT_NE(late._auto_headline, nullptr);
    EXPECT_EQ(late._auto_headline->text(), "Late");
}

TEST(FramelessDialogBase, WindowIconComesFromOwnerThenAsset) {
    QWidget owner;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    owner.setWindowIcon(QIcon(red));
    FluentFramelessDialogBase child(&owner);
    EXPECT_FALSE(child.windowIcon().isNull());
    // Equal cache keys mean that the child carries the owner's very icon, not another one that
    // also happens to be non-null.
    EXPECT_EQ(child.windowIcon().cacheKey(), owner.windowIcon().cacheKey());

    FluentFramelessDialogBase orphan;
    // Holds with and without the icon file: the attribute is set exactly when the asset was found.
    EXPECT_EQ(orphan.testAttribute(Qt::WA_SetWindowIcon), !application_asset("Pelsa.ico").isEmpty());
}

TEST(DialogMixin, ThemeSwitchRefitsOnlyVisibleWindows) {
    LightAfter restore;
    ProbeDialog hidden;
    ProbeDialog shown;
    shown.show();
    QCoreApplication::processEvents();
    // The baselines are taken after the show, because showing calls fit_text as well.
    const int hidden_fits = hidden.fits;
    const int shown_fits = shown.fits;
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(hidden.fits, hidden_fits);
    EXPECT_EQ(shown.fits, shown_fits + 1);
}

TEST(ComboPopup, DestroyingTheWindowWithAnOpenPopupIsSafe) {
    auto* dialog = new FluentDialogBase;
    auto* layout = new QVBoxLayout(dialog);
    auto* combo = new QComboBox(dialog);
    combo->addItems({"a", "b"});
    layout->addWidget(combo);
    dialog->polish_combo_popup(combo);
    dialog->show();
    combo->showPopup();
    ASSERT_EQ(dialog->_active_combo.data(), combo);
    delete dialog;  // the pop-up hides while the window goes
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QWidget other;
    // Sent after the window is gone: a key filter still registered on the application would run
    // here on a deleted dialog. Reaching the end without a crash is the whole check.
    QApplication::sendEvent(&other, &press);
    SUCCEED();
}

// A dialog designed larger than its screen opens inside the screen's
// available area; one that fits keeps its designed size.
TEST(FluentDialogFirstSize, FittedToTheAvailableAreaOfItsScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    FluentFramelessDialogBase large;
    // The minimum width still fits the area, so the dialog can be shrunk into it from a size 200
    // pixels too large each way.
    large.setMinimumSize(area.width() - 50, 200);
    large.resize(area.width() + 200, area.height() + 200);
    large.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&large));
    // Exposure can come before the deferred sizing step, so the loop is given a little more time.
    QTest::qWait(10);
    EXPECT_TRUE(area.contains(large.frameGeometry()));
    large.hide();

    FluentFramelessDialogBase small;
    small.setMinimumSize(200, 150);
    small.resize(300, 200);
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    QTest::qWait(10);
    // At least the designed width, since the growth on first show may have added to it.
    EXPECT_GE(small.width(), 300);
    EXPECT_TRUE(area.contains(small.frameGeometry()));
    small.hide();
}
