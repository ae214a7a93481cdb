/*
 * Runs ScriptManager's load, close and save-copy paths with its outside services replaced by
 * scripted ones. FakeLoadThread stands in for the reader, and Services installs the hooks that
 * create it and answer the dialogs. Load signals come from another thread, so the tests wait with
 * qWaitFor, which keeps the event loop running to deliver them. The hooks, the thread's switches
 * and the list of retired threads are shared by the whole process, so each test has to leave them
 * reset. The last test uses the real save services on files in a temporary home.
 */
#include "app/core/script_manager.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include "support/temp_home.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_save_services.h"
#include "app/data/script_data.h"

#include <atomic>

using tarvo::core::ScriptManager;
using tarvo::core::ScriptManagerServices;

namespace {
// A load thread with the reader's signals; its body is scripted per test.
class FakeLoadThread : public QThread {
    Q_OBJECT
public:
    // The path is kept only so that a scripted denial can report it.
    FakeLoadThread(QString path, QObject* parent) : QThread(parent), _path(std::move(path)) {}
    // Static because the manager creates the thread and the test has no pointer to it; atomic
    // because test and load thread use the values at the same time.
    static inline std::atomic<int> hold_ms{0};
    static inline std::atomic<bool> fail{false};
    static inline std::atomic<bool> saw_interruption{false};

signals:
    void progress_updated(int percent, const QString& message);
    void script_loaded(QObject* script_data);
    void error_occurred(const QString& message);
    void access_denied(const QString& path);

protected:
    // Follows one of three scripts: interrupted, which ends without a result; denied, which
    // reports the path and then the error; or successful, which hands over an object.
    void run() override {
        emit progress_updated(30, QStringLiteral("正在加载剧本..."));
        // The loop does not look at the interruption flag, so a stop request takes effect only
        // after the full hold. That is what lets a test produce a thread that outlasts the
        // manager's patience.
        for (int waited = 0; waited < hold_ms; waited += 10) QThread::msleep(10);
        saw_interruption = isInterruptionRequested();
        if (isInterruptionRequested()) return;
        if (fail) {
            emit access_denied(_path);
            emit error_occurred(QStringLiteral("没有权限"));
            return;
        }
        emit progress_updated(100, QStringLiteral("done"));
        auto* data = new QObject();
        // The object belongs to the load thread, which is about to end. Only the owning thread may
        // move a QObject away, so this is done here and before the signal passes it on.
        data->moveToThread(QCoreApplication::instance()->thread());
        emit script_loaded(data);
    }

private:
    QString _path;
};

struct Services {
    QStringList opened;
    QString picked;
    std::optional<QString> converted;
    // Installs the hooks and resets the hold and fail switches, so a test must set those after
    // creating Services. saw_interruption is not reset here.
    Services() {
        ScriptManagerServices s;
        s.create_load_thread = [this](const QString& path, QObject* parent) -> QThread* {
            opened << path;
            return new FakeLoadThread(path, parent);
        };
        // An empty picked path acts as a cancelled file dialog, and an empty converted value in
        // the next hook as a cancelled import.
        s.get_open_file_name = [this](QWidget*, const QString&, const QString&, const QString&) { return picked; };
        s.prompt_legacy_json_import = [this](const QString&, QWidget*) { return converted; };
        tarvo::core::set_script_manager_services(s);
        FakeLoadThread::hold_ms = 0;
        FakeLoadThread::fail = false;
    }
    // The hooks capture this, so they are removed before the object goes.
    ~Services() { tarvo::core::set_script_manager_services({}); }
};
}  // namespace

TEST(ScriptManager, SuccessfulLoadSignalsInOrder) {
    // Declared before the manager and so destroyed after it; the hooks stay valid for the
    // manager's whole life.
    Services services;
    ScriptManager manager;
    QStringList events;
    QObject::connect(&manager, &ScriptManager::load_started, [&] { events << "started"; });
    QObject::connect(&manager, &ScriptManager::load_progress, [&](int p, const QString&) { events << QString::number(p); });
    QObject* loaded = nullptr;
    QObject::connect(&manager, &ScriptManager::load_finished, [&](QObject* d) {
        events << "finished";
        loaded = d;
        // The loading flag is already cleared when the receiver gets the script, not only at
        // load_done.
        EXPECT_FALSE(manager.is_loading());
    });
    QObject::connect(&manager, &ScriptManager::load_done, [&] { events << "done"; });
    ASSERT_TRUE(manager.start_load(QStringLiteral("/shows/a.qivs")));
    EXPECT_TRUE(manager.is_loading());
    // Refused before a thread is created, which is why only the first path appears in opened at
    // the end.
    EXPECT_FALSE(manager.start_load(QStringLiteral("/shows/b.qivs")));  // one load at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("done"); }, 5000));
    EXPECT_EQ(events, (QStringList{"started", "30", "100", "finished", "done"}));
    // No parent owns the object, so the receiver has to delete it.
    delete loaded;
    EXPECT_EQ(services.opened, QStringList{QStringLiteral("/shows/a.qivs")});
}

