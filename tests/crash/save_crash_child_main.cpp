// The child of the crash-consistency test: a console's save stack without a
// window. It keeps two scripts of many cues open, one saved to a file (formal
// saves and in-place autosaves) and one never saved (autosaved to its draft,
// through a save worker of its own as a second console would),
// edits both in bursts and saves until it is killed. Every edit and every
// confirmed save is reported on standard output, flushed at once:
//   path <file|draft|catalog> <path>
//   ready
//   edit <version> <monotonic ms>
//   saved <version>            (a formal save of the file returned success)
//   saving <script> <monotonic ms> (an autosave of file|draft was handed to its worker)
//   took <script> <ms>         (how long that autosave, or a formal save, lasted)
//   note <text>                (a save that failed or was refused, for the test's log)
// Version v of a script is the generated script after edits 1..v; edit k sets
// the line of cue crash_versions::cue_of(k, cues) to "v<k>".
//
// usage: save_crash_child <folder> <cues> <debounce ms> <seed>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/script_data.h"
#include "app/data/script_save_services.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/storage_paths.h"
#include "crash/crash_versions.h"

using namespace tarvo;

namespace {

long long monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void report(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct OpenScript {
    QString name;
    data::ScriptData data;
    std::unique_ptr<core::autosave::AutosaveManager> autosave;
    long long saving_since = -1;
};

void open_script(OpenScript& script, const QString& name, const QString& doc_uuid, int cues, int debounce_ms,
                 core::autosave::SaveCoordinator* coordinator = nullptr) {
    script.name = name;
    models::SubtitleDocument doc;
    doc.doc_uuid = doc_uuid;
    doc.meta.title = QStringLiteral("Crash test");
    for (int i = 0; i < cues; ++i)
        doc.cues->push_back(std::make_shared<models::Cue>(i + 1, QStringLiteral("A"), crash_versions::initial_line(i)));
    script.data.set_document(std::move(doc));
    core::autosave::AutosaveManager::Options options;
    options.debounce_ms = debounce_ms;
    options.coordinator = coordinator;
    script.autosave = std::make_unique<core::autosave::AutosaveManager>(&script.data, options);
    QObject::connect(script.autosave.get(), &core::autosave::AutosaveManager::status_changed,
                     [&script](const QString& status) {
                         if (status == core::autosave::STATUS_SAVING) {
                             script.saving_since = monotonic_ms();
                             report(QStringLiteral("saving %1 %2").arg(script.name).arg(script.saving_since));
                         } else if (script.saving_since >= 0 && (status == core::autosave::STATUS_SAVED ||
                                                                 status == core::autosave::STATUS_FAILED)) {
                             report(QStringLiteral("took %1 %2").arg(script.name).arg(monotonic_ms() - script.saving_since));
                             script.saving_since = -1;
                         }
                     });
    QObject::connect(script.autosave.get(), &core::autosave::AutosaveManager::save_failed,
                     [](const QString& detail) { report(QStringLiteral("note autosave failed: ") + detail); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: save_crash_child <folder> <cues> <debounce ms> <seed>\n");
        return 2;
    }
    qputenv("HOME", QByteArray(argv[1]) + "/home");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Pelsa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvo"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type >= QtCriticalMsg) std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    });
    const int cues = std::atoi(argv[2]);
    const int debounce_ms = std::atoi(argv[3]);
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));

    data::install_script_save_services();
    persistence::ensure_catalog_queue_started();

    // The console has one open script; the never-saved one stands for a
    // second console and gets a save worker of its own.
    core::autosave::SaveCoordinator draft_worker;
    OpenScript file;
    OpenScript draft;
    open_script(file, QStringLiteral("file"), QStringLiteral("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b"), cues, debounce_ms);
    open_script(draft, QStringLiteral("draft"), QStringLiteral("0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d"), cues, debounce_ms,
                &draft_worker);
    const QString file_path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/script.qivs");
    long long started = monotonic_ms();
    if (!file.data.save_to_file(file_path)) {
        std::fprintf(stderr, "the first save failed\n");
        return 1;
    }
    report(QStringLiteral("took formal %1").arg(monotonic_ms() - started));
    file.autosave->update_script_data(&file.data);
    draft.autosave->mark_dirty(QStringLiteral("opened"));
    started = monotonic_ms();
    if (!draft.autosave->flush_pending(QStringLiteral("opened"))) {
        std::fprintf(stderr, "the first draft failed\n");
        return 1;
    }
    report(QStringLiteral("took draft %1").arg(monotonic_ms() - started));
    report(QStringLiteral("path file ") + file_path);
    report(QStringLiteral("path draft ") + *draft.autosave->last_autosave_path());
    report(QStringLiteral("path catalog ") + persistence::get_catalog_db_path());
    report(QStringLiteral("ready"));

    long long version = 0;
    QTimer burst;
    burst.setSingleShot(true);
    QObject::connect(&burst, &QTimer::timeout, [&] {
        const int edits = std::uniform_int_distribution<int>(1, 12)(random);
        for (int i = 0; i < edits; ++i) {
            ++version;
            const int cue = crash_versions::cue_of(version, cues);
            const QString line = crash_versions::edited_line(version);
            (*file.data.cues())[cue]->line = line;
            (*draft.data.cues())[cue]->line = line;
            file.autosave->mark_dirty(QStringLiteral("edit"));
            draft.autosave->mark_dirty(QStringLiteral("edit"));
            report(QStringLiteral("edit %1 %2").arg(version).arg(monotonic_ms()));
        }
        // Now and then a formal save, as the operator's save command does it.
        if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
            try {
                const long long started = monotonic_ms();
                report(QStringLiteral("saving formal %1").arg(started));
                const bool saved = file.data.save_to_file();
                report(QStringLiteral("took formal %1").arg(monotonic_ms() - started));
                if (!saved) report(QStringLiteral("note formal save returned false"));
                if (saved) {
                    file.autosave->record_committed_external_write(*file.data.last_save_result());
                    file.autosave->mark_saved();
                    report(QStringLiteral("saved %1").arg(version));
                }
            } catch (const std::exception& e) {
                // An autosave of the same file is still being written: saving refuses.
                report(QStringLiteral("note formal save refused: ") + QString::fromUtf8(e.what()));
            }
        }
        // Pauses longer and shorter than the debounce window.
        burst.start(std::uniform_int_distribution<int>(0, 3 * debounce_ms)(random));
    });
    burst.start(0);
    return app.exec();
}
