#pragma once
// The one path form that the catalogue, the manifests and the audit compare:
// home folder expanded, made absolute against the working folder, repeated
// separators, "." components and a trailing separator dropped, ".." kept,
// symbolic links not followed, letter case kept.
#include <QString>
#include <stdexcept>

namespace tarvo::utils {

class HomeFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fails with HomeFolderError when a leading "~" cannot be expanded.
QString normalize_path_key(const QString& path);

}  // namespace tarvo::utils