TEST(ScriptManager, DeniedReadReportsPathBeforeFailure) {
    Services services;
    FakeLoadThread::fail = true;
    ScriptManager manager;
    QStringList events;
    QObject::connect(&manager, &ScriptManager::load_access_denied, [&](const QString& p) { events << "denied:" + p; });
    QObject::connect(&manager, &ScriptManager::load_failed, [&](const QString&) { events << "failed"; });
    QObject::connect(&manager, &ScriptManager::load_done, [&] { events << "done"; });
    manager.start_load(QStringLiteral("/x.qivs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains("done"); }, 5000));
    // The path arrives before the failure, and load_done closes a failed load just as it does a
    // successful one.
    EXPECT_EQ(events, (QStringList{"denied:/x.qivs", "failed", "done"}));
}

TEST(ScriptManager, LegacyJsonGoesThroughTheImportOnly) {
    Services services;
    ScriptManager manager;
    // The receiver of a loaded script owns it.
    std::unique_ptr<QObject> loaded;
    QObject::connect(&manager, &ScriptManager::load_finished, [&](QObject* d) { loaded.reset(d); });
    // The upper-case suffix checks that legacy files are recognised regardless of case.
    services.picked = QStringLiteral("/shows/old.JSON");
    EXPECT_FALSE(manager.pick_and_load());  // import cancelled: nothing loaded
    EXPECT_TRUE(services.opened.isEmpty());
    services.converted = QStringLiteral("/shows/old.qivs");
    EXPECT_TRUE(manager.pick_and_load());
    // The loader gets the converted file; the picked JSON path is not opened at all.
    EXPECT_EQ(services.opened, QStringList{QStringLiteral("/shows/old.qivs")});
    services.picked.clear();
    EXPECT_FALSE(manager.pick_and_load());  // dialog cancelled
    // The load accepted above is still running in its own thread, and closing is checked only once
    // it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.is_loading(); }, 5000));
    EXPECT_TRUE(manager.prepare_for_close());
}

TEST(ScriptManager, StuckThreadIsRetiredNotDestroyed) {
    Services services;
    FakeLoadThread::hold_ms = 5600;  // longer than the stop bound
    auto manager = std::make_unique<ScriptManager>();
    QSignalSpy done(manager.get(), &ScriptManager::load_done);
    manager->start_load(QStringLiteral("/slow.qivs"));
    QTest::qWait(20);
    // False means that the thread did not stop within the bound. It is then kept in a static list,
    // because destroying a QThread that is still running would abort the process.
    EXPECT_FALSE(manager->prepare_for_close());
    EXPECT_TRUE(manager->has_running_threads());
    EXPECT_EQ(ScriptManager::retired_load_thread_count(), 1);
    manager.reset();  // the running thread outlives its manager
    // The list empties although the manager is gone, so the clean-up cannot depend on it.
    EXPECT_TRUE(QTest::qWaitFor([] { return ScriptManager::retired_load_thread_count() == 0; }, 5000));
}

TEST(ScriptManager, AManagerThatGoesStopsItsLoadAndTheProcessWaitsForIt) {
    Services services;
    FakeLoadThread::hold_ms = 300;
    // Reset by hand, as Services leaves this flag alone and an earlier test may have set it.
    FakeLoadThread::saw_interruption = false;
    auto manager = std::make_unique<ScriptManager>();
    manager->start_load(QStringLiteral("/slow.qivs"));
    QTest::qWait(20);
    manager.reset();  // no close first, as when its window is simply destroyed
    EXPECT_TRUE(QTest::qWaitFor([] { return ScriptManager::retired_load_thread_count() == 0; }, 5000));
    EXPECT_TRUE(FakeLoadThread::saw_interruption) << "nobody takes the script, so the load is asked to stop";

    // What the process does on its way out.
    manager = std::make_unique<ScriptManager>();
    manager->start_load(QStringLiteral("/slow.qivs"));
    QTest::qWait(20);
    manager.reset();
    // Destroying the manager does not wait for the 300 ms hold; the thread is still listed right
    // afterwards.
    EXPECT_EQ(ScriptManager::retired_load_thread_count(), 1);
    // 10 ms is well short of the hold, so the wait gives up and returns false, and the longer one
    // after it succeeds.
    EXPECT_FALSE(ScriptManager::wait_for_retired_load_threads(10)) << "the load still holds";
    EXPECT_TRUE(ScriptManager::wait_for_retired_load_threads(5000));
    // Checked with the event loop running, since the wait above covers only the end of the threads
    // and not their removal from the list.
    EXPECT_TRUE(QTest::qWaitFor([] { return ScriptManager::retired_load_thread_count() == 0; }, 5000));
}

namespace {
// Records the calls in order instead of writing anything. A path containing "pending" makes the
// write throw, and result sets what it returns otherwise, which gives the two ways a copy can
// fail.
class CopySource final : public tarvo::core::ScriptCopySource {
public:
    QStringList calls;
    bool result = true;
    void set_cues(const tarvo::models::CueListPtr&) override { calls << "cues"; }
    void sync_style_from_dict(const tarvo::utils::Json&, const QStringList&) override { calls << "style"; }
    bool save_as_independent_script(const QString& path) override {
        calls << "write:" + path;
        if (path.contains("pending")) throw std::runtime_error("写入仍在进行");
        return result;
    }
};
}  // namespace

TEST(ScriptManager, SaveCopyProposesStemCopyAndRefusesTheWorkingFile) {
    Services services;
    QString proposed;
    QString answer = QStringLiteral("/tmp/shows/Show");
    ScriptManagerServices s;
    // The third argument carries the full proposed path with its file name, not just a folder.
    s.get_save_file_name = [&](QWidget*, const QString&, const QString& dir, const QString&) {
        proposed = dir;
        return answer;
    };
    // Replaces the whole set installed by Services, whose destructor still clears it at the end of
    // the test.
    tarvo::core::set_script_manager_services(s);
    ScriptManager manager;
    QSignalSpy ok(&manager, &ScriptManager::save_finished);
    QSignalSpy failed(&manager, &ScriptManager::save_failed);
    CopySource source;
    const auto json = tarvo::utils::Json::object();

    answer = QStringLiteral("/tmp/shows/Show.qivs");
    // The working path is spelled with "/./" while the answer is not, so a plain string comparison
    // would miss that both name the same file.
    EXPECT_FALSE(manager.save(source, nullptr, json, {}, nullptr, QStringLiteral("/tmp/shows/./Show.qivs")));
    EXPECT_EQ(QDir::cleanPath(proposed), QStringLiteral("/tmp/shows/Show_copy.qivs"));
    EXPECT_TRUE(source.calls.isEmpty());  // refused before anything changed
    ASSERT_EQ(failed.count(), 1);

    answer = QStringLiteral("/tmp/shows/Copy");
    EXPECT_TRUE(manager.save(source, nullptr, json, {}, nullptr, QStringLiteral("/tmp/shows/Show.qivs")));
    // The answer had no suffix and gets ".qivs". Cues and style are handed over first, because the
    // write has to include them.
    EXPECT_EQ(source.calls, (QStringList{"cues", "style", "write:/tmp/shows/Copy.qivs"}));
    EXPECT_EQ(ok.count(), 1);

    source.result = false;
    EXPECT_FALSE(manager.save(source, nullptr, json, {}, nullptr, QStringLiteral("/tmp/shows/Show.qivs")));
    // A false return yields this fixed message, while an exception, as in the next case, passes
    // its own text to save_failed.
    EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("save_as_copy_to_file 返回 False"));
    answer = QStringLiteral("/tmp/shows/pending");
    EXPECT_FALSE(manager.save(source, nullptr, json, {}, nullptr, QStringLiteral("/tmp/shows/Show.qivs")));
    EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("写入仍在进行"));
}

