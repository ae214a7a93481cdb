// Demo mode from the console's side over a scripted runtime: choosing the
// pack, the source handed over, the question about the pack's script, a
// manifest whose script leads out of the pack, and pause.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/alignment_manager.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_document_helpers.h"
#include "tests/app/views/alignment_test_runtime.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/wait_until.h"

using alignment_test::RecordingPanel;
using alignment_test::ScriptedRuntime;
using tarvo::utils::Json;

namespace {

// Toggles demo mode on a console whose runtime records the sources it is handed, with real pack
// folders and manifests in a temporary directory. Turning it on looks for a manifest in the
// default pack or asks for a folder, hands the source to the runtime, and then compares the
// manifest's fingerprint with the open script's to decide whether to offer the pack's script. The
// pack lookup and the fingerprint are functions registered globally by the fixture, so they must
// be cleared after each test. Modal dialogs are answered by a timer while the toggle is still
// blocked in them.
QString tr(const char* text, const tarvo::i18n::TextValues& values = {}) { return tarvo::i18n::tr(text, values).render(); }

// The untranslated source text; the tests pass it through tr when they compare, so the expectation
// follows the current language.
const QString DEMO_ON = QStringLiteral(
    "演示模式已开启：在剧场表格里选中要开始的台词，连接后点「开始追踪」，录音从该句前 3 秒开始播放");

// The fingerprint this test's runtime computes.
QString fingerprint_of(const QStringList& lines) { return QStringLiteral("fp:") + lines.join(QLatin1Char('|')); }

// Answers the folder dialog (with `folder`, empty: cancel) and the question
// box (Yes or No); records what each showed.
struct DialogAnswerer {
    // A modal dialog blocks the test's own code but runs an event loop, so a timer is what can
    // still reach it.
    QTimer timer;
    QString folder;
    bool answer_yes = false;
    QStringList folder_dialogs;  // "caption|start folder"
    QStringList questions;       // "title|text"
    DialogAnswerer() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Null while no dialog is open; both casts then fail and the tick does nothing.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                folder_dialogs << dialog->windowTitle() + "|" + dialog->directory().absolutePath();
                if (folder.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(folder);
                    // accept is a protected slot of QFileDialog, so it is reached by name through
                    // the meta-object system.
                    QMetaObject::invokeMethod(dialog, "accept");
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions << box->windowTitle() + "|" + box->text();
                // The box must offer both Yes and No, since button() returns null for a button it
                // lacks.
                box->button(answer_yes ? QMessageBox::Yes : QMessageBox::No)->click();
            }
        });
        timer.start();
    }
};

class ConsoleAlignmentDemo : public console_test::ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        packs = std::make_unique<QTemporaryDir>();
        default_pack = packs->filePath("default/pack");
        // The folder exists but holds no manifest, so the default pack does not count as one until
        // a test writes it.
        QDir().mkpath(default_pack);
        // The registration is global and its first function captures the fixture, which is why
        // TearDown replaces both with an empty set.
        tarvo::core::register_alignment_demo_functions(
            {[this] { return default_pack; }, [](const QStringList& lines) { return fingerprint_of(lines); }});
        console = std::make_unique<console_test::Console>();
        wire(*console);
        auto owned = std::make_unique<ScriptedRuntime>();
        runtime = owned.get();
        console->alignment_manager = std::move(owned);
        panel = new RecordingPanel(console.get());
        console->ui->add_attribute(QStringLiteral("alignmentControlPanel"), panel);
        console->update_status(UNTOUCHED);
    }
    void TearDown() override {
        // The console is destroyed while the demo functions are still registered, and only then
        // are they withdrawn.
        console.reset();
        tarvo::core::register_alignment_demo_functions({});
        ConsoleFixture::TearDown();
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only, not
    // the calling test. An existing manifest is overwritten.
    static void write_manifest(const QString& folder, const Json& manifest) {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath("manifest.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(manifest.dump()));
    }
    QString status() const { return console_test::ConsoleFixture::status(*console); }
    // The open script's fingerprint as the runtime computes it.
    QString open_fingerprint() const {
        QStringList lines;
        // Lines are joined in cue order, so a script with the lines a and b gives "fp:a|b".
        for (const auto& cue : *console->script_data->cues()) lines << cue->line;
        return fingerprint_of(lines);
    }

    // A marker for the status line: if it is still there after a call, no message was written.
    const QString UNTOUCHED = QStringLiteral("untouched");
    std::unique_ptr<QTemporaryDir> packs;
    QString default_pack;
    std::unique_ptr<console_test::Console> console;
    ScriptedRuntime* runtime = nullptr;
    RecordingPanel* panel = nullptr;
};

}  // namespace

TEST_F(ConsoleAlignmentDemo, TurningOffHandsNoSourceAndOnlySyncs) {
    runtime->accept_source = false;  // the answer is ignored
    console->_panel_demo_toggled(false);
    ASSERT_EQ(runtime->sources.size(), 1u);
    // Off is expressed as a null source, not as a demo source with some flag.
    EXPECT_TRUE(runtime->sources[0].is_null());
    EXPECT_EQ(status(), UNTOUCHED);
    EXPECT_EQ(panel->state_labels, 1);
}

