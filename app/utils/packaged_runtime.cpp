#include "app/utils/packaged_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <clocale>
#include <cstdio>

namespace tarvo::utils {

bool is_compiled_build() {
#ifdef TARVO_PACKAGED_BUILD
    return true;
#else
    return false;
#endif
}

bool is_packaged() { return is_compiled_build(); }

QString executable_name(const QString& stem, const QString& platform) {
    QString id = platform;
    if (id.isEmpty()) {
#ifdef Q_OS_WIN
        id = QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
        id = QStringLiteral("darwin");
#else
        id = QStringLiteral("linux");
#endif
    }
    return id == QLatin1String("win32") ? stem + QLatin1String(".exe") : stem;
}

QString gui_executable() {
    const QString value = qEnvironmentVariable(GUI_EXECUTABLE_ENV);
    if (!value.isEmpty()) {
        return value;
    }
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationFilePath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString program_dir() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

namespace {

QString beside_program() { return QDir(program_dir()).filePath(QStringLiteral("app")); }

}  // namespace

bool is_development_run() {
#ifdef TARVO_SOURCE_DIR
    return !is_packaged() && !QFileInfo(beside_program()).isDir();
#else
    return false;
#endif
}

QString application_package_dir() {
#ifdef TARVO_SOURCE_DIR
    if (is_development_run()) {
        return QDir(QStringLiteral(TARVO_SOURCE_DIR)).filePath(QStringLiteral("app"));
    }
#endif
    const QString dir = beside_program();
    const QString resolved = QFileInfo(dir).canonicalFilePath();
    return resolved.isEmpty() ? dir : resolved;
}

std::filesystem::path application_package_path() {
    return std::filesystem::path(QFile::encodeName(application_package_dir()).toStdString());
}

void ensure_utf8_stdio() {
    // Our streams carry bytes: Qt hands them UTF-8 (QString::toUtf8 in the log
    // writer and in every printed result line). What can still go wrong is a
    // C locale without UTF-8 that makes wide-character output fail, so the
    // character type follows UTF-8 when the environment named no locale.
#ifndef Q_OS_WIN
    if (!std::setlocale(LC_CTYPE, "")) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    } else if (QByteArray(std::setlocale(LC_CTYPE, nullptr)) == "C") {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
#endif
}

}  // namespace tarvo::utils
