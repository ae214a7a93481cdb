// Installed beside the programs by the installation test: saves a small
// script and loads it back, so that the script schema is found where an
// installed program finds it.
#include "app/data/enhanced_script_loader.h"
#include "app/models/models.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: script_load_probe <folder>\n", stderr);
        return 2;
    }
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("probe.qivs"));
    try {
        tarvo::models::SubtitleDocument document;
        tarvo::data::save_script(document, path);
        const tarvo::models::SubtitleDocument loaded = tarvo::data::load_script(path);
        std::printf("SCRIPT_LOAD_OK cues=%lld\n", static_cast<long long>(loaded.cues ? loaded.cues->size() : 0));
        return 0;
    } catch (const std::exception& e) {
        std::printf("SCRIPT_LOAD_FAIL %s\n", e.what());
        return 1;
    }
}