TEST_F(ConsoleAlignmentDemo, DefaultPackWithTheOpenScriptsFingerprint) {
    DialogAnswerer answers;
    open(*console, console_test::numbered_document(2));
    // The script must be open before this, because the manifest takes its fingerprint from it.
    // Equal fingerprints are what keeps the question away.
    write_manifest(default_pack, {{"name", "Demo"}, {"cue_lines_sha256", open_fingerprint().toStdString()},
                                  {"script", "show.qivs"}});
    console->_panel_demo_toggled(true);
    EXPECT_TRUE(answers.folder_dialogs.isEmpty());
    EXPECT_TRUE(answers.questions.isEmpty());
    ASSERT_EQ(runtime->sources.size(), 1u);
    // The whole object is compared: the manifest's script and fingerprint stay with the console
    // and are not passed on.
    EXPECT_EQ(runtime->sources[0], (Json{{"kind", "demo"}, {"pack", default_pack.toStdString()}, {"name", "Demo"}}));
    EXPECT_EQ(status(), tr(DEMO_ON.toUtf8().constData()));
    EXPECT_EQ(panel->state_labels, 1);
}

TEST_F(ConsoleAlignmentDemo, FingerprintQuestionTable) {
    struct Row {
        const char* name;
        bool script_open;
        Json manifest;
        bool asked;
    };
    // A missing fingerprint and a missing script count as equal, so the first row asks nothing. As
    // soon as just one side is present, or the two differ, the question comes.
    const std::vector<Row> rows = {
        {"no script and no fingerprint: equal", false, {{"script", "s.qivs"}}, false},
        {"no script but a fingerprint", false, {{"cue_lines_sha256", "abc"}, {"script", "s.qivs"}}, true},
        {"another script's fingerprint", true, {{"cue_lines_sha256", "abc"}, {"script", "s.qivs"}}, true},
        {"open script but no fingerprint", true, {{"script", "s.qivs"}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new console per row, so that no script opened by an earlier row is left. The fixture's
        // panel dies with the old console and is not replaced, so this test must not use the panel
        // pointer.
        console = std::make_unique<console_test::Console>();
        wire(*console);
        auto owned = std::make_unique<ScriptedRuntime>();
        runtime = owned.get();
        console->alignment_manager = std::move(owned);
        if (row.script_open) open(*console, console_test::numbered_document(2));
        write_manifest(default_pack, row.manifest);
        DialogAnswerer answers;  // answers No
        console->_panel_demo_toggled(true);
        // The source is handed over in every row, whether or not the question is asked and
        // although it is answered with No.
        ASSERT_EQ(runtime->sources.size(), 1u);
        EXPECT_TRUE(runtime->sources[0]["name"].is_null()) << "a manifest without name hands none";
        if (row.asked) {
            // The question shows the script's full path, resolved against the pack folder, not the
            // relative name from the manifest.
            EXPECT_EQ(answers.questions,
                      QStringList{tr("演示模式") + "|" +
                                  tr("当前剧本不是演示包的剧本。是否打开演示剧本？\n{v0}",
                                     {{"v0", QDir(default_pack).filePath("s.qivs")}})});
        } else {
            EXPECT_TRUE(answers.questions.isEmpty());
        }
        // Answering No keeps demo mode on with the current script.
        EXPECT_EQ(status(), tr(DEMO_ON.toUtf8().constData()));
    }
}

TEST_F(ConsoleAlignmentDemo, ChoosingAFolderWhenTheDefaultHasNoManifest) {
    // The folder starts empty, which makes the answerer cancel the first dialog.
    DialogAnswerer answers;
    // Cancelled: nothing reaches the runtime; the panel is redrawn.
    console->_panel_demo_toggled(true);
    // The dialog opens in the parent of the default pack: for default/pack that is the default
    // folder.
    EXPECT_EQ(answers.folder_dialogs,
              QStringList{tr("选择演示包文件夹") + "|" + QFileInfo(default_pack).path()});
    EXPECT_TRUE(runtime->sources.empty());
    EXPECT_EQ(status(), UNTOUCHED);
    EXPECT_EQ(panel->state_labels, 1);

    // A folder without a manifest is no pack.
    const QString empty_folder = packs->filePath("empty");
    QDir().mkpath(empty_folder);
    answers.folder = empty_folder;
    console->_panel_demo_toggled(true);
    EXPECT_TRUE(runtime->sources.empty());
    EXPECT_EQ(status(), tr("不是有效的演示包（缺少 manifest.json）: {v0}", {{"v0", empty_folder}}));

    // A chosen pack is handed over.
    const QString chosen = packs->filePath("chosen");
    write_manifest(chosen, {{"name", "Chosen"}, {"script", "s.qivs"}});
    answers.folder = chosen;
    console->_panel_demo_toggled(true);
    // Exactly one source after three attempts shows that the cancelled and the invalid choice
    // handed over nothing.
    ASSERT_EQ(runtime->sources.size(), 1u);
    EXPECT_EQ(runtime->sources[0]["pack"], chosen.toStdString());
    EXPECT_EQ(runtime->sources[0]["name"], "Chosen");
}

TEST_F(ConsoleAlignmentDemo, FailuresAndRefusals) {
    struct Row {
        const char* name;
        QByteArray manifest;  // empty: write none
        bool accept_source;
        bool functions;
        size_t sources;
        QString status_start;  // the status line starts with it
    };
    // Filling the placeholder with nothing leaves the fixed start of the message, so the rows need
    // not know the reason that follows it.
    const QString failed = tr("切换演示模式失败: {v0}", {{"v0", ""}});
    // The sources column tells how far the toggle got. A manifest that cannot be used, or missing
    // demo functions, fails before the runtime is asked and gives 0. A bad or missing script path
    // is noticed after the source was handed over and gives 1.
    const std::vector<Row> rows = {
        {"script leading out of the pack", R"({"cue_lines_sha256":"x","script":"../outside.qivs"})", true, true, 1,
         failed},
        {"absolute script path", R"({"cue_lines_sha256":"x","script":"/etc/passwd"})", true, true, 1, failed},
        {"no script when the fingerprints differ", R"({"cue_lines_sha256":"x"})", true, true, 1, failed},
        {"not JSON", "{oops", true, true, 0, failed},
        {"not an object", "[]", true, true, 0, failed},
        {"source refused: silent", R"({"cue_lines_sha256":"x","script":"s.qivs"})", false, true, 1, UNTOUCHED},
        {"no demo functions", R"({"script":"s.qivs"})", true, false, 0, failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DialogAnswerer answers;
        runtime->sources.clear();
        runtime->accept_source = row.accept_source;
        console->update_status(UNTOUCHED);
        // The manifest of the previous row must go, or a row that writes none would reuse it.
        QFile(QDir(default_pack).filePath("manifest.json")).remove();
        if (!row.manifest.isEmpty()) {
            QFile file(QDir(default_pack).filePath("manifest.json"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.manifest);
        }
        // The functions are not registered again afterwards, so a row that clears them has to stay
        // last in the table.
        if (!row.functions) tarvo::core::register_alignment_demo_functions({});
        const int labels = panel->state_labels;
        console->_panel_demo_toggled(true);
        EXPECT_EQ(runtime->sources.size(), row.sources) << "what was done before the failure stays done";
        EXPECT_TRUE(status().startsWith(row.status_start)) << status().toStdString();
        EXPECT_TRUE(answers.questions.isEmpty()) << "no question about a script outside the pack";
        // Compared with the count before the call, because the panel is shared by the rows: each
        // failure still redraws it once.
        EXPECT_EQ(panel->state_labels, labels + 1);
    }
}

TEST_F(ConsoleAlignmentDemo, AnsweringYesOpensThePacksScript) {
    const QString script = QDir(default_pack).filePath("scripts/demo.qivs");
    QDir().mkpath(QFileInfo(script).path());
    tarvo::models::SubtitleDocument doc = console_test::numbered_document(2);
    // A real script file is written, since answering Yes makes the console load it from disk.
    tarvo::data::save_script(doc, script);
    write_manifest(default_pack, {{"cue_lines_sha256", "other"}, {"script", "scripts/demo.qivs"}});
    DialogAnswerer answers;
    answers.answer_yes = true;
    console->_panel_demo_toggled(true);
    EXPECT_EQ(answers.questions.size(), 1);
    EXPECT_EQ(status(), tr(DEMO_ON.toUtf8().constData()));
    // Opening may finish after the toggle has returned, so the path is polled for up to ten
    // seconds while the demo message can be checked at once.
    EXPECT_TRUE(tarvo::testing::wait_until(
        [&] { return tarvo::views::same_script_file(console->script_data->filepath(), script); }, 10000));
}

TEST_F(ConsoleAlignmentDemo, PauseAndMissingManager) {
    runtime->accept_pause = false;
    console->_panel_demo_pause_toggled(true);
    // The pause request reaches the runtime even with no demo under way; the message below comes
    // from its refusal.
    EXPECT_EQ(runtime->calls, QStringList{QStringLiteral("set_demo_paused:true")});
    EXPECT_EQ(status(), tr("只有正在进行的演示可以暂停"));
    runtime->accept_pause = true;
    console->update_status(UNTOUCHED);
    console->_panel_demo_pause_toggled(false);
    // An accepted change of pause writes no message; the panel redraw is its only visible effect
    // here.
    EXPECT_EQ(status(), UNTOUCHED);
    EXPECT_EQ(panel->state_labels, 2);

    // Without a manager the pause only syncs and the demo toggle does nothing.
    console->alignment_manager.reset();
    console->_panel_demo_pause_toggled(true);
    // The missing manager is handled differently by the two slots: the pause still redraws, from 2
    // to 3, and the toggle then leaves the count at 3.
    EXPECT_EQ(panel->state_labels, 3);
    console->_panel_demo_toggled(true);
    EXPECT_EQ(panel->state_labels, 3);
    EXPECT_EQ(status(), UNTOUCHED);
}
