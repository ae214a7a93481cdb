#pragma once
// The table of PDF import uploads and their review sessions: each upload is
// filed under a random id, handed out to later requests, forgotten after it
// has been idle too long, and its blocking steps run on a worker thread one
// at a time for the whole table (the busy slot). A request that finds the
// slot taken is refused at once with IMPORT_BUSY rather than queued.
//
// The host serves each request on a thread of its own and does not watch
// the socket while a step runs: a client that goes away during a step is
// not seen. Its step runs to its end (or its time limit) and the answer is
// dropped; its entry stays filed until it is removed, idles out or the host
// stops, rather than being removed at the hang-up.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "app/leafmill/pdf/import_review_session.h"
#include "app/leafmill/v11/review.h"

namespace sheetgate {

using Json = nlohmann::ordered_json;

// A refusal of the PDF import routes is the review session's own error,
// raised with its code alone.
using leafmill::pdf::PdfImportReviewError;

// The limits of the PDF import routes.
struct SheetgatePolicy {
    std::size_t max_bytes = 33554432;  // the largest upload body
    std::size_t max_sessions = 4;      // filed entries plus upload reservations
    double idle_seconds = 1800;
    double operation_seconds = 120;  // a step's limit unless its entry sets one
    double upload_seconds = 30;      // for reading a request body
    std::size_t json_bytes = 1048576;
};

// The review session an entry carries once started: what the routes call
// of it. Every refusal the client may see is a PdfImportReviewError (or
// the roster review's ReviewError); each call takes the session's own lock.
class ReviewOwner {
public:
    virtual ~ReviewOwner() = default;
    virtual std::string session_id() const = 0;
    // Set by the start step, before the session is filed as an owner.
    virtual void set_session_id(std::string id) = 0;
    // The name of the uploaded file; read without the session's lock.
    virtual std::string filename() const = 0;
    virtual Json state() = 0;
    virtual Json configure_language(const Json& value, const Json& revision) = 0;
    virtual Json format_preview(const Json& profiles) = 0;
    virtual Json confirm_profile(const Json& value, const Json& revision) = 0;
    virtual Json build_result(const Json& revision) = 0;
    // RESULT_NOT_READY before the result is built.
    virtual Json result_document() = 0;
    virtual Json desktop_locations() = 0;
    // The page geometry of the parsed source; INVALID_STEP before the parse.
    virtual Json source_geometry() = 0;
    // An advisory step by its operation name; `check` throws to stop it.
    virtual Json advisory(const std::string& operation, const Json& request, const std::function<void()>& check) = 0;
    // The session as the roster review operations find it.
    virtual std::shared_ptr<leafmill::v11::ReviewOwner> roster_owner() = 0;
};

// Seconds on the monotonic clock.
double monotonic_seconds();

// One upload. Filed entries change only under the table's lock, except the
// one-way `cancelled` flag, which steps poll without it.
struct Entry {
    Entry(std::filesystem::path path, std::shared_ptr<ReviewOwner> owner);

    std::filesystem::path path;
    std::shared_ptr<ReviewOwner> owner;
    std::atomic<bool> cancelled{false};
    double touched;
    bool running = false;
    const std::string sid;
    std::string filename = "document.pdf";
    std::optional<Json> preflight;
    std::optional<double> timeout;

    // The owner; SESSION_UNAVAILABLE before the start.
    ReviewOwner& session() const;
    // The owner's session id once started, else `sid`.
    std::string identifier() const;
};

class SheetgateSessions : public std::enable_shared_from_this<SheetgateSessions> {
public:
    using Clock = std::function<double()>;
    static std::shared_ptr<SheetgateSessions> make(SheetgatePolicy policy = {}, Clock clock = monotonic_seconds);

    const SheetgatePolicy policy;

    // Files `entry` under its sid.
    void file(const std::shared_ptr<Entry>& entry);
    // Pops the entry and cancels it; its file goes now, or at the end of its
    // running step. An unknown id is no error.
    void remove(const std::string& sid);
    // Removes every entry idle for longer than the idle limit.
    void expire();
    // The filed entry of `sid` (SESSION_UNAVAILABLE when there is none, or,
    // unless `pending`, when it has not been started).
    std::shared_ptr<Entry> get(const Json& sid, bool pending = false);

    // Runs `action` on a worker thread under the busy slot and waits at most
    // the entry's own limit (else the policy's). IMPORT_BUSY when the slot is
    // taken; IMPORT_TIMEOUT when the wait ends first, the entry removed unless
    // `keep_on_timeout` (the step itself runs on, holding the slot, and its
    // result is dropped).
    Json run(const std::shared_ptr<Entry>& entry, std::function<Json()> action, bool keep_on_timeout = false);

    // Filed entries plus reservations; the upload route reserves under `lock`.
    std::size_t filed() const;
    std::recursive_mutex lock;
    std::size_t uploads = 0;

    // Every filed id, for the shutdown.
    std::vector<std::string> ids();

private:
    SheetgateSessions(SheetgatePolicy policy, Clock clock);
    Json execute(const std::shared_ptr<Entry>& entry, const std::function<Json()>& action);

    Clock _clock;
    std::map<std::string, std::shared_ptr<Entry>> _entries;
    std::binary_semaphore _slot{1};
};

}  // namespace sheetgate
