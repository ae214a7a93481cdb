// The sidecar of a partial installer download, as found in the download
// folder: any bytes must end in a resume point or a discarded partial,
// never in an error.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/update_installer.h"
#include "fuzz/fuzz_support.h"

namespace {
class Probe : public tarvo::core::InstallerDownloader {
public:
    using InstallerDownloader::InstallerDownloader;
    using InstallerDownloader::_resume_point;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    tarvo::core::InstallerSpec spec;
    spec.version = QStringLiteral("2.0");
    spec.url = QStringLiteral("https://download.pelsa.app/Tarvo_Suite_Setup_2.0.exe");
    spec.sha256 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    spec.size = 64;
    Probe probe(spec, dir.path());
    QFile part(probe.part_path());
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    part.write(QByteArray(int(size % 80), 'x'));
    part.close();
    QFile meta(probe.meta_path());
    if (!meta.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    const std::string_view bytes = fuzz_support::bytes_of(data, size);
    meta.write(bytes.data(), qint64(bytes.size()));
    meta.close();
    (void)probe._resume_point();
    return 0;
}
