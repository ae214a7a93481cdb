/*
 * Runs the catalogue's own functions against a throwaway database and reports one line of result.
 * The first connection checks the journal mode, commits one script with a path, and rolls back
 * another; a second connection then reads the committed rows back. Each failed check throws
 * SelfCheckFailure, which unwinds to a single handler that builds the failure line. The probe
 * folder outlives both connections and is removed on return.
 */
#include "app/persistence/sqlite_selfcheck.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/persistence/script_catalog.h"
#include "app/utils/atomic_file.h"
#include "app/utils/private_dir.h"

namespace tarvo::persistence {

namespace {

// Marks a check that ran but gave the wrong result, as opposed to an error thrown by SQLite or the
// file system.
class SelfCheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Maps the exception's dynamic type to the fixed name printed in the failure line; a type not
// listed gives "Error".
const char* error_type_name(const std::exception& e) {
    if (dynamic_cast<const SelfCheckFailure*>(&e)) return "RuntimeError";
    if (dynamic_cast<const SqliteError*>(&e)) return "DatabaseError";
    if (dynamic_cast<const CatalogSchemaError*>(&e)) return "CatalogSchemaError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
    return "Error";
}

void emit_line(const std::string& line) {
    // Flushes at once, so the line does not wait in the buffer when standard output is a pipe or
    // file.
    if (std::fputs((line + "\n").c_str(), stdout) >= 0) std::fflush(stdout);
}

// A fixed name in the shared temporary folder could be taken or redirected
// by another user, so the default report lives in a folder of this user.
void write_report(const std::string& line) {
    const char* env = std::getenv(SQLITE_SELFCHECK_REPORT_ENV);
    std::filesystem::path path;
    std::string error;
    // An empty variable counts as unset and leads to the default folder.
    if (env && *env) {
        path = env;
    } else {
        const std::filesystem::path folder = utils::user_private_dir("tarvo");
        if (folder.empty()) {
            error = "no private folder for the report";
        } else {
            path = folder / SQLITE_SELFCHECK_REPORT_NAME;
        }
    }
    if (error.empty()) {
        const utils::AtomicWriteResult written = utils::write_file_atomic(path, line + "\n");
        if (written) return;
        error = written.error;
    }
    // A lost report is only told here; it does not change the exit status.
    const std::string message = std::string("SQLITE_SELF_CHECK_REPORT_FAIL ") + error + "\n";
    std::fputs(message.c_str(), stderr);
}

std::filesystem::path make_probe_folder() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvo_sqlite_selfcheck_XXXXXX").string();
    // mkdtemp replaces the six X characters inside templ itself, so the string returned below is
    // the real folder name.
    if (!::mkdtemp(templ.data()))
        throw std::filesystem::filesystem_error("cannot create the probe folder", templ,
                                                std::error_code(errno, std::generic_category()));
    return templ;
}

// The probe folder goes when the check ends, passed or failed.
class ProbeFolder {
public:
    ProbeFolder() : _path(make_probe_folder()) {}
    ~ProbeFolder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which matters in a destructor
        // that may run during unwinding.
        std::filesystem::remove_all(_path, ignored);
    }
    ProbeFolder(const ProbeFolder&) = delete;
    ProbeFolder& operator=(const ProbeFolder&) = delete;
    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

}  // namespace

int run_sqlite_selfcheck() {
    // Built outside the try block, so failing to create the folder leaves this function as an
    // exception instead of a result line.
    const ProbeFolder probe;
    const std::filesystem::path& folder = probe.path();
    const QString db = QString::fromStdString((folder / "probe.db").string());
    const QString alias = QString::fromStdString((folder / "a.qivs").string());
    std::string line;
    try {
        with_catalog_connection(db, [&](CatalogConnection& conn) {
            const auto mode = conn.query_one("PRAGMA journal_mode");
            const std::string value = mode && !mode->empty() ? mode->begin()->get<std::string>() : std::string();
            if (QString::fromStdString(value).toLower() != QLatin1String("wal"))
                throw SelfCheckFailure("WAL 未生效（journal_mode=" + value + "）");
            with_transaction(conn, [&] {
                ScriptUpsert up;
                up.title = QStringLiteral("自检");
                upsert_script(conn, QStringLiteral("selfcheck-doc"), up);
                upsert_script_path(conn, QStringLiteral("selfcheck-doc"), alias);
            });
            // With the transaction opened by hand, query() finds autocommit off and does not start
            // another before the INSERT.
            conn.exec("BEGIN");
            conn.exec("INSERT INTO scripts(doc_uuid, first_seen_at, updated_at) VALUES(?, ?, ?)",
                      {"rollback-probe", "t", "t"});
            conn.rollback();
            // The two reads belong together: the rolled-back row must be gone, and the row
            // committed earlier must have survived that rollback.
            if (get_script(conn, QStringLiteral("rollback-probe"))) throw SelfCheckFailure("事务回滚未生效");
            if (!get_script(conn, QStringLiteral("selfcheck-doc"))) throw SelfCheckFailure("事务提交未生效");
        });
        // A new connection to the same file shows that the rows were really stored and not just
        // visible to the connection that wrote them.
        with_catalog_connection(db, [&](CatalogConnection& conn) {
            const auto row = get_script(conn, QStringLiteral("selfcheck-doc"));
            if (!row || row_text(*row, "title") != QStringLiteral("自检"))
                throw SelfCheckFailure("重开读取 scripts 失败");
            if (list_paths(conn, QStringLiteral("selfcheck-doc")).size() != 1)
                throw SelfCheckFailure("重开读取 script_paths 失败");
        });
        line = std::string("SQLITE_SELF_CHECK_OK sqlite=") + sqlite3_libversion() + " db=" + db.toStdString();
        emit_line(line);
        write_report(line);
        return 0;
    } catch (const std::exception& e) {
        // Only the text is built here; printing and the report follow after the handler, and the
        // function returns 1.
        line = std::string("SQLITE_SELF_CHECK_FAIL ") + error_type_name(e) + ": " + e.what();
    }
    emit_line(line);
    write_report(line);
    return 1;
}

}  // namespace tarvo::persistence
