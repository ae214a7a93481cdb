// The on-disk copy of the public configuration: any bytes read back give a
// payload object or none, and the editor link resolved from it is allowed
// or the built-in page.
#include <QFile>
#include <QTemporaryDir>

#include "app/comm/userbackend/public_config_cache.h"
#include "app/integrations/editor_download.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("public_config_cache.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const auto payload = tarvo::comm::userbackend::read_public_config_cache(1e12, path);
    (void)tarvo::integrations::resolve_editor_download_url(nullptr, [&payload] { return payload; });
    return 0;
}
