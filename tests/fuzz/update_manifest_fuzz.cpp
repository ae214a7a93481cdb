// An update manifest body as the update service sends it, and the same
// bytes as the manifest cache file: only the readers' own value errors and
// the JSON parser's errors may end a read.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/config/update_settings.h"
#include "app/core/update_check.h"
#include "app/core/update_checker.h"
#include "fuzz/fuzz_support.h"

using namespace tarvo::core::update_checker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz_support::bytes_of(data, size);
    try {
        const Json payload = Json::parse(bytes.begin(), bytes.end());
        validate_update_payload(payload);
        const tarvo::core::UpdateInfo info = parse_update_payload(payload, QStringLiteral("1.0"));
        tarvo::config::UpdateCheckSettings settings;
        (void)select_download_url(info, &settings, QStringLiteral("darwin"));
        (void)info.is_force_update();
    } catch (const Json::exception&) {
    } catch (const std::invalid_argument&) {
    }
    static QTemporaryDir dir;
    tarvo::config::UpdateCheckSettings settings;
    settings.cache_file_path = QDir(dir.path()).filePath(QStringLiteral("cache.json"));
    QFile file(settings.cache_file_path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes.data(), qint64(bytes.size()));
        file.close();
        (void)load_cached_entry(settings, QStringLiteral("https://u.example.com/m?platform=darwin&channel=stable"), true);
    }
    return 0;
}
