// The console around its style manager: the manager's settings taken into
// the runtime style, its languages kept in step, and the modal manager.
#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/data/language_catalogue.h"
#include "app/views/style_manager_dialog.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using namespace console_test;
using tarvo::utils::Json;
using tarvo::views::StyleManagerDialog;

namespace {
// Every key the console takes from the manager, in its order.
const char* const TAKEN_KEYS[] = {"font", "size", "position", "line_height", "language_spacing",
                                  "horizontal_margin", "vertical_margin", "alignment", "scale_min", "scale_max",
                                  "font_min_primary", "font_max_primary", "font_min_secondary", "font_max_secondary"};
// No window manager is set up in these tests, so each attempt to carry the style onto the windows
// leaves this message in the log. Counting it shows whether the projection step was reached.
const char* const NO_WINDOWS = "没有找到字幕窗口管理器，无法同步样式";
}  // namespace

// on_style_changed runs in a fixed course: take the manager's settings, project them onto the
// windows, set the status text, mark the script as edited. The tests watch each stage from
// outside, through style_data, the log, the status and the autosave generation.
class ConsoleStyleManager : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // The "[source=style_manager]" entry is looked for in the log, so debug output of the
        // autosave category is switched on for the time of the test.
        QLoggingCategory::setFilterRules(QStringLiteral("app.core.autosave.autosave_manager.debug=true"));
    }
    void TearDown() override {
        // Filter rules hold for the whole process. An empty rule string removes the ones set
        // above, so later tests don't inherit the extra debug output.
        QLoggingCategory::setFilterRules(QString());
        ConsoleFixture::TearDown();
    }
    // The non-modal manager as the console binds it.
    StyleManagerDialog* bind_manager(Console& console) {
        // The console is the parent and therefore deletes the manager; the tests must not delete
        // it themselves.
        auto* manager = new StyleManagerDialog(&console);
        console.style_manager_dialog = manager;
        QObject::connect(manager, &StyleManagerDialog::styleChanged, &console, &MainConsoleWindow::on_style_changed);
        return manager;
    }
    void ready(Console& console) {
        wire(console);
        open(console, numbered_document(2));
        // Opening a script may leave a status text. Clearing it last means that any text found
        // later comes from the call under test, and that an empty status proves nothing was
        // reported.
        console.update_status(QString());
    }
};

TEST_F(ConsoleStyleManager, SettingsReplaceTheRuntimeStyleAndColoursMerge) {
    Console console;
    ready(console);
    // Colours are merged key by key, unlike the other settings. "default" and "Bob" take the
    // manager's values, "Cid" is added, and "highlight" and "Ann" stay because the manager doesn't
    // mention them.
    console.style_data["color"] = Json{{"default", "#FFFFFF"}, {"highlight", "#FF0000"}, {"Ann", "#111111"}, {"Bob", "#222222"}};
    StyleManagerDialog* manager = bind_manager(console);
    manager->style_data["font"] = "Serif";
    manager->style_data["size"] = 55;
    manager->style_data["color"] = Json{{"default", "#EEEEEE"}, {"Bob", "#333333"}, {"Cid", "#444444"}};
    manager->style_data["position"] = Json{{"x", 3}, {"y", -4}};
    manager->style_data["scale_min"] = 4.0;  // above scale_max: copied as it is
    manager->style_data["scale_max"] = 2.0;
    manager->style_data["horizontal_margin"] = 12;
    manager->style_data["alignment"] = "left";
    // The colour is split in two: 10, 20 and 30 become the hex pairs 0a, 14 and 1e in
    // background_color, and the alpha of 99 is stored as a number in background_alpha.
    manager->current_background_color = QColor(10, 20, 30, 99);
    manager->selected_languages = {"original", "en"};
    // Read before the signal, so that the check for generation + 1 proves exactly one edit mark
    // for one change of style.
    const std::int64_t generation = console.autosave_manager->current_generation();
    tarvo::testing::LogCapture log;

    emit manager->styleChanged();

    const Json settings = manager->get_style_settings();
    // The comparison is with what get_style_settings() returns, not with the raw style_data of the
    // manager, since that call is the form the console takes the values in.
    for (const char* key : TAKEN_KEYS) EXPECT_EQ(console.style_data[key], settings[key]) << key;
    EXPECT_EQ(console.style_data["scale_min"], 4.0);
    EXPECT_EQ(console.style_data["color"], (Json{{"default", "#EEEEEE"}, {"highlight", "#FF0000"}, {"Ann", "#111111"},
                                                 {"Bob", "#333333"}, {"Cid", "#444444"}}));
    EXPECT_EQ(console.style_data["background_color"], "#0a141e");
    EXPECT_EQ(console.style_data["background_alpha"], 99);
    // These keys must not leak into the runtime style. The languages travel separately and are
    // checked in selected_languages below.
    for (const char* ignored : {"line_spacing", "selected_languages", "secondary_language", "show_secondary_language"})
        EXPECT_FALSE(console.style_data.contains(ignored)) << ignored;
    EXPECT_EQ(console.selected_languages, (QStringList{"original", "en"}));
    EXPECT_EQ(log.count_containing(NO_WINDOWS), 1) << "projected onto the windows";
    EXPECT_EQ(status(console), "样式已更新并应用到所有字幕窗口");
    EXPECT_EQ(console.autosave_manager->current_generation(), generation + 1);
    EXPECT_EQ(log.count_containing("[source=style_manager]"), 1);
}

