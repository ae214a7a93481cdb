#include "platforms/file_association.h"

#include "app/persistence/script_file_format.h"

#include <QDir>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFileAssociation, "app.utils.file_association")

namespace tarvo::platforms {

std::vector<std::pair<QString, QString>> expected_association_values(const QString& executable, const QString& icon) {
    const QString root = QString::fromLatin1(CLASSES_ROOT);
    const QString progid_key = root + QLatin1Char('\\') + persistence::WINDOWS_PROGID;
    const QString exe = QDir::toNativeSeparators(executable);
    return {
        {root + QLatin1Char('\\') + persistence::SCRIPT_FILE_EXTENSION, persistence::WINDOWS_PROGID},
        {progid_key, persistence::FILE_TYPE_DISPLAY_NAME},
        {progid_key + QLatin1String("\\DefaultIcon"), QDir::toNativeSeparators(icon)},
        {progid_key + QLatin1String("\\shell\\open\\command"), QLatin1Char('"') + exe + QLatin1String("\" \"%1\"")},
    };
}

#ifndef Q_OS_WIN
bool register_qivs_file_association() {
    qCDebug(lcFileAssociation, "非 Windows 平台，跳过 .qivs 文件关联注册");
    return true;
}
bool unregister_qivs_file_association() { return true; }
bool is_qivs_association_registered() { return true; }
#endif

}  // namespace tarvo::platforms
