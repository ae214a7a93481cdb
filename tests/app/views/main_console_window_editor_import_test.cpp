// The import command: starting the companion editor, the status line and
// the one download notice, with a real console and a real detached start.
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/user_session.h"
#include "support/scripted_online_worker.h"
#include "app/views/editor_download_dialog.h"
#include "app/views/fluent_main_window.h"
#include "app/i18n/bindings.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"

using namespace console_test;
using tarvo::views::EditorDownloadDialog;

// Records what would have gone to the system browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by its slot name, so "open" must match a slot with a QUrl parameter in
    // a class that has Q_OBJECT. The handler holds for the whole process, not just this test.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Without this, Qt would keep sending https links to a destroyed object in later tests.
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

class ConsoleEditorImport : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        chinese();
    }
    // Chinese in force and every bound text rendered in it again.
    static void chinese() {
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        tarvo::i18n::refresh();
    }
    QTemporaryDir dir;
    // Decides what the import command finds: a path makes that file the editor, and std::nullopt
    // takes the editor away again.
    tarvo::testing::ScopedEnv editor_env{"TARVO_QIV_EXE"};
    QString status(MainConsoleWindow& console) {
        auto* label = console.widget_attribute_as<QLabel>(QStringLiteral("status_label"));
        return label ? label->text() : QString();
    }
    // A real program that leaves a mark when it runs.
    QString fake_editor(const QString& mark) {
        const QString path = dir.filePath(QStringLiteral("TarvoEditor"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The mark path stands in single quotes so that spaces in the temporary directory's name
        // do not split it. The first line makes this a Unix shell script.
        f.write(("#!/bin/sh\ntouch '" + mark + "'\n").toUtf8());
        // The file must be closed before it is started: the text has to be on disk, and Linux
        // refuses to execute a file still open for writing.
        f.close();
        // The execute permission is what separates this editor from the plain files that other
        // tests use as one that cannot start.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
};

TEST_F(ConsoleEditorImport, AFoundEditorIsStartedDetachedWithoutANotice) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    const QString mark = dir.filePath(QStringLiteral("started"));
    editor_env.set(fake_editor(mark).toUtf8());
    ASSERT_TRUE(console.command(QStringLiteral("import_from_docx")));
    console.command(QStringLiteral("import_from_docx"))(false);
    EXPECT_EQ(status(console), QStringLiteral("已打开 Tarvo Editor。请在其中导入剧本，导出 .qivs 后回到 Tarvo 打开。"));
    EXPECT_FALSE(console._editor_download_dialog);
    // A detached start returns before the script has done its work, so the mark is polled for up
    // to 5 seconds. It proves that the program really ran, which the status line alone does not.
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return QFile::exists(mark); }, 5000));
}

TEST_F(ConsoleEditorImport, MissingEditorShowsOneNoticeAndRefreshesTheLinkOnce) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    tarvo::testing::ScriptedSession scripted;
    scripted.worker.set_result("fetch_public_config",
                               {{"public_config", {{"editor_download_url", "https://download.pelsa.app/from-server"}}}});
    tarvo::core::UserSession& session = *scripted.session;
    // Gives the arguments of each recorded fetch, so the size is the number of fetches and an
    // entry shows what was asked for.
    auto fetches = [&] { return scripted.worker.calls_of("fetch_public_config"); };
    // Set by hand after construction, so the import command uses the scripted session and its
    // prepared answer.
    console._live_session = &session;

    console.import_from_docx();
    EXPECT_EQ(status(console), QStringLiteral("未找到 Tarvo Editor。"));
    // A QPointer turns null when the dialog is deleted, so it can be compared later without
    // touching a dead object.
    QPointer<EditorDownloadDialog> notice = console._editor_download_dialog.data();
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->failed());
    EXPECT_TRUE(notice->isVisible());
    // The notice opens at once and the fetch finishes later; the link showing up in the session's
    // config marks its end.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return session.config().editor_download_url.has_value(); }, 8000));
    ASSERT_EQ(fetches().size(), 1u);
    EXPECT_EQ(fetches()[0], (tarvo::utils::Json{{"force_refresh", true}}));

    // Minimised first, so the next import has to bring the existing notice back rather than merely
    // leave it open.
    notice->showMinimized();
    console.import_from_docx();  // the same notice comes back, no second fetch
    EXPECT_EQ(console._editor_download_dialog.data(), notice.data());
    EXPECT_FALSE(notice->isMinimized());
    // The condition is never true, so this simply processes events for 200 ms.
    tarvo::testing::wait_until([] { return false; }, 200);  // a second fetch would have run by now
    EXPECT_EQ(fetches().size(), 1u);

    // A found editor that cannot start switches the held notice.
    const QString not_runnable = dir.filePath(QStringLiteral("TarvoEditor.txt"));
    // The temporary QFile creates an empty file and closes it at the end of the statement. It
    // exists but has no execute permission, so the editor is found and its start fails.
    QFile(not_runnable).open(QIODevice::WriteOnly);
    editor_env.set(not_runnable.toUtf8());
    console.import_from_docx();
    EXPECT_EQ(status(console), QStringLiteral("无法启动 Tarvo Editor，可尝试重新安装。"));
    EXPECT_TRUE(notice->failed());

    // The notice's link now comes from this run's server value.
    UrlRecorder browser;
    notice->download_button->click();
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(browser.opened[0], QUrl(QStringLiteral("https://download.pelsa.app/from-server")));
    EXPECT_FALSE(console._editor_download_dialog);  // finished: forgotten

    editor_env.set(std::nullopt);
    // Fetches go with notices, not with commands: the first notice took one over several imports,
    // and this new one brings the total to 2.
    console.import_from_docx();  // a new notice and a new fetch
    ASSERT_TRUE(console._editor_download_dialog);
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return fetches().size() == 2; }, 8000));
    console._editor_download_dialog->reject();
}

