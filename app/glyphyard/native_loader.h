#pragma once
// Where the PDF content runtime's two native libraries lie: one bare file
// name per library for the platform this build is for, below the host's
// backend root.
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace glyphyard::native_loader {

// A failure of the operating system's kind: an unknown library name, or a
// library file that cannot be loaded.
class OsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform row this build was made for: "darwin", "win32" or "linux".
std::string_view platform();

// The host's backend root; set by the host before the runtime loads.
std::filesystem::path backend_root();
void set_backend_root(std::filesystem::path root);

// backend root / app / glyphyard / native / <file of `name`> for "interpreter"
// or "cff"; OsError "Unsupported PDF native platform" for any other name.
// The file's existence is not checked.
std::filesystem::path library(std::string_view name);

}  // namespace glyphyard::native_loader
