/*
 * Gives script controller tests a sample document, file helpers and a way to wait for background
 * work. SetUp installs the save services, a test then writes scripts and polls with wait_until
 * while the event loop runs, and TearDown takes the pipeline apart again. Paths built by the
 * helpers lie under the temporary home that the fixture owns.
 */
#pragma once
// A controller test's own home (data root, manifests, catalogue) and a save
// pipeline wired to the real script writer; everything queued is drained
// before the folder goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <functional>
#include <memory>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_loader_thread.h"
#include "app/data/script_save_services.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/signature_shadow.h"
#include "tests/support/temp_home.h"

class ScriptDataFixture : public ::testing::Test {
protected:
    void SetUp() override { tarvo::data::install_script_save_services(); }
    void TearDown() override {
        // The wait comes first so that running saves, given up to five seconds, still find their
        // services installed. The two queues are flushed last, after the saves that could add to
        // them.
        tarvo::core::autosave::get_save_coordinator()->wait_idle(5000);
        QCoreApplication::processEvents();
        tarvo::core::autosave::reset_save_coordinator_for_tests();
        tarvo::data::set_load_migration_writer({});
        tarvo::core::autosave::set_save_worker_services({});
        tarvo::persistence::flush_catalog_queue(5.0);
        tarvo::persistence::flush_shadow_events(5.0);
    }

    QString path(const QString& name) const { return _home.file(name); }

    // Documents made with the default id share one identity, so a test that needs two separate
    // scripts must pass another id.
    static tarvo::models::SubtitleDocument sample_document(const QString& doc_uuid = QStringLiteral(
                                                               "11111111-2222-4333-8444-555555555555")) {
        tarvo::models::SubtitleDocument doc;
        doc.meta.title = QStringLiteral("戏");
        doc.doc_uuid = doc_uuid;
        doc.online_script_id = QStringLiteral("online-") + doc_uuid;
        auto add = [&](qint64 id, const QString& who, const QString& line) {
            doc.cues->push_back(std::make_shared<tarvo::models::Cue>(id, who, line));
        };
        add(1, QStringLiteral("A"), QStringLiteral("你好"));
        add(2, QStringLiteral("B"), QStringLiteral("two"));
        add(3, QStringLiteral("A"), QStringLiteral("three"));
        return doc;
    }

    QString write_script(const QString& name, tarvo::models::SubtitleDocument doc) const {
        const QString p = path(name);
        tarvo::data::save_script(doc, p);
        return p;
    }
    QString write_script(const QString& name) const { return write_script(name, sample_document()); }

    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static tarvo::utils::Json read_json(const QString& p) {
        return tarvo::utils::Json::parse(read(p).toStdString());
    }
    // The assertion returns from this helper only, so the calling test runs on after a failed
    // open.
    static void overwrite(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Calls done again and again, so it must be harmless to repeat. The final call after the loop
    // lets a condition that came true right at the deadline still count.
    static bool wait_until(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return done();
    }

    tarvo::testing::TempHome _home;
};
