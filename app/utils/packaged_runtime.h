#pragma once
// Facts about the running program that the console and the online-service
// worker share: packaged or development run, program file names, where the
// console lives, and UTF-8 standard streams.
#include <QString>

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

// Standard output and error write UTF-8; characters the stream cannot carry
// never fail a write.
void ensure_utf8_stdio();

}  // namespace tarvo::utils
