#pragma once
// A small owner of one SQLite connection through the C API. Parameters are
// always bound, never spliced into the SQL. Rows come back as JSON objects
// (column name -> null, integer, real or text) in column order.
//
// Transactions follow the catalogue's rule: a data-changing statement
// (INSERT, UPDATE, DELETE, REPLACE) opens a deferred transaction when none
// is open, and it stays open until commit() or rollback(); closing discards
// it. The connection belongs to the thread that opened it: use on any other
// thread throws SqliteError.
#include <QString>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace tarvo::persistence {

using Json = nlohmann::ordered_json;

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

class SqliteConnection {
public:
    // Opens (creating when missing) the file by its plain name.
    static std::unique_ptr<SqliteConnection> open(const QString& path, int busy_timeout_ms);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Runs one statement; returns the rows it produced.
    std::vector<Json> query(const std::string& sql, const std::vector<Json>& params = {});
    std::optional<Json> query_one(const std::string& sql, const std::vector<Json>& params = {});
    void exec(const std::string& sql, const std::vector<Json>& params = {});
    int changes() const;

    void begin();
    void commit();    // no transaction open: nothing happens
    void rollback();  // no transaction open: nothing happens
    bool in_transaction() const;
    void close();
    bool is_open() const { return _db != nullptr; }
    const QString& path() const { return _path; }

private:
    SqliteConnection() = default;
    void check_usable() const;
    sqlite3* _db = nullptr;
    std::thread::id _owner;
    QString _path;
};

// Commits when `work` returns, rolls back and rethrows when it throws.
template <typename F>
void with_transaction(SqliteConnection& conn, F&& work) {
    try {
        work();
        conn.commit();
    } catch (...) {
        try {
            conn.rollback();
        } catch (...) {
        }
        throw;
    }
}

}  // namespace tarvo::persistence
