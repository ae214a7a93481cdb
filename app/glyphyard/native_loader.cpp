/*
 * Turns a library name into the path of the native file built for this platform. The preprocessor
 * fixes one Row at compile time; library() picks a file from it and joins it to the root set
 * through set_backend_root. Until that call the root is empty, so the result is a relative path.
 */
#include "app/glyphyard/native_loader.h"

#include <mutex>
#include <string>

namespace glyphyard::native_loader {

namespace {

struct Row {
    const char* interpreter;
    const char* cff;
};

#if defined(__APPLE__)
constexpr std::string_view PLATFORM = "darwin";
constexpr Row ROW{"libinkwalker.dylib", "glyphwarden.dylib"};
#elif defined(_WIN32)
constexpr std::string_view PLATFORM = "win32";
constexpr Row ROW{"inkwalker.dll", "glyphwarden.dll"};
#else
constexpr std::string_view PLATFORM = "linux";
constexpr Row ROW{"libinkwalker.so", "glyphwarden.so"};
#endif

std::mutex root_mutex;
std::filesystem::path& root() {
    static std::filesystem::path value;
    return value;
}

}  // namespace

std::string_view platform() { return PLATFORM; }

std::filesystem::path backend_root() {
    // Returns a copy made while the lock is held, so a concurrent set_backend_root cannot change
    // it.
    std::lock_guard lock(root_mutex);
    return root();
}

void set_backend_root(std::filesystem::path path) {
    std::lock_guard lock(root_mutex);
    root() = std::move(path);
}

std::filesystem::path library(std::string_view name) {
    const char* file = name == "interpreter" ? ROW.interpreter : name == "cff" ? ROW.cff : nullptr;
    if (!file) throw OsError("Unsupported PDF native platform");
    return backend_root() / "app" / "glyphyard" / "native" / file;
}

}  // namespace glyphyard::native_loader