TEST_F(ConsoleStyleManager, AColourValueThatIsNoMappingReplacesTheMap) {
    Console console;
    ready(console);
    console.style_data["color"] = Json{{"Ann", "#111111"}};
    StyleManagerDialog* manager = bind_manager(console);
    // A plain string can't be merged into a map, so it takes the place of the whole map and "Ann"
    // is lost.
    manager->style_data["color"] = "#ABCDEF";
    console.on_style_changed();
    EXPECT_EQ(console.style_data["color"], "#ABCDEF");
    console.style_data.erase("color");
    manager->style_data["color"] = Json{{"Ann", "#222222"}};
    console.on_style_changed();
    EXPECT_EQ(console.style_data["color"], (Json{{"Ann", "#222222"}})) << "a missing map is created";
}

TEST_F(ConsoleStyleManager, WithoutAManagerNothingHappens) {
    Console console;
    ready(console);
    const Json before = console.style_data;
    const std::int64_t generation = console.autosave_manager->current_generation();
    tarvo::testing::LogCapture log;
    // style_manager_dialog is still null here. The call has to return before its first stage, so
    // style, status, generation and projection log all stay as they were.
    console.on_style_changed();
    EXPECT_EQ(console.style_data, before);
    EXPECT_EQ(status(console), "");
    EXPECT_EQ(console.autosave_manager->current_generation(), generation);
    EXPECT_EQ(log.count_containing(NO_WINDOWS), 0);
}

TEST_F(ConsoleStyleManager, NoBackgroundColourOrNoLanguagesKeepWhatTheSettingsAndTheConsoleHave) {
    Console console;
    ready(console);
    console.selected_languages = {"original", "fr"};
    StyleManagerDialog* manager = bind_manager(console);
    // An invalid QColor stands for no chosen colour. The background then comes from the settings
    // themselves, and an empty language list leaves the console's own selection in force.
    manager->current_background_color = QColor();
    manager->selected_languages.clear();
    console.on_style_changed();
    const Json settings = manager->get_style_settings();
    EXPECT_EQ(console.style_data["background_color"], settings["background_color"]);
    EXPECT_EQ(console.style_data["background_alpha"], settings["background_alpha"]);
    EXPECT_EQ(console.selected_languages, (QStringList{"original", "fr"}));
    EXPECT_EQ(status(console), "样式已更新并应用到所有字幕窗口");
}

TEST_F(ConsoleStyleManager, AFailureIsLoggedAndSkipsProjectionStatusAndMark) {
    Console console;
    ready(console);
    bind_manager(console);
    // String keys can't be stored in a JSON array, so taking over the first setting fails. The
    // error must be caught and logged once, and the later stages, from projection to edit mark,
    // must not run.
    console.style_data = Json::array();  // no mapping to take keys into
    const std::int64_t generation = console.autosave_manager->current_generation();
    tarvo::testing::LogCapture log;
    console.on_style_changed();
    EXPECT_EQ(log.count_containing("[CRITICAL] app.views.main_console - 应用样式变化时出错: "), 1);
    EXPECT_EQ(log.count_containing(NO_WINDOWS), 0);
    EXPECT_EQ(status(console), "");
    EXPECT_EQ(console.autosave_manager->current_generation(), generation);
}

