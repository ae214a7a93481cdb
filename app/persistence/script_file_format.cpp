#include "app/persistence/script_file_format.h"

namespace tarvo::persistence {

QString ensure_script_suffix(const QString& file_path) {
    if (file_path.toLower().endsWith(SCRIPT_FILE_EXTENSION)) return file_path;
    return file_path + SCRIPT_FILE_EXTENSION;
}

}  // namespace tarvo::persistence
