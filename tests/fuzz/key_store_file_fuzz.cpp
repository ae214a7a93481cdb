// The file-backed key store's file: any content reads as items or a
// key-store error.
#include <QFile>
#include <QTemporaryDir>

#include "app/comm/userbackend/key_store.h"
#include "fuzz/fuzz_support.h"

namespace ub = tarvo::comm::userbackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Directory and store are static, so they last across runs; the truncating open below replaces
    // the previous input each time.
    static QTemporaryDir dir;
    static ub::OwnerOnlyFileKeyStore layer(dir.path().toStdString());
    {
        // The inner scope closes the file, flushing its buffer, before the store reads it.
        QFile file(QString::fromStdString(layer.file_for("svc")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        (void)layer.read("svc", "access_token");
        // Reached only if the read did not throw; a key-store error skips write and remove.
        layer.write("svc", "user_meta", "{}");
        layer.remove("svc", "user_meta");
    } catch (const ub::KeyStoreError&) {
    }
    return 0;
}
