// The recognition-strategy settings entry: the script's hot-word identifier
// read from the saved file, the dialog pre-filled and reused, and what the
// operator confirms handed to the alignment component.
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/alignment_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/alignment_settings_popup.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "support/log_capture.h"

using tarvo::utils::Json;
using tarvo::views::MainConsoleWindow;

namespace {

// Stands in for the alignment component. Only the runtime configuration matters here: tests set
// what is read from it and inspect what is written to it, while the other calls return fixed
// answers.
class FakeAlignment : public tarvo::core::AlignmentManager {
public:
    // The starting state has no vocabulary name, which lets the script's hot word be filled in.
    Json config = Json{{"aws", {{"use_vocabulary", false}, {"vocabulary_name", nullptr}}}};
    std::vector<Json> applied;
    bool accept = true;
    bool is_running() const override { return false; }
    bool is_initialized() const override { return false; }
    bool is_connected() const override { return false; }
    bool gate_open() const override { return false; }
    bool initialize_components(tarvo::data::ScriptData*) override { return true; }
    bool are_all_components_ready() const override { return false; }
    bool start_alignment() override { return true; }
    bool stop_alignment() override { return true; }
    void start_tracking() override {}
    void stop_tracking() override {}
    bool connect_aws() override { return true; }
    void disconnect_aws() override {}
    bool set_control_mode(const QString&) override { return true; }
    QString get_control_mode() const override { return {}; }
    bool set_demo_paused(bool) override { return false; }
    bool set_asr_source(const Json&) override { return true; }
    // Returns a copy, so whatever the console fills in for the dialog does not change the
    // component's own configuration.
    Json get_runtime_config() const override { return config; }
    bool set_runtime_config(const Json& c) override {
        // Recorded before the answer is given, so a refused configuration shows up in the list
        // too.
        applied.push_back(c);
        return accept;
    }
    void cleanup_components() override {}
    tarvo::utils::Json tracker_view() const override { return nullptr; }
    void shutdown(double) override {}
};

// Records each configuration it is given instead of showing it in the widgets. The number of
// entries therefore tells how often the console filled the dialog.
class FakeDialog : public tarvo::ui::AlignmentStrategySettingsDialog {
public:
    using AlignmentStrategySettingsDialog::AlignmentStrategySettingsDialog;
    std::vector<Json> loaded;
    void load_config(const Json& c) override { loaded.push_back(c); }
};

}  // namespace

// Holds a real console together with a temporary script file. The alignment component and the
// dialog factory are added only by the tests that need them, so their absence can be tested as
// well.
class ConsoleStrategySettings : public ::testing::Test {
protected:
    // The factory is registered globally and captures this fixture. Replacing it with an empty one
    // keeps a later test from calling into a destroyed object.
    void TearDown() override { tarvo::ui::register_alignment_strategy_settings_dialog_factory({}); }

    // A saved script whose top level is `root`.
    void save_script(const QByteArray& body) {
        // Every call overwrites the same file, so a test can change the saved script between two
        // steps.
        const QString p = dir.filePath("show.qivs");
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
        f.close();
        // Only the path is set and the script is not loaded. The hot word must therefore come from
        // reading the file.
        console.script_data->set_filepath(p);
    }
    QString status() const { return console.widget_attribute_as<QLabel>("status_label")->text(); }
    // Ownership passes to the console. The returned pointer is for inspection and is valid only
    // until the console's alignment_manager is replaced or reset.
    FakeAlignment* with_alignment() {
        auto fake = std::make_unique<FakeAlignment>();
        FakeAlignment* raw = fake.get();
        console.alignment_manager = std::move(fake);
        return raw;
    }
    std::vector<FakeDialog*> register_dialogs() {
        // Nothing is created here. A dialog is added to `made` only when the console asks the
        // factory for one, so the list's size counts the creations.
        tarvo::ui::register_alignment_strategy_settings_dialog_factory([this](QWidget* parent) {
            auto* d = new FakeDialog(parent);
            made.push_back(d);
            return d;
        });
        return made;
    }