// The controller itself as the copy's source: the copy is an independent
// script (new identity) and the open file stays the working file.
TEST(ScriptManager, SaveCopyOfTheOpenControllerWritesAnIndependentScript) {
    tarvo::testing::TempHome home;
    // The real save services have to be in place before save_script writes the working file below.
    tarvo::data::install_script_save_services();
    const QString working = home.file(QStringLiteral("Show.qivs"));
    tarvo::models::SubtitleDocument doc;
    doc.meta.title = QStringLiteral("Show");
    doc.cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("one")));
    tarvo::data::save_script(doc, working);
    {
        // The inner block destroys the controller and the manager before the save coordinator is
        // drained and reset.
        tarvo::data::ScriptData script;
        ASSERT_TRUE(script.load_from_file(working));
        ScriptManagerServices s;
        s.get_save_file_name = [&](QWidget*, const QString&, const QString&, const QString&) {
            return home.file(QStringLiteral("Copy"));
        };
        tarvo::core::set_script_manager_services(s);
        ScriptManager manager;
        EXPECT_TRUE(manager.save(script, script.cues(), tarvo::utils::Json::object(), {QStringLiteral("original")},
                                 nullptr, working));
        const auto copy = tarvo::data::load_script(home.file(QStringLiteral("Copy.qivs")));
        // A new uuid with the same line shows a separate script with equal content, and the
        // controller still points to the working file.
        EXPECT_NE(copy.doc_uuid, script.document()->doc_uuid);
        EXPECT_EQ(copy.cues->front()->line, QStringLiteral("one"));
        EXPECT_EQ(script.filepath(), working);
    }
    // The order matters: outstanding saves finish first, while their services and the temporary
    // home still exist. Then the coordinator is dropped, and the services are cleared last.
    tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
    tarvo::core::autosave::reset_save_coordinator_for_tests();
    tarvo::data::set_load_migration_writer({});
    tarvo::core::autosave::set_save_worker_services({});
    // Cleared by hand because this test creates no Services object, and the installed hook refers
    // to the local home.
    tarvo::core::set_script_manager_services({});
}

#include "script_manager_gui_test.moc"
