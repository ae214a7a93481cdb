// The two files of the announcement service as they may be found on disk
// (damaged, foreign or hostile): the read-state file and the cache file.
// Their readers never throw; a damaged file is only a miss.
#include <QFile>
#include <QTemporaryDir>

#include "app/core/announcements.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("file.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    tarvo::core::ReadStateStore store(path, 500);
    (void)store.read_ids();
    tarvo::config::AnnouncementSettings settings;
    settings.cache_file_path = path;
    settings.endpoint_url = QStringLiteral("https://www.pelsa.app/api/user/announcements");
    const QString url = tarvo::core::build_request_url(settings, QStringLiteral("darwin"));
    if (const auto cached = tarvo::core::_load_cached_document(settings, url, true))
        (void)tarvo::core::parse_entries(cached->document, settings.allowed_link_hosts);
    return 0;
}
