#pragma once
// Per-user association of .qivs scripts with the console (Windows registry,
// classes key of the current user). Other platforms declare the type in the
// bundle or desktop file, so every operation succeeds without doing anything.
#include <QString>
#include <utility>
#include <vector>

namespace tarvo::platforms {

inline constexpr const char* CLASSES_ROOT = "Software\\Classes";
inline constexpr const char* SCRIPT_ICON_FILENAME = "pelsa-script-icon.ico";

// The four registry keys (below HKEY_CURRENT_USER) and their default values.
std::vector<std::pair<QString, QString>> expected_association_values(const QString& executable, const QString& icon);

bool register_qivs_file_association();
bool unregister_qivs_file_association();
bool is_qivs_association_registered();

}  // namespace tarvo::platforms
