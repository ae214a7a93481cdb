/*
 * Runs SQL on one SQLite connection through the C API and turns rows into JSON objects. SQL passed
 * to query() goes through a Statement, which prepares, binds and finalizes it. SqliteConnection
 * keeps the handle and the owning thread, and query, changes and the transaction calls check both
 * before touching SQLite. Whether a transaction is open is read from SQLite's autocommit flag, not
 * stored here, so a BEGIN run as plain SQL counts too.
 */
#include "app/persistence/sqlite_connection.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cctype>

namespace tarvo::persistence {

namespace {

// Owns one prepared statement for the length of a scope, so it is finalized on normal return and
// on throw alike. It must not outlive the connection it was prepared on.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : _db(db) {
        // When preparing fails, SQLite leaves _stmt null, so there is nothing to finalize although
        // the destructor does not run after this throw.
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &_stmt, nullptr);
        if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    sqlite3_stmt* get() const { return _stmt; }

    void bind(const std::vector<Json>& params) {
        // SQLite treats an unbound parameter as NULL, so a short list would run with missing
        // values unless the count is compared first.
        if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(_stmt))
            throw SqliteError(SQLITE_RANGE, "wrong number of bound parameters");
        for (int i = 0; i < static_cast<int>(params.size()); ++i) {
            const Json& v = params[i];
            int rc = SQLITE_OK;
            if (v.is_null()) {
                rc = sqlite3_bind_null(_stmt, i + 1);
            } else if (v.is_boolean()) {
                // SQLite has no boolean type: true is stored as 1, false as 0, and both read back
                // as integers. SQLite numbers parameters from 1, hence i + 1.
                rc = sqlite3_bind_int64(_stmt, i + 1, v.get<bool>() ? 1 : 0);
            } else if (v.is_number_unsigned()) {
                // This test must come before is_number_integer(), which is also true for unsigned
                // values.
                rc = sqlite3_bind_int64(_stmt, i + 1, static_cast<sqlite3_int64>(v.get<std::uint64_t>()));
            } else if (v.is_number_integer()) {
                rc = sqlite3_bind_int64(_stmt, i + 1, v.get<std::int64_t>());
            } else if (v.is_number_float()) {
                rc = sqlite3_bind_double(_stmt, i + 1, v.get<double>());
            } else if (v.is_string()) {
                const std::string& s = v.get_ref<const std::string&>();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, so the parameter list need not
                // outlive this call. Passing the length keeps any zero bytes inside the text.
                rc = sqlite3_bind_text(_stmt, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            } else {
                throw SqliteError(SQLITE_MISMATCH, "unsupported parameter type");
            }
            if (rc != SQLITE_OK) throw SqliteError(rc, sqlite3_errmsg(_db));
        }
    }

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

bool changes_data(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

}  // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path, int busy_timeout_ms) {
    std::unique_ptr<SqliteConnection> conn(new SqliteConnection());
    const QByteArray name = path.toUtf8();
    // The database is the user's alone; its journal files take its mode.
    if (!path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:"))) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st {};
            // Tightens an existing file only if group or others have some access: 0644 & 077 is
            // 044, so it becomes 0600, while 0600 & 077 is 0 and is left alone.
            if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
            ::close(fd);
        }
    }
    const int rc = sqlite3_open_v2(name.constData(), &conn->_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can return a handle even when opening fails. The message is copied before that
        // handle is closed, and _db is then cleared so the destructor does not close it again.
        const std::string msg = conn->_db ? sqlite3_errmsg(conn->_db) : sqlite3_errstr(rc);
        sqlite3_close(conn->_db);
        conn->_db = nullptr;
        throw SqliteError(rc, "unable to open database file " + path.toStdString() + ": " + msg);
    }
    sqlite3_busy_timeout(conn->_db, busy_timeout_ms);
    // NOMUTEX turns off SQLite's own locking of the connection, so check_usable() compares every
    // caller with this thread.
    conn->_owner = std::this_thread::get_id();
    conn->_path = path;
    return conn;
}

SqliteConnection::~SqliteConnection() {
    if (_db) sqlite3_close_v2(_db);
}

void SqliteConnection::check_usable() const {
    if (!_db) throw SqliteError(SQLITE_MISUSE, "Cannot operate on a closed database.");
    if (std::this_thread::get_id() != _owner)
        throw SqliteError(SQLITE_MISUSE,
                          "SQLite objects created in a thread can only be used in that same thread.");
}

// Preparing and binding come before begin(), so bad SQL or a wrong parameter count opens no
// transaction. A failure while stepping throws with the transaction still open, and the caller has
// to roll back, as with_transaction does.
std::vector<Json> SqliteConnection::query(const std::string& sql, const std::vector<Json>& params) {
    check_usable();
    Statement stmt(_db, sql);
    stmt.bind(params);
    if (changes_data(sql) && sqlite3_get_autocommit(_db)) begin();
    std::vector<Json> rows;
    const int columns = sqlite3_column_count(stmt.get());
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw SqliteError(rc, sqlite3_errmsg(_db));
        Json row = Json::object();
        for (int c = 0; c < columns; ++c) {
            // Rows are keyed by column name, so when two columns share a name the later value
            // replaces the earlier; use AS to keep both.
            const std::string name = sqlite3_column_name(stmt.get(), c);
            switch (sqlite3_column_type(stmt.get(), c)) {
                case SQLITE_INTEGER:
                    row[name] = static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), c));
                    break;
                case SQLITE_FLOAT:
                    row[name] = sqlite3_column_double(stmt.get(), c);
                    break;
                case SQLITE_NULL:
                    row[name] = nullptr;
                    break;
                default: {
                    // The text is fetched before its length, because sqlite3_column_text may
                    // convert the value and so change the byte count. Blobs also take this branch
                    // and come back as strings.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
                    row[name] = std::string(text ? text : "", sqlite3_column_bytes(stmt.get(), c));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Steps through the whole result and keeps the first row, so put LIMIT 1 in the SQL when many rows
// could match.
std::optional<Json> SqliteConnection::query_one(const std::string& sql, const std::vector<Json>& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void SqliteConnection::exec(const std::string& sql, const std::vector<Json>& params) { query(sql, params); }

// Counts the rows of the latest INSERT, UPDATE or DELETE; a SELECT in between does not reset it.
int SqliteConnection::changes() const {
    check_usable();
    return sqlite3_changes(_db);
}

void SqliteConnection::begin() {
    check_usable();
    Statement stmt(_db, "BEGIN");
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(_db));
}

bool SqliteConnection::in_transaction() const {
    check_usable();
    return sqlite3_get_autocommit(_db) == 0;
}

// If COMMIT fails because the database is busy, the transaction stays open and commit() can be
// called again.
void SqliteConnection::commit() {
    if (!in_transaction()) return;
    Statement stmt(_db, "COMMIT");
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(_db));
}

void SqliteConnection::rollback() {
    // SQLite rolls back by itself after some errors, such as a full disk; this test then avoids a
    // second ROLLBACK, which would fail.
    if (!in_transaction()) return;
    Statement stmt(_db, "ROLLBACK");
    const int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) throw SqliteError(rc, sqlite3_errmsg(_db));
}

void SqliteConnection::close() {
    if (_db) {
        // Clearing the handle makes a second close() or the destructor do nothing, while later
        // queries throw SQLITE_MISUSE.
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
}

}  // namespace tarvo::persistence
