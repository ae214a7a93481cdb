/*
 * Reports the product name and version and points Qt at a font folder through QT_QPA_FONTDIR. The
 * font step touches just the process environment, so it can run before the application object
 * exists; the configure step repeats it and then sets up localisation and identity on the live
 * object. Candidates are gathered in preference order and the first one wins.
 */
#include "app/version/version.h"

#include "app/i18n/i18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace tarvo::version {
namespace {

bool is_dir(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// applicationDirPath needs a live application object; before that, the /proc/self/exe link is
// resolved to the real program path instead.
QString executable_dir() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
}

}  // namespace

QString get_app_name() { return QString::fromLatin1(APP_NAME); }
QString get_app_version() { return QString::fromLatin1(APP_VERSION); }

QStringList qt_font_dir_candidates() {
    QStringList out;
    const QString env = qEnvironmentVariable("QT_QPA_FONTDIR");
    if (is_dir(env)) {
        out << env;
    }
    // canonicalFilePath is empty for a path that does not exist, and is_dir turns that away.
    const QString own = QFileInfo(QDir(executable_dir()).filePath(QStringLiteral("app/assets/qt_fonts"))).canonicalFilePath();
    if (is_dir(own)) {
        out << own;
    }
#ifdef Q_OS_WIN
    const QString windows = qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows")) + QStringLiteral("/Fonts");
    if (is_dir(windows)) {
        out << windows;
    }
#endif
    const QString qt_fonts =
        QFileInfo(QDir(QLibraryInfo::path(QLibraryInfo::PrefixPath)).filePath(QStringLiteral("lib/fonts"))).canonicalFilePath();
    if (is_dir(qt_fonts)) {
        out << qt_fonts;
    }
    for (const QString& fixed : {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts"),
                                 QDir::home().filePath(QStringLiteral(".fonts")), QStringLiteral("/System/Library/Fonts"),
                                 QStringLiteral("/Library/Fonts")}) {
        if (is_dir(fixed)) {
            out << fixed;
        }
    }
    return out;
}

void prepare_qt_environment() {
    // A folder that exists is kept as the caller set it; a stale or empty value is replaced below.
    if (is_dir(qEnvironmentVariable("QT_QPA_FONTDIR"))) {
        return;
    }
    const QStringList candidates = qt_font_dir_candidates();
    if (!candidates.isEmpty()) {
        qputenv("QT_QPA_FONTDIR", candidates.first().toUtf8());
    }
}

void configure_qt_application(QCoreApplication* app) {
    prepare_qt_environment();
    if (!app) {
        return;
    }
    i18n::initialize(app);
    QCoreApplication::setApplicationName(get_app_name());
    QCoreApplication::setApplicationVersion(get_app_version());
}

}  // namespace tarvo::version
