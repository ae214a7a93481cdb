/*
 * Rewrites a path by text work alone, so the path need not exist. A leading "~" is expanded
 * through home_of first, then a relative path gets the working folder in front, and last the parts
 * are split, filtered and joined again.
 */
#include "app/utils/path_key.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QStringList>

namespace tarvo::utils {

namespace {

QString home_of(const QString& user) {
    if (user.isEmpty()) {
        const QByteArray env = qgetenv("HOME");
        if (!env.isEmpty()) return QString::fromLocal8Bit(env);
        if (const passwd* pw = ::getpwuid(::getuid())) return QString::fromLocal8Bit(pw->pw_dir);
        throw HomeFolderError("cannot determine the home folder");
    }
    if (const passwd* pw = ::getpwnam(user.toLocal8Bit().constData()))
        return QString::fromLocal8Bit(pw->pw_dir);
    throw HomeFolderError("cannot determine the home folder of " + user.toStdString());
}

}  // namespace

QString normalize_path_key(const QString& path) {
    QString p = path;
    if (p.startsWith(QLatin1Char('~'))) {
        const qsizetype slash = p.indexOf(QLatin1Char('/'));
        // In "~dev/x" the slash is at 4, so three characters give "dev"; without a slash, -1 takes
        // the rest. "~/x" gives an empty name, meaning the current user.
        const QString user = p.mid(1, slash < 0 ? -1 : slash - 1);
        p = home_of(user) + (slash < 0 ? QString() : p.mid(slash));
    }
    if (!p.startsWith(QLatin1Char('/'))) p = QDir::currentPath() + QLatin1Char('/') + p;
    QStringList kept;
    for (const QString& part : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        kept << part;
    }
    // With no parts kept the result is "/".
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

}  // namespace tarvo::utils