TEST_F(ConsoleEditorImport, DuringAShowOnlyTheStatusLineChanges) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    // Opened before the show begins, so the loop below has a notice that could be changed by
    // mistake.
    console.import_from_docx();
    QPointer<EditorDownloadDialog> open_notice = console._editor_download_dialog.data();
    ASSERT_TRUE(open_notice);
    // This snapshot is what makes the console treat a show as running.
    console._alignment_runtime_snapshot = {{"running", true}};
    const QString not_runnable = dir.filePath(QStringLiteral("x.bin"));
    QFile(not_runnable).open(QIODevice::WriteOnly);
    struct Row {
        std::optional<QByteArray> editor;
        const char* status;
    };
    // Row one has no editor, row two has one that cannot start. Outside a show the second case
    // would switch the open notice to failed; here failed() must stay false.
    const Row rows[] = {{std::nullopt, "未找到 Tarvo Editor。演出结束后再点击「导入剧本」可查看下载方式。"},
                        {not_runnable.toUtf8(), "无法启动 Tarvo Editor。演出结束后再点击「导入剧本」可查看处理方式。"}};
    for (const Row& row : rows) {
        editor_env.set(row.editor);
        console.import_from_docx();
        EXPECT_EQ(status(console), QString::fromUtf8(row.status));
        EXPECT_EQ(console._editor_download_dialog.data(), open_notice.data());
        EXPECT_FALSE(open_notice->failed());  // left untouched
    }
    open_notice->reject();
}

TEST_F(ConsoleEditorImport, WithoutASessionTheNoticeStillOpensAndTheShellRunsTheCommand) {
    // Has to be set before the window is built, since the window gets its inner console through
    // this maker.
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        // The inner block destroys the window and its console before the maker is reset.
        tarvo::views::PelsaFluentWindow window;
        MainConsoleWindow* console = window.inner();
        chinese();
        ASSERT_NE(console, nullptr);
        // A second link, separate from the window's own, used only to ask which commands are
        // offered.
        std::unique_ptr<tarvo::views::ConsoleLink> probe = tarvo::views::make_main_console_link();
        EXPECT_TRUE(probe->offers(QStringLiteral("import_from_docx")));
        EXPECT_TRUE(probe->offers(QStringLiteral("show_announcements")));
        ASSERT_TRUE(console->command(QStringLiteral("import_from_docx")));
        console->command(QStringLiteral("import_from_docx"))(false);
        ASSERT_TRUE(console->_editor_download_dialog);
        // The console sits inside the shell here, so the notice must belong to the outer window.
        EXPECT_EQ(console->_editor_download_dialog->parentWidget(), &window);
        console->_editor_download_dialog->reject();
    }
    tarvo::views::set_console_link_maker({});
}

}  // namespace

#include "main_console_window_editor_import_test.moc"
