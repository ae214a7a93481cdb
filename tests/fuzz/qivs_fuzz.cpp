// The script file reader: hostile bytes in a .qivs file end in a
// ScriptFormatError (or a loaded document), never in a crash, a hang or
// unbounded memory. Each input is written to a file and loaded the way the
// console opens a script.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/data/enhanced_script_loader.h"
#include "fuzz/fuzz_support.h"

namespace {
// Never destroyed: Qt's own statics are gone by the time exit handlers run.
QCoreApplication* application = nullptr;
int application_argc = 1;
char application_name[] = "qivs_fuzz";
char* application_argv[] = {application_name, nullptr};
std::unique_ptr<QTemporaryDir> folder;
QString script_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    application = new QCoreApplication(application_argc, application_argv);
    // Under /dev/shm when it exists: a file per input costs little there.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/qivs_fuzz_XXXXXX"));
    script_path = folder->filePath(QStringLiteral("fuzz.qivs"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(script_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) __builtin_trap();
        if (file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            __builtin_trap();
    }
    try {
        tarvo::data::EnhancedScriptLoader loader;
        (void)loader.load_script(script_path);
    } catch (const tarvo::data::ScriptFormatError&) {
    }
    return 0;
}
