#pragma once
// The script file type: the one definition of its extension and draft
// suffix, and suffix completion.
#include <QString>

namespace tarvo::persistence {

inline const QString SCRIPT_FILE_EXTENSION = QStringLiteral(".qivs");
inline const QString AUTOSAVE_COMPOSITE_SUFFIX = QStringLiteral(".autosave") + SCRIPT_FILE_EXTENSION;

// Appends the script extension unless the name already ends in it (any
// letter case); never replaces another suffix.
QString ensure_script_suffix(const QString& file_path);

}  // namespace tarvo::persistence
