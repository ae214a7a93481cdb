/*
 * Derives installer kinds, file names and update verdicts from plain values.
 */
#include "app/core/update_models.h"

#include "app/core/update_checker.h"

namespace tarvo::core {

QString running_platform_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_WIN)
    return QStringLiteral("win32");
#else
    return QStringLiteral("linux");
#endif
}

QString installer_kind_for_platform(const std::optional<QString>& platform_name) {
    const QString name = platform_name && !platform_name->isEmpty() ? *platform_name : running_platform_name();
    return name == QLatin1String("darwin") ? QString::fromLatin1(INSTALLER_KIND_PKG)
                                           : QString::fromLatin1(INSTALLER_KIND_EXE);
}

QString InstallerSpec::file_name() const {
    if (kind == QLatin1String(INSTALLER_KIND_PKG))
        return QString::fromLatin1(MACOS_INSTALLER_FILE_PREFIX) + version + QStringLiteral(".pkg");
    // Any kind but "pkg", even an empty one, ends here: version 2.1.0 gives
    // Tarvo_Suite_Setup_2.1.0.exe.
    return QString::fromLatin1(INSTALLER_FILE_PREFIX) + version + QStringLiteral(".exe");
}

bool UpdateInfo::is_force_update() const {
    // Without a minimum nothing is parsed. With one, 1.4.0 against a minimum of 1.5.0 forces the
    // update, while equal versions do not.
    if (!minimum_supported_version || minimum_supported_version->isEmpty()) return false;
    return update_checker::compare_versions(current_version, *minimum_supported_version) < 0;
}

bool UpdateCheckResult::network_confirmed() const {
    // An absent source counts as unconfirmed, and testing it first guards the dereference.
    return source && *source == QLatin1String(update_checker::SOURCE_NETWORK);
}

}  // namespace tarvo::core
