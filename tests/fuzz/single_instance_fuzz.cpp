// Messages between console processes: a primary instance listens on its
// local socket and a client sends the fuzzed bytes as they are. The primary
// must answer or drop each line and never crash, whatever arrives.
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QUuid>

#include "app/utils/single_instance.h"

namespace {
QCoreApplication* application = nullptr;  // never destroyed, see qivs_fuzz.cpp
int application_argc = 1;
char application_name[] = "single_instance_fuzz";
char* application_argv[] = {application_name, nullptr};
QTemporaryDir* folder = nullptr;
tarvo::utils::SingleInstanceCoordinator* primary = nullptr;
QString server_name;
constexpr int SETTLE_ROUNDS = 4;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    application = new QCoreApplication(application_argc, application_argv);
    folder = new QTemporaryDir();
    server_name = QStringLiteral("tarvo-fuzz-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    primary = new tarvo::utils::SingleInstanceCoordinator(server_name, folder->filePath(QStringLiteral("lock")));
    if (primary->claim_primary() != tarvo::utils::InstanceClaimResult::PRIMARY) __builtin_trap();
    primary->set_open_script_handler([](const QString& path) {
        if (path.trimmed().isEmpty()) __builtin_trap();  // blank paths are never handed on
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QLocalSocket client;
    client.connectToServer(server_name);
    if (!client.waitForConnected(1000)) __builtin_trap();
    client.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    client.flush();
    for (int i = 0; i < SETTLE_ROUNDS; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.waitForBytesWritten(5);
    }
    client.disconnectFromServer();
    for (int i = 0; i < SETTLE_ROUNDS; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
