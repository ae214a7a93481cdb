#pragma once
// Product identity and the Qt environment every entry prepares around the
// creation of its application object.
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace tarvo::version {

inline constexpr const char* APP_NAME = "Tarvo";
inline constexpr const char* APP_VERSION = "1.0.9";

QString get_app_name();
QString get_app_version();

// Font folder candidates that exist, in order of preference.
QStringList qt_font_dir_candidates();

// Before the application exists: QT_QPA_FONTDIR names an existing folder
// when one of the candidates does.
void prepare_qt_environment();

// After it exists: the same, then interface localisation, name and version.
void configure_qt_application(QCoreApplication* app);

}  // namespace tarvo::version
