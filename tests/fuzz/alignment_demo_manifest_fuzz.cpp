// The demo pack manifest: hostile bytes end in a DemoPackError or in a
// manifest whose script path, when accepted, lies inside the pack folder.
// The pack holds a link to a folder outside it, so paths through it are
// exercised too.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/alignment_demo_pack.h"

namespace {
QCoreApplication* application = nullptr;  // never destroyed, see qivs_fuzz.cpp
int application_argc = 1;
char application_name[] = "alignment_demo_manifest_fuzz";
char* application_argv[] = {application_name, nullptr};
QTemporaryDir* folder = nullptr;
QString pack;
QString canonical_pack;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    application = new QCoreApplication(application_argc, application_argv);
    folder = new QTemporaryDir();
    pack = folder->filePath(QStringLiteral("pack"));
    QDir().mkpath(pack + QStringLiteral("/scripts"));
    QDir().mkpath(folder->filePath(QStringLiteral("outside")));
    QFile::link(folder->filePath(QStringLiteral("outside")), pack + QStringLiteral("/out"));
    canonical_pack = QFileInfo(pack).canonicalFilePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const tarvo::core::DemoPackManifest manifest = tarvo::core::parse_demo_pack_manifest(bytes);
        const QString script = tarvo::core::resolve_demo_pack_script(pack, manifest);
        // An accepted path never leaves the pack, even through the link.
        const QString cleaned = QDir::cleanPath(script);
        if (!cleaned.startsWith(pack + QLatin1Char('/'))) __builtin_trap();
        if (cleaned.startsWith(pack + QStringLiteral("/out/")) || cleaned == pack + QStringLiteral("/out")) __builtin_trap();
    } catch (const tarvo::core::DemoPackError&) {
    }
    return 0;
}