    QTemporaryDir dir;
    MainConsoleWindow console;
    std::vector<FakeDialog*> made;
};

TEST_F(ConsoleStrategySettings, HotWordIsTakenFromTheSavedFileInItsOrder) {
    // The top-level key wins once trimmed, and a blank one falls through to mics. Within mics
    // hotword_id comes before asr_hotword_id, but within miscs it is the other way round. A miscs
    // that is not an object is skipped in favour of misc, and the number 4711 is turned into text.
    struct Case {
        const char* meta;
        const char* expected;
    } cases[] = {
        {R"({"hotword_id": "  hw-1 "})", "hw-1"},
        {R"({"hotword_id": "   ", "mics": {"hotword_id": "m-1"}})", "m-1"},
        {R"({"mics": {"asr_hotword_id": "m-asr", "hotword_id": "m-hw"}})", "m-hw"},
        {R"({"miscs": {"hotword_id": "s-hw", "asr_hotword_id": "s-asr"}})", "s-asr"},
        {R"({"miscs": "text", "misc": {"hotword_id": "x-hw"}})", "x-hw"},
        {R"({"hotword_id": 4711})", "4711"},
        {R"({"hotword_id": null, "mics": []})", ""},
    };
    for (const Case& c : cases) {
        save_script(QByteArray(R"({"meta": )") + c.meta + "}");
        EXPECT_EQ(console._resolve_script_aws_custom_word(), QString::fromUtf8(c.expected)) << c.meta;
    }
}

// A path of spaces counts as unsaved and is not even tried. An existing file with unusable content
// is logged as a failure, but the lookup still returns normally.
TEST_F(ConsoleStrategySettings, UnsavedOrBrokenFilesYieldNoHotWord) {
    tarvo::testing::LogCapture log;
    console.script_data->set_filepath("  ");
    EXPECT_EQ(console._resolve_script_aws_custom_word(), "");
    EXPECT_EQ(log.count_containing("读取剧本 AWS custom word 失败"), 0) << "no disk access, no log";

    save_script("{not json");
    EXPECT_EQ(console._resolve_script_aws_custom_word(), "");
    // Valid JSON, but an array at the top level instead of an object. It is logged just like the
    // unparsable text before it, which makes two entries.
    save_script("[1, 2]");
    EXPECT_EQ(console._resolve_script_aws_custom_word(), "");
    EXPECT_EQ(log.count_containing("读取剧本 AWS custom word 失败: "), 2);
}

// With no factory registered the dialog cannot be created. The failure ends in one log entry and a
// status message, and no dialog pointer is kept.
TEST_F(ConsoleStrategySettings, WithoutTheDialogComponentOpeningFailsAndTheConsoleGoesOn) {
    tarvo::testing::LogCapture log;
    console.placeholder_action_2();
    EXPECT_EQ(log.count_containing("打开识别策略参数面板失败: "), 1);
    EXPECT_EQ(status(), tarvo::i18n::tr("打开识别策略参数面板失败"));
    EXPECT_TRUE(console._alignment_strategy_settings_dialog.isNull());

    // Another action of the same console still works after the failure and replaces the error in
    // the status line.
    console.placeholder_action_1();
    EXPECT_EQ(status(), tarvo::i18n::tr("音频输入校准参数入口预留"));
}

