/*
 * Keeps live-start attempts as rows of one SQLite table and hands them out as JSON records. Each
 * operation builds a Connection, which brings the table up to date first, and every one that
 * writes or may write then checks and changes rows inside a single immediate transaction. Rows
 * leave through record_of, which decodes their JSON columns. An intent is made or found again by
 * begin, moved on by update, and must be active before save_producer may attach state to it. As
 * only the path and the origin outlive a call, concurrent callers are kept apart by the database
 * lock alone.
 */
#include "app/core/online_service/live_start_intents.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <memory>

#include "app/core/online_service/snapshot.h"
#include "app/persistence/sqlite_connection.h"

namespace tarvo::core::online_service {

namespace {

using persistence::SqliteConnection;
using utils::Json;

// Has no effect on a table that already exists, so a column added only here would be absent from
// older files. New columns go into MIGRATIONS, which a fresh file runs through as well.
const char* const CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS intents (intent_id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, "
    "api_origin TEXT NOT NULL, live_origin TEXT NOT NULL, entry_code TEXT NOT NULL, parameters TEXT NOT NULL, "
    "state TEXT NOT NULL, submitted INTEGER NOT NULL DEFAULT 0, device_id TEXT, live_session_id TEXT)";

// `column` is the name looked up in the table, and `statement` runs only when that name is absent.
// SQLite accepts an added NOT NULL column only with a non-null default, which also fills the
// existing rows.
struct Migration {
    const char* column;
    const char* statement;
};
// In this order: older files gain the columns one by one.
const Migration MIGRATIONS[] = {
    {"cleanup_completed", "ALTER TABLE intents ADD COLUMN cleanup_completed INTEGER NOT NULL DEFAULT 0"},
    {"producer_state", "ALTER TABLE intents ADD COLUMN producer_state TEXT"},
    {"registration_marked", "ALTER TABLE intents ADD COLUMN registration_marked INTEGER NOT NULL DEFAULT 0"},
};

// Every other text counts as terminal, an empty or unknown one included.
bool is_open_state(const std::string& state) { return state == "pending" || state == "active"; }

// A missing column and a value that is not a string both read as empty text, so callers cannot
// tell these apart from a stored empty text.
std::string text_of(const Json& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// Closing the connection rolls back whatever transaction is still open, so a
// failed operation writes nothing.
class Connection {
public:
    // Leaves an up-to-date table and no open transaction, so the caller can issue its own BEGIN.
    // If a step throws, the destructor below does not run and the `_conn` member alone releases
    // the connection.
    explicit Connection(const QString& path) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("Could not create the start-intent folder: " + utils::to_utf8(folder));
        _conn = SqliteConnection::open(path, START_INTENTS_BUSY_TIMEOUT_MS);
        // Must come before BEGIN, as SQLite does not change this setting inside a transaction.
        _conn->exec("PRAGMA synchronous=FULL");
        // Takes the write lock before the columns are inspected. Otherwise two processes could
        // both find a column absent, and the second ALTER would fail on a duplicate name.
        _conn->exec("BEGIN IMMEDIATE");
        _conn->exec(CREATE_TABLE);
        for (const Migration& m : MIGRATIONS) {
            bool present = false;
            for (const Json& column : _conn->query("PRAGMA table_info(intents)"))
                if (text_of(column, "name") == m.column) present = true;
            if (!present) _conn->exec(m.statement);
        }
        _conn->exec("COMMIT");
    }
    ~Connection() {
        // An exception leaving a destructor would end the process, so a failed close is swallowed.
        try {
            _conn->close();
        } catch (...) {
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    SqliteConnection* operator->() { return _conn.get(); }

private:
    std::unique_ptr<SqliteConnection> _conn;
};

// Stored JSON text, refused when it nests deeper than untrusted text may.
Json decode_column(const std::string& text, const char* column) {
    // Measured on the raw text, so a value that is too deep is refused before the parser builds
    // it.
    if (utils::json_nesting_exceeds(text))
        throw StartIntentRecordError(std::string("Start intent ") + column + " nests too deeply");
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        throw StartIntentRecordError(std::string("Start intent ") + column + " is not JSON");
    }
}

// A row as an intent record: every column by name, with `parameters` and a
// non-empty `producer_state` decoded.
Json record_of(Json row) {
    auto params = row.find("parameters");
    if (params == row.end() || !params->is_string())
        throw StartIntentRecordError("Start intent parameters are missing");
    Json decoded = decode_column(params->get<std::string>(), "parameters");
    if (!decoded.is_object()) throw StartIntentRecordError("Start intent parameters are not an object");
    *params = std::move(decoded);
    // A producer state that is empty or not text becomes null, so readers have one form to test
    // for "nothing saved".
    auto producer = row.find("producer_state");
    if (producer != row.end()) {
        if (producer->is_string() && !producer->get_ref<const std::string&>().empty())
            *producer = decode_column(producer->get<std::string>(), "producer_state");
        else
            *producer = nullptr;
    }
    return row;
}

// Only a missing row gives none; a row that exists but cannot be decoded still throws.
std::optional<Json> record_or_none(std::optional<Json> row) {
    if (!row) return std::nullopt;
    return record_of(std::move(*row));
}

Json text_param(const QString& text) { return Json(utils::to_utf8(text)); }

}  // namespace

// Trimming comes first because a trailing blank would hide the slashes: "host/a// " becomes
// "host/a". Letter case is kept, so origins that differ only in case do not match.
QString normalized_origin(const QString& origin) {
    QString text = origin.trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// Only the folder of the token file matters, not its name. Backends that share a folder share one
// journal, and the `api_origin` column keeps their rows apart.
LiveStartIntents::LiveStartIntents(const std::optional<QString>& token_store_path, const QString& api_base_url)
    : _api_origin(normalized_origin(api_base_url)) {
    QString folder;
    if (token_store_path && !token_store_path->isEmpty())
        folder = QFileInfo(*token_store_path).absolutePath();
    else
        folder = default_start_intents_folder(api_base_url);
    _path = QDir(folder).filePath(QString::fromLatin1(START_INTENTS_FILE_NAME));
}

LiveStartIntents::LiveStartIntents(const comm::userbackend::FrontendConfig& config)
    : LiveStartIntents(config.token_store_path, config.api_base_url) {}

// An open intent wins over the arguments: its own entry code and parameters come back and the ones
// passed in are ignored. Repeating a call after a crash therefore finds the same intent id instead
// of starting a second attempt.
std::optional<Json> LiveStartIntents::begin(const QString& owner_id, const QString& live_origin,
                                            const QString& entry_code, const Json& parameters,
                                            bool allow_create) const {
    if (owner_id.isEmpty())
        throw std::invalid_argument("Original host identity is required before persisting a start");
    if (!parameters.is_object() && !parameters.is_null())
        throw std::invalid_argument("Start parameters must be a mapping");
    const QString live = normalized_origin(live_origin);
    Connection conn(_path);
    // One transaction spans the lookup and the insert, so two callers cannot both find nothing
    // open and each add a row.
    conn->exec("BEGIN IMMEDIATE");
    auto open = conn->query_one(
        "SELECT * FROM intents WHERE owner_id=? AND api_origin=? AND live_origin=? "
        "AND state IN ('pending','active') ORDER BY rowid DESC LIMIT 1",
        {text_param(owner_id), text_param(_api_origin), text_param(live)});
    if (open) {
        conn->commit();
        return record_of(std::move(*open));
    }
    // Leaves the transaction open on purpose of nothing: no row was changed, and closing the
    // connection ends it.
    if (!allow_create) return std::nullopt;
    const QString intent_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Null parameters are stored as an object that holds just the protocol entry, which record_of
    // requires to be an object. A caller's own value under that key is overwritten.
    Json stored = parameters.is_object() ? parameters : Json::object();
    stored["controller_lifetime_protocol"] = CONTROLLER_LIFETIME_PROTOCOL;
    // New rows carry `registration_marked` 1, while rows older than that column got 0 from the
    // migration, so the two can be told apart.
    conn->exec(
        "INSERT INTO intents (intent_id,owner_id,api_origin,live_origin,entry_code,parameters,state,"
        "registration_marked) VALUES (?,?,?,?,?,?,'pending',1)",
        {text_param(intent_id), text_param(owner_id), text_param(_api_origin), text_param(live),
         text_param(entry_code), Json(stored.dump())});
    // Read back before the commit so the record also holds the columns filled by defaults, such as
    // `submitted` 0.
    auto row = conn->query_one("SELECT * FROM intents WHERE intent_id=?", {text_param(intent_id)});
    conn->commit();
    return record_or_none(std::move(row));
}

// Opening the connection creates the folder, file and table when needed, so even asking for an
// unknown id may write to disk.
std::optional<Json> LiveStartIntents::get(const QString& intent_id) const {
    Connection conn(_path);
    return record_or_none(conn->query_one("SELECT * FROM intents WHERE intent_id=?", {text_param(intent_id)}));
}

Json LiveStartIntents::update(const QString& intent_id, const StartIntentChange& change) const {
    {
        Connection conn(_path);
        conn->exec("BEGIN IMMEDIATE");
        auto row = conn->query_one("SELECT * FROM intents WHERE intent_id=?", {text_param(intent_id)});
        if (!row) throw std::invalid_argument("Unknown local start intent");
        const std::string bound = text_of(*row, "device_id");
        // The first binding is free and repeating it is accepted: with "A" stored, "A" passes and
        // "B" throws before anything is written.
        if (change.device_id && !change.device_id->isEmpty() && !bound.empty() &&
            bound != utils::to_utf8(*change.device_id))
            throw std::invalid_argument("Start intent belongs to a different device");
        // With "stopped" stored, a change to "active" and `submitted` 1 writes only `submitted`,
        // without an error. Moving from one terminal state to another is allowed.
        std::optional<QString> state = change.state;
        // A terminal intent never reopens; the other fields are still written.
        if (state && is_open_state(utils::to_utf8(*state)) && !is_open_state(text_of(*row, "state")))
            state.reset();
        std::string assignments;
        std::vector<Json> values;
        // Grows the SQL text and the values together so that placeholders and values stay in step.
        // State and submitted give "state=?,submitted=?" and two values; the intent id must be
        // added last, for the WHERE clause.
        auto collect = [&](const char* column, Json value) {
            if (!assignments.empty()) assignments += ',';
            assignments += column;
            assignments += "=?";
            values.push_back(std::move(value));
        };
        if (state) collect("state", text_param(*state));
        if (change.submitted) collect("submitted", *change.submitted);
        if (change.device_id) collect("device_id", text_param(*change.device_id));
        if (change.live_session_id) collect("live_session_id", text_param(*change.live_session_id));
        if (change.cleanup_completed) collect("cleanup_completed", *change.cleanup_completed);
        // With no assignment the UPDATE would not be valid SQL, so an empty change just checks the
        // id and reads the record.
        if (!values.empty()) {
            values.push_back(text_param(intent_id));
            conn->exec("UPDATE intents SET " + assignments + " WHERE intent_id=?", values);
        }
        conn->exec("COMMIT");
    }
    // Runs on a fresh connection after the commit, so the answer may already include a later
    // change by the other process.
    auto stored = get(intent_id);
    if (!stored) throw std::invalid_argument("Unknown local start intent");
    return *stored;
}

// Rows are not filtered by live origin or by `cleanup_completed`, and their order is unspecified.
// One undecodable row makes the whole call throw.
std::vector<Json> LiveStartIntents::stopped(const QString& owner_id) const {
    Connection conn(_path);
    std::vector<Json> records;
    for (Json& row : conn->query("SELECT * FROM intents WHERE owner_id=? AND api_origin=? AND state='stopped'",
                                 {text_param(owner_id), text_param(_api_origin)}))
        records.push_back(record_of(std::move(row)));
    return records;
}

void LiveStartIntents::save_producer(const QString& intent_id, const QString& live_session_id,
                                     const Json& state) const {
    Connection conn(_path);
    conn->exec("BEGIN IMMEDIATE");
    auto row = conn->query_one("SELECT * FROM intents WHERE intent_id=?", {text_param(intent_id)});
    // The session is compared as JSON rather than through text_of, so a null session in the row
    // does not match an empty id. Check and write share the transaction, so the intent cannot be
    // stopped between them.
    if (!row || text_of(*row, "api_origin") != utils::to_utf8(_api_origin) || text_of(*row, "state") != "active" ||
        (*row)["live_session_id"] != text_param(live_session_id))
        throw std::invalid_argument("Producer state requires the exact active intent/session");
    conn->exec("UPDATE intents SET producer_state=? WHERE intent_id=?", {Json(state.dump()), text_param(intent_id)});
    conn->exec("COMMIT");
}

}  // namespace tarvo::core::online_service

namespace tarvo::core::online_service {

QString default_start_intents_folder(const QString& api_base_url) {
    // The online data folder, beside the account snapshots; the same for
    // every account backend.
    return QString::fromStdString(_snapshot_path(api_base_url).parent_path().string());
}

}  // namespace tarvo::core::online_service
