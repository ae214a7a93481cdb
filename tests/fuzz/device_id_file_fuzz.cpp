// device_id.json as any program may have left it: the answer is always a
// usable identifier; only bytes that are not UTF-8 are the caller's error.
#include <QFile>
#include <QTemporaryDir>

#include "app/comm/userbackend/device_id.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("device_id.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        const QString id = tarvo::comm::userbackend::get_or_create_device_id(path);
        if (!tarvo::comm::userbackend::_is_valid_device_id(tarvo::utils::Json(id.toStdString()))) __builtin_trap();
    } catch (const tarvo::utils::TextEncodingError&) {
    }
    return 0;
}