// Opens the panel three times on one dialog, with no name set, with an operator's name and with
// nothing to fill in. The dialog is loaded anew each time, so it shows the current settings.
TEST_F(ConsoleStrategySettings, OpeningFillsTheScriptVocabularyOnlyWhenNoneIsSetAndReusesTheDialog) {
    register_dialogs();
    FakeAlignment* alignment = with_alignment();
    save_script(R"({"meta": {"hotword_id": "show-words"}})");

    console.placeholder_action_2();
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0]->loaded.size(), 1u);
    // The component had this switched off. Filling in the script's hot word switches it on too,
    // since the name would have no effect otherwise.
    EXPECT_EQ(made[0]->loaded[0]["aws"]["use_vocabulary"], true);
    EXPECT_EQ(made[0]->loaded[0]["aws"]["vocabulary_name"], "show-words");
    EXPECT_TRUE(made[0]->isVisible());
    EXPECT_EQ(status(), tarvo::i18n::tr("已打开识别策略参数面板"));

    // The saved script still offers "show-words", but a name that is already set takes precedence
    // over it.
    alignment->config["aws"]["vocabulary_name"] = "operator-set";
    console.placeholder_action_2();
    EXPECT_EQ(made.size(), 1u) << "one dialog for both clicks";
    ASSERT_EQ(made[0]->loaded.size(), 2u);
    EXPECT_EQ(made[0]->loaded[1]["aws"]["vocabulary_name"], "operator-set");

    alignment->config["aws"]["vocabulary_name"] = "";
    // The meta data now has no hot-word key, so there is nothing to fill in: the vocabulary stays
    // switched off and the dialog receives null as its name.
    save_script(R"({"meta": {}})");
    console.placeholder_action_2();
    EXPECT_EQ(made[0]->loaded[2]["aws"]["use_vocabulary"], false);
    EXPECT_TRUE(made[0]->loaded[2]["aws"]["vocabulary_name"].is_null());
}

// Goes through acceptance, refusal and a missing component in turn. The highlight style follows
// only when the component accepts the settings.
TEST_F(ConsoleStrategySettings, ConfirmedSettingsReachTheComponentAndTheAssistHighlight) {
    register_dialogs();
    FakeAlignment* alignment = with_alignment();
    console.placeholder_action_2();
    ASSERT_EQ(made.size(), 1u);

    auto cues = std::make_shared<std::vector<tarvo::models::CuePtr>>();
    cues->push_back(std::make_shared<tarvo::models::Cue>(1, "A", "one"));
    console.theater_model->set_cues(cues);
    // Row 0 is highlighted before the first colour is read, so a later difference comes from the
    // new style and not from the highlight being switched on.
    console.theater_model->set_assist_highlight(0);
    const QModelIndex cell = console.theater_model->index(0, 2);
    const QVariant before = console.theater_model->data(cell, Qt::BackgroundRole);

    const Json confirmed = {{"aws", {{"use_vocabulary", false}}},
                            {"assist_highlight_color", "#FF0000"},
                            {"assist_highlight_opacity", 250}};
    // Emitting the dialog's signal stands for the operator confirming. The component receives the
    // whole object, including the two highlight values.
    emit made[0]->applied(confirmed);
    ASSERT_EQ(alignment->applied.size(), 1u);
    EXPECT_EQ(alignment->applied[0], confirmed);
    EXPECT_EQ(status(), tarvo::i18n::tr("识别策略参数已应用；如已初始化请重新执行初始化/重置"));
    const QVariant after = console.theater_model->data(cell, Qt::BackgroundRole);
    EXPECT_NE(before, after) << "the assist highlight took the new style";

    alignment->accept = false;
    // Colour and opacity both differ from the accepted ones, so a highlight that wrongly followed
    // the refused settings would show up in the comparison with `after`.
    emit made[0]->applied(Json{{"assist_highlight_color", "#00FF00"}, {"assist_highlight_opacity", 10}});
    EXPECT_EQ(status(), tarvo::i18n::tr("识别策略参数应用失败"));
    EXPECT_EQ(console.theater_model->data(cell, Qt::BackgroundRole), after) << "highlight unchanged on refusal";

    // Without a component confirming changes nothing and shows nothing.
    console.alignment_manager.reset();
    console.update_status("before");
    // Called directly and not through the dialog. The component is gone, so the call must return
    // without touching the status text; `alignment` may no longer be used from here on.
    console._apply_alignment_strategy_settings(confirmed);
    EXPECT_EQ(status(), "before");
}
