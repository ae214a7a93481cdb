// The runtime style carried onto the subtitle windows, and the style
// toolbar's reactions around it, on a real console with real windows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_save_services.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/language_selection_dialog.h"
#include "app/views/main_console_window.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

using tarvo::views::EnhancedSubtitleWindow;
using tarvo::views::MainConsoleWindow;
namespace models = tarvo::models;

namespace {

// Counts the paint events a window and its children receive.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Paint events go to each widget separately, so the filter is put on the window and on all its
    // present descendants. Children created after this call are not counted.
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false lets the event go on to its widget, so counting doesn't stop the
        // painting it measures.
        return false;
    }
};

class ConsoleStyleProjection : public ::testing::Test {
protected:
    // The save services must be installed before write_show runs, since it stores the script
    // through save_script.
    void SetUp() override { tarvo::data::install_script_save_services(); }
    void TearDown() override {
        // Saves may still be running in the background. Waiting up to five seconds, and then
        // delivering pending events, lets them finish before the members of the fixture, among
        // them _home, are destroyed.
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
        QCoreApplication::processEvents();
    }
    // Writes a script with one cue, original in "et" and a translation in "en". The background
    // colour and opacity are stored in the script's style, where the console looks when its
    // runtime style lacks them.
    QString write_show(const QString& background = QStringLiteral("#000000"), int alpha = 200) {
        models::SubtitleDocument doc;
        doc.meta.title = QStringLiteral("Show");
        doc.meta.language = QStringList{QStringLiteral("et")};
        doc.style.background_color = background;
        doc.style.background_alpha = alpha;
        auto cue = std::make_shared<models::Cue>(1, QStringLiteral("Anna"), QStringLiteral("Tere"));
        cue->translation.set(QStringLiteral("en"), QStringLiteral("Hello"));
        doc.cues->push_back(cue);
        const QString path = _home.file(QStringLiteral("show.qivs"));
        tarvo::data::save_script(doc, path);
        return path;
    }
    // A console with the show open and windows `ids` created and shown.
    void open(MainConsoleWindow& console, std::initializer_list<int> ids, const QString& background = QStringLiteral("#000000")) {
        ASSERT_TRUE(console.open_script_from_startup(write_show(background)));
        // The startup call returns before everything is in place, so the helper waits for the
        // player, up to ten seconds, before it asks for the window manager and creates windows.
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return console.player != nullptr; }, 10000));
        ASSERT_TRUE(console.ensure_subtitle_window_manager());
        for (const int id : ids) {
            ASSERT_TRUE(console.subtitle_window_manager->create_window(id));
            EnhancedSubtitleWindow* w = console.subtitle_window_manager->get_window(id);
            w->showNormal();
            // Each window must really be on screen, because a window that isn't exposed gets no
            // paint events and the repaint counts would mean nothing.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        QCoreApplication::processEvents();
    }
    static EnhancedSubtitleWindow* window(MainConsoleWindow& console, int id) {
        return console.subtitle_window_manager->get_window(id);
    }
    // A missing window or label gives a default font instead of a crash. Callers have to compare
    // with a value that a default font wouldn't match.
    static QFont shown_font(MainConsoleWindow& console, int id) {
        EnhancedSubtitleWindow* w = window(console, id);
        return w && w->primary_label ? w->primary_label->font() : QFont();
    }
    tarvo::testing::TempHome _home;
};

}  // namespace

TEST_F(ConsoleStyleProjection, WithoutWindowManagerTheRuntimeStyleIsLeftAlone) {
    MainConsoleWindow console;
    ASSERT_EQ(console.subtitle_window_manager, nullptr);
    console.style_data["background_color"] = "";
    console.style_data.erase("background_alpha");
    // Completing the background is part of projecting it. Without a window manager the call
    // returns first, so the empty colour stays empty and the missing opacity stays missing.
    console._sync_style_to_subtitle_windows();
    EXPECT_EQ(console.style_data["background_color"], "");
    EXPECT_FALSE(console.style_data.contains("background_alpha"));
}

