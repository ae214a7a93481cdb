#pragma once
// Facts about the running program that the console and the online-service
// worker share: packaged or development run, program file names, where the
// console lives, and UTF-8 standard streams.
#include <QString>

#include <filesystem>

namespace tarvo::utils {

inline constexpr const char* GUI_EXECUTABLE_ENV = "TARVO_GUI_EXECUTABLE";

// True in a packaged build (set at configure time); a run from the build
// tree of a source checkout answers false.
bool is_compiled_build();
bool is_packaged();

// "Tarvo.exe" for platform "win32", the stem unchanged otherwise; an empty
// platform means the running one.
QString executable_name(const QString& stem, const QString& platform = QString());

// The console program: TARVO_GUI_EXECUTABLE when set and not empty, else the
// running executable.
QString gui_executable();

// The folder of the running program, links resolved (works before the
// application object exists).
QString program_dir();

// The application package folder that holds the resources (models, assets,
// licences): the folder "app" beside the running program. Only a run from
// the build tree of a source checkout, which has no such folder, takes the
// checkout's "app" folder instead.
QString application_package_dir();
std::filesystem::path application_package_path();

// A non-packaged program running from the build tree of a source checkout
// (no application package folder beside it).
bool is_development_run();

// Standard output and error write UTF-8; characters the stream cannot carry
// never fail a write.
void ensure_utf8_stdio();

}  // namespace tarvo::utils
