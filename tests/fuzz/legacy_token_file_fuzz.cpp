// The plain token file of earlier versions: any bytes give a record to
// migrate or none, and the reader never changes the file.
#include <QFile>
#include <QTemporaryDir>

#include "app/comm/userbackend/token_store.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("token.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    tarvo::comm::userbackend::TokenStore store(QStringLiteral("https://fuzz.invalid"), path);
    const auto token = store._load_legacy_json();
    if (token && token->access_token.isEmpty()) __builtin_trap();
    return 0;
}
