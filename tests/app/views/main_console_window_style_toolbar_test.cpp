// The console's initial subtitle style and the style toolbar on a real
// console window: the defaults shown without counting as an edit, and each
// control changing the open script's style.
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QSpinBox>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/views/main_console_window.h"
#include "tests/app/data/script_data_fixture.h"

using tarvo::views::MainConsoleWindow;

namespace {
// Finds a child widget by object name and type. findChild returns null when no child matches both,
// so a renamed control or a changed widget class shows up as a null pointer here. The window keeps
// ownership; the pointer must not outlive the console.
template <class T>
T* control(MainConsoleWindow& console, const char* name) {
    return console.findChild<T*>(QString::fromLatin1(name));
}
}  // namespace

// Equality alone would also hold for two handles on one shared record. The test therefore writes
// into nested objects of the first copy and checks that neither the second copy nor a later call
// sees the change.
TEST(ConsoleStyleDefaults, EveryCallBuildsAnIndependentRecord) {
    auto first = MainConsoleWindow::_default_subtitle_style_data();
    const auto second = MainConsoleWindow::_default_subtitle_style_data();
    EXPECT_EQ(first, second);
    // Counts the top-level keys, so adding or removing a style key means changing this number, and
    // the same number in main_console_window_test.cpp.
    ASSERT_EQ(first.size(), 17u);
    first["color"]["default"] = "#123456";
    first["position"]["x"] = 9;
    EXPECT_EQ(second["color"]["default"], "#FFFFFF");
    EXPECT_EQ(MainConsoleWindow::_default_subtitle_style_data()["color"]["default"], "#FFFFFF");
    EXPECT_EQ(MainConsoleWindow::_default_subtitle_style_data()["position"]["x"], 0);
}

class ConsoleStyleToolbar : public ScriptDataFixture {};

TEST_F(ConsoleStyleToolbar, BuiltWindowShowsTheDefaultStyleWithoutCountingAsAnEdit) {
    MainConsoleWindow console;
    EXPECT_EQ(console.style_data, MainConsoleWindow::_default_subtitle_style_data());
    EXPECT_EQ(console.selected_languages, QStringList{QStringLiteral("original")});
    EXPECT_TRUE(console.available_languages.empty());
    EXPECT_TRUE(console.style_manager_dialog.isNull());
    // Setting a widget's value normally emits its change signal, so filling the toolbar could run
    // the same handlers as an operator's edit. This check catches a fill that leaves the script
    // marked as changed.
    EXPECT_FALSE(console.autosave_manager->is_dirty());

    auto* fonts = control<QComboBox>(console, "fontComboBox");
    ASSERT_NE(fonts, nullptr);
    EXPECT_EQ(fonts->count(), QFontDatabase::families().size());
    // The installed fonts differ between machines, so the expectation has three outcomes: the
    // style's font is selected if present, otherwise index 0, and nothing is checked when there
    // are no families at all.
    if (QFontDatabase::families().contains(QStringLiteral("Microsoft YaHei UI"))) {
        EXPECT_EQ(fonts->currentText(), QStringLiteral("Microsoft YaHei UI"));
    } else if (fonts->count() > 0) {
        EXPECT_EQ(fonts->currentIndex(), 0) << "an unknown style font leaves the first family selected";
    }
    EXPECT_EQ(console.style_data["font"], "Microsoft YaHei UI") << "the record keeps its own font";

    struct IntCase {
        const char* name;
        int value;
    } ints[] = {{"fontSizeSpinBox", 42}, {"horizontalMarginSpinBox", 40}, {"verticalMarginSpinBox", 40}};
    for (const IntCase& c : ints) {
        auto* box = control<QSpinBox>(console, c.name);
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->value(), c.value) << c.name;
        EXPECT_FALSE(box->isEnabled()) << c.name << " stays disabled until a script is loaded";
    }
    auto* spacing = control<QDoubleSpinBox>(console, "lineSpacingSpinBox");
    ASSERT_NE(spacing, nullptr);
    EXPECT_DOUBLE_EQ(spacing->value(), 1.2);
    EXPECT_FALSE(control<QAbstractButton>(console, "alignLeftButton")->isChecked());
    EXPECT_TRUE(control<QAbstractButton>(console, "alignCenterButton")->isChecked());
    EXPECT_FALSE(control<QAbstractButton>(console, "alignRightButton")->isChecked());
}