// _apply_style_changes hands the console's style to the open manager, whose styleChanged signal
// leads back into on_style_changed. The round trip must keep the values and must not count as an
// edit by the user.
TEST_F(ConsoleStyleManager, TheConsolesOwnStyleChangesComeBackThroughTheManager) {
    Console console;
    ready(console);
    StyleManagerDialog* manager = bind_manager(console);
    console.style_data["size"] = 61;
    // The manager works with whole numbers for the margin, and the fraction is cut off, not
    // rounded: 17.9 comes back as 17, where rounding would give 18.
    console.style_data["horizontal_margin"] = 17.9;
    console.selected_languages = {"original", "de"};
    ASSERT_NE(console.autosave_manager, nullptr);
    // The script must be unedited before the call; otherwise the check after it couldn't tell an
    // echo from an earlier edit.
    ASSERT_FALSE(console.autosave_manager->is_dirty());
    console._apply_style_changes();
    EXPECT_FALSE(console.autosave_manager->is_dirty()) << "the console's own style echoed back is no edit";
    EXPECT_EQ(manager->style_data["size"], 61);
    EXPECT_EQ(console.style_data["horizontal_margin"], 17) << "back in the manager's integer form";
    EXPECT_EQ(console.selected_languages, (QStringList{"original", "de"}));
    EXPECT_EQ(status(console), "样式已更新并应用到所有字幕窗口");
}

TEST_F(ConsoleStyleManager, LanguagesReachOnlyAnOpenManager) {
    Console console;
    ready(console);
    console._update_style_manager_languages();  // no manager: nothing to do
    StyleManagerDialog* manager = bind_manager(console);
    // A single made-up entry serves as a marker: as long as the size stays 1, the update has not
    // touched the hidden manager.
    manager->set_available_languages({{"Old", "old"}});
    console._update_style_manager_languages();
    EXPECT_EQ(manager->available_languages.size(), 1u) << "a manager never shown is not updated";

    manager->show();
    console._update_style_manager_languages();
    // When the script has no translation columns, the manager offers the full catalogue. Once a
    // column exists, the list is narrowed to the script's own columns, here English alone.
    EXPECT_EQ(manager->available_languages, tarvo::data::supported_language_map()) << "a script without translations";
    console.script_model->add_language_column("English", "en", std::nullopt, false);
    console._update_style_manager_languages();
    EXPECT_EQ(manager->available_languages, (tarvo::utils::OrderedMap<QString, QString>{{"English", "en"}}));

    manager->close();
    console.script_model->add_language_column("Deutsch", "de", std::nullopt, false);
    console._update_style_manager_languages();
    // With two columns in the model an update would have given two entries, so a size of 1 shows
    // that the list from before closing was kept.
    EXPECT_EQ(manager->available_languages.size(), 1u) << "a closed manager is not updated";
}

TEST_F(ConsoleStyleManager, ModalManagerLogsOnlyAnAcceptanceAndTouchesNothing) {
    struct Case {
        bool accept;
        int logged;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        Console console;
        ready(console);
        const Json before = console.style_data;
        bool seen_unbound = false;
        QTimer answer;
        answer.setInterval(5);
        // show_style_manager_dialog blocks until its dialog is closed, so the answer has to come
        // from inside the dialog's own event loop. The timer is started beforehand and looks every
        // 5 ms until the modal dialog is there.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<StyleManagerDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            answer.stop();
            seen_unbound = !dialog->script_data && !dialog->subtitle_window_manager && dialog->available_languages.empty();
            // The dialog's style is changed before it is closed. If the console took over anything
            // from the modal manager, even on acceptance, size 99 would turn up in the comparison
            // with the earlier style.
            dialog->style_data["size"] = 99;
            c.accept ? dialog->accept() : dialog->reject();
        });
        answer.start();
        tarvo::testing::LogCapture log;
        console.show_style_manager_dialog();
        EXPECT_TRUE(seen_unbound);
        // Accepting leaves one entry in the log, rejecting none. This is the sole difference
        // between the two cases; style, pointer and status are the same in both.
        EXPECT_EQ(log.count_containing("[INFO] default - 样式管理完成"), c.logged) << c.accept;
        EXPECT_EQ(console.style_data, before);
        EXPECT_EQ(console.style_manager_dialog, nullptr) << "not kept as the non-modal manager";
        EXPECT_EQ(status(console), "");
    }
}
