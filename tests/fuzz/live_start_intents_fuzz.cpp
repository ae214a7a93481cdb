// The start-intent journal is a file the console and the worker share: any
// bytes in its place give records, none, or the journal's own errors.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/online_service/live_start_intents.h"
#include "app/persistence/sqlite_connection.h"
#include "fuzz/fuzz_support.h"

using tarvo::core::online_service::LiveStartIntents;
using tarvo::core::online_service::StartIntentRecordError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const LiveStartIntents journal(dir.filePath(QStringLiteral("tokens.json")), QStringLiteral("https://api.test"));
    // The database path is the same in every run. A rollback journal left by an earlier one could
    // make SQLite roll old pages back into the new bytes, and the result would then depend on more
    // than this input.
    QFile::remove(journal.path() + QStringLiteral("-journal"));
    {
        // The scope closes the file, so all bytes are on disk before SQLite opens the path.
        QFile file(journal.path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        // Looks up each listed record again by its own id; a record without one asks for the empty
        // id. The first typed error skips all the calls that follow, begin included.
        for (const auto& record : journal.stopped(QStringLiteral("u1")))
            (void)journal.get(QString::fromStdString(record.value("intent_id", std::string())));
        (void)journal.get(QStringLiteral("i1"));
        (void)journal.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E"),
                            tarvo::utils::Json::object(), false);
    } catch (const tarvo::persistence::SqliteError&) {
    } catch (const StartIntentRecordError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