TEST_F(ConsoleStyleProjection, BackgroundIsCompletedAndClamped) {
    MainConsoleWindow console;
    open(console, {1}, QStringLiteral("#112233"));
    struct Case {
        tarvo::utils::Json alpha;
        int stored;
    } cases[] = {{300, 255}, {-20, 0}, {12.7, 12}, {"no number", 200}, {0, 0}, {"77", 77}};
    // Opacity is brought into 0 to 255 and written back to the runtime style: 300 becomes 255, -20
    // becomes 0, 12.7 is cut to 12 and the string "77" is read as 77. Text that is no number gives
    // 200. A real 0 is kept and not taken for a missing value.
    for (const Case& c : cases) {
        console.style_data["background_alpha"] = c.alpha;
        console._sync_style_to_subtitle_windows();
        EXPECT_EQ(console.style_data["background_alpha"], c.stored) << c.alpha.dump();
    }
    // Absent opacity and empty colour come from the open script's style.
    console.style_data.erase("background_alpha");
    console.style_data["background_color"] = "";
    console._sync_style_to_subtitle_windows();
    EXPECT_EQ(console.style_data["background_color"], "#112233");
    EXPECT_EQ(console.style_data["background_alpha"], 200);
}

TEST_F(ConsoleStyleProjection, EveryWindowTakesTheStyleAndProfilesOverlayTheirOwn) {
    MainConsoleWindow console;
    open(console, {1, 2});  // window 3 never made: skipped quietly
    auto config = console.subtitle_screen_config_service->get_config(2);
    auto profile = tarvo::core::SubtitleWindowStyleAdjustment::from_style_dict(console.style_data);
    // The profile is taken from the current runtime style by way of its dictionary, so that it
    // differs from that style in the size alone.
    tarvo::utils::Json dict = profile.to_style_dict();
    dict["size"] = 60;
    config.style_adjustment = tarvo::core::SubtitleWindowStyleAdjustment::from_style_dict(dict);
    console.subtitle_screen_config_service->set_config(2, config, false);

    console.style_data["size"] = 42;
    console._apply_style_changes();
    // A QFont is sized either in pixels or in points, and the unused one reads -1, so whichever is
    // positive is taken. The test compares sizes with each other and not with 42 or 60 exactly.
    const int one = shown_font(console, 1).pixelSize() > 0 ? shown_font(console, 1).pixelSize() : shown_font(console, 1).pointSize();
    const int two = shown_font(console, 2).pixelSize() > 0 ? shown_font(console, 2).pixelSize() : shown_font(console, 2).pointSize();
    EXPECT_GT(two, one) << "window 2's profile of size 60 wins over the runtime 42";

    // 80 is above the profile's 60. If the runtime size got through to window 2, its font would
    // grow, so an unchanged size shows that the profile still wins.
    console.style_data["size"] = 80;
    console._apply_style_changes();
    const int one_after = shown_font(console, 1).pixelSize() > 0 ? shown_font(console, 1).pixelSize() : shown_font(console, 1).pointSize();
    const int two_after = shown_font(console, 2).pixelSize() > 0 ? shown_font(console, 2).pixelSize() : shown_font(console, 2).pointSize();
    EXPECT_GT(one_after, one) << "window 1 follows the runtime size";
    EXPECT_EQ(two_after, two) << "window 2 keeps its profile's size";
}

TEST_F(ConsoleStyleProjection, AWindowWhoseStyleDidNotChangeIsNotRepainted) {
    MainConsoleWindow console;
    open(console, {1, 2});
    console._apply_style_changes();
    // Painting happens later, from the event loop. The short wait lets the paints from opening and
    // the first styling finish before any counter is installed.
    QTest::qWait(60);

    // Window 2 under rehearsal adjustment: only it is restyled.
    console._rehearsal_adjustment_window_id = 2;
    PaintCounter untouched;
    untouched.watch(window(console, 1));
    PaintCounter adjusted;
    adjusted.watch(window(console, 2));
    const QFont before = shown_font(console, 1);
    console.style_data["size"] = 90;
    console._sync_style_to_subtitle_windows();
    QTest::qWait(60);
    // The runtime size is now 90, yet window 1 still shows its earlier font: during an adjustment
    // the projection is limited to the chosen window.
    EXPECT_EQ(shown_font(console, 1), before);
    EXPECT_EQ(untouched.paints, 0) << "the window outside the adjustment is not repainted";

    // The same projection once more: nothing changed, nothing is repainted.
    console._rehearsal_adjustment_window_id.reset();
    // With the adjustment over, this projection lets window 1 catch up with size 90. Its paints
    // are expected, so the counters are set back to 0 after it, and the second, identical
    // projection is the one measured.
    console._sync_style_to_subtitle_windows();
    QTest::qWait(60);
    untouched.paints = 0;
    adjusted.paints = 0;
    console._sync_style_to_subtitle_windows();
    QTest::qWait(60);
    EXPECT_EQ(untouched.paints, 0);
    EXPECT_EQ(adjusted.paints, 0);

    // A real change repaints.
    console.style_data["size"] = 30;
    console._sync_style_to_subtitle_windows();
    QTest::qWait(60);
    // The counterpart to the zero counts above: it shows that the counter does see the paints of
    // window 1 when its style changes.
    EXPECT_GT(untouched.paints, 0);
}

