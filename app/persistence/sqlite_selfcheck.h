#pragma once
// Proves that the embedded SQLite engine does what the catalogue needs (the
// schema, write-ahead logging, commit, rollback, reopen and read) on a probe
// database of its own in a new temporary folder. The result line goes to
// standard output and to a report file; the return value is the exit status.
// Runs before any Qt object exists.
#include <string>

namespace tarvo::persistence {

inline constexpr const char* SQLITE_SELFCHECK_OPTION = "--selfcheck-sqlite";
inline constexpr const char* SQLITE_SELFCHECK_REPORT_ENV = "TARVO_SQLITE_SELFCHECK_REPORT";
// Without the variable, the report is this file in the user's private
// folder "tarvo" (runtime folder, else cache folder). A report that cannot
// be written is told on standard error ("SQLITE_SELF_CHECK_REPORT_FAIL …").
inline constexpr const char* SQLITE_SELFCHECK_REPORT_NAME = "tarvo_sqlite_selfcheck_last.txt";

// 0 passed, 1 failed. Throws only when the probe folder cannot be created.
int run_sqlite_selfcheck();

}  // namespace tarvo::persistence