TEST_F(ConsoleStyleToolbar, ControlsChangeTheOpenScriptsStyle) {
    MainConsoleWindow console;
    // Parented to the console, so the script is deleted with the window even when an assertion
    // ends the test early.
    auto* loaded = new tarvo::data::ScriptData(&console);
    ASSERT_TRUE(loaded->load_from_file(write_script(QStringLiteral("show.qivs"))));
    ASSERT_TRUE(console._on_script_loaded(loaded));
    // A clean state here is what gives the later dirty check its meaning: the flag can then only
    // have been raised by the font size change.
    ASSERT_FALSE(console.autosave_manager->is_dirty());
    // Enabling the controls after a load belongs to the load; here they are
    // enabled directly so the buttons take clicks.
    for (const char* name : {"alignLeftButton", "alignCenterButton", "alignRightButton"})
        control<QAbstractButton>(console, name)->setEnabled(true);

    // setValue works on a disabled spin box, unlike click() on a disabled button, so the boxes
    // need no enabling. The request for 300 is cut to the maximum of 200 before the change signal
    // goes out, and 200 is what reaches the style record.
    control<QSpinBox>(console, "fontSizeSpinBox")->setValue(300);
    EXPECT_EQ(control<QSpinBox>(console, "fontSizeSpinBox")->value(), 200) << "shown clamped to the range";
    EXPECT_EQ(console.style_data["size"], 200);
    EXPECT_TRUE(console.autosave_manager->is_dirty());
    control<QDoubleSpinBox>(console, "lineSpacingSpinBox")->setValue(2.5);
    control<QSpinBox>(console, "horizontalMarginSpinBox")->setValue(65);
    control<QSpinBox>(console, "verticalMarginSpinBox")->setValue(15);
    auto* fonts = control<QComboBox>(console, "fontComboBox");
    QString family;
    // Picks an index other than the current one, because selecting the same entry again emits no
    // change. From index 0 it goes to 1, from any other index to 0. With fewer than two families
    // the step is skipped and the family name stays empty.
    if (fonts->count() > 1) {
        fonts->setCurrentIndex(fonts->currentIndex() == 0 ? 1 : 0);
        family = fonts->currentText();
        EXPECT_EQ(console.style_data["font"], family.toStdString());
    }

    auto* left = control<QAbstractButton>(console, "alignLeftButton");
    left->click();
    EXPECT_EQ(console.style_data["alignment"], "left");
    EXPECT_TRUE(left->isChecked());
    EXPECT_FALSE(control<QAbstractButton>(console, "alignCenterButton")->isChecked());
    left->click();  // clicking the checked button keeps its alignment shown
    EXPECT_TRUE(left->isChecked());
    EXPECT_EQ(console.style_data["alignment"], "left");

    // What the save takes into the script's document.
    console.script_data->sync_style_from_dict(console.style_data, console.selected_languages);
    const auto& style = console.script_data->document()->style;
    EXPECT_EQ(style.size, 200);
    EXPECT_DOUBLE_EQ(style.line_height, 2.5);
    EXPECT_EQ(style.horizontal_margin, 65);
    EXPECT_EQ(style.alignment, QStringLiteral("left"));
    // An empty name means that the font step was skipped, so there is no chosen family to compare
    // with.
    if (!family.isEmpty()) { EXPECT_EQ(style.font, family); }
    // Read from the console's own record, whereas the checks before it read the document that the
    // sync filled.
    EXPECT_EQ(console.style_data["vertical_margin"], 15);
}