TEST_F(ConsoleStyleProjection, ToolbarValueMarksTheScriptUnlessARehearsalAdjustmentIsActive) {
    MainConsoleWindow console;
    open(console, {1, 2});
    const auto start = console.autosave_manager->current_generation();
    console._on_font_size_changed(55);
    EXPECT_EQ(console.style_data["size"], 55);
    EXPECT_TRUE(console.autosave_manager->is_dirty());
    // The generation after an ordinary edit is the reference for the next step. The dirty flag
    // couldn't serve there, as it is already set.
    const auto marked = console.autosave_manager->current_generation();
    EXPECT_GT(marked, start);

    console._rehearsal_adjustment_window_id = 2;
    console._on_font_size_changed(66);
    EXPECT_EQ(console.style_data["size"], 66);
    EXPECT_EQ(console.autosave_manager->current_generation(), marked)
        << "a rehearsal adjustment is not an edit of the script";
    // During an adjustment the new value goes to two places, the runtime style and the profile of
    // the adjusted window. Window 1 must not get a profile from it.
    const auto config = console.subtitle_screen_config_service->get_config(2);
    ASSERT_TRUE(config.style_adjustment.has_value());
    EXPECT_EQ(config.style_adjustment->to_style_dict()["size"], 66) << "kept as window 2's profile";
    EXPECT_FALSE(console.subtitle_screen_config_service->get_config(1).style_adjustment.has_value());

    // Without the autosave manager the value is still applied.
    console._rehearsal_adjustment_window_id.reset();
    auto* manager = console.autosave_manager;
    // The pointer is set to null for one call and then put back, so that the rest of the console,
    // including its shutdown, finds its autosave manager again.
    console.autosave_manager = nullptr;
    console._on_horizontal_margin_changed(25);
    console.autosave_manager = manager;
    EXPECT_EQ(console.style_data["horizontal_margin"], 25);
}

TEST_F(ConsoleStyleProjection, AlignmentOutsideTheThreeLeavesNoButtonChecked) {
    MainConsoleWindow console;
    // The value is put into the style directly, past the toolbar handler, since the buttons offer
    // nothing but left, center and right.
    console.style_data["alignment"] = "justify";
    console._update_alignment_buttons();
    for (const char* name : {"alignLeftButton", "alignCenterButton", "alignRightButton"})
        EXPECT_FALSE(console.findChild<QAbstractButton*>(QString::fromLatin1(name))->isChecked()) << name;
    // After an unknown value the buttons must still recover: the handler stores the new alignment
    // and checks its button again.
    console._on_alignment_changed(QStringLiteral("right"));
    EXPECT_TRUE(console.findChild<QAbstractButton*>(QStringLiteral("alignRightButton"))->isChecked());
    EXPECT_EQ(console.style_data["alignment"], "right");
}

namespace {
// Closes the next language dialog the console opens, accepting or not.
void close_language_dialog(bool accept) {
    QTimer::singleShot(20, [accept] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<tarvo::views::LanguageSelectionDialog*>(w); dialog && dialog->isVisible()) {
                accept ? dialog->accept() : dialog->reject();
                // The widget list was fetched before the dialog was closed, so the loop ends here
                // without looking at its remaining entries.
                return;
            }
        }
        close_language_dialog(accept);
    });
}
}  // namespace

TEST_F(ConsoleStyleProjection, LanguageDialogCancelChangesNothingAcceptMarksEvenInRehearsal) {
    MainConsoleWindow console;
    open(console, {1});
    // A known selection to start from, so that the check after the cancelled dialog can show that
    // nothing was written back.
    console.selected_languages = QStringList{QStringLiteral("original")};
    const auto start = console.autosave_manager->current_generation();
    close_language_dialog(false);
    console._on_display_language_clicked();
    EXPECT_EQ(console.selected_languages, QStringList{QStringLiteral("original")});
    EXPECT_EQ(console.autosave_manager->current_generation(), start);

    // Unlike the font size, the choice of languages is an edit of the script even during a
    // rehearsal adjustment, so the generation has to rise here.
    console._rehearsal_adjustment_window_id = 1;
    close_language_dialog(true);
    console._on_display_language_clicked();
    // The dialog is accepted as it opened, with nothing ticked or cleared, so what matters is that
    // a usable selection comes back.
    EXPECT_FALSE(console.selected_languages.isEmpty());
    EXPECT_GT(console.autosave_manager->current_generation(), start) << "marked despite the rehearsal adjustment";
}
