/*
 * Keeps the filed uploads and runs their steps one at a time on detached worker threads. The lock
 * guards the map and the entries' fields, while the semaphore guards the right to run a step and
 * is held until the step really ends, even after its waiter has given up. Removal and the end of a
 * step share the deletion of the file: `running` and `cancelled`, both examined under the lock,
 * decide which of them does it.
 */
#include "sheetgate/session_table.h"

#include "app/leafmill/ppt/application.h"

#include <thread>

namespace sheetgate {

namespace {

void delete_file(const std::filesystem::path& path) {
    // The error is dropped: a file already gone is no failure, and the step's final destructor,
    // which calls this, must not throw.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Entry::Entry(std::filesystem::path path, std::shared_ptr<ReviewOwner> owner)
    : path(std::move(path)), owner(std::move(owner)), touched(monotonic_seconds()), sid(leafmill::ppt::random_uuid4()) {}

// Reads the owner without locking, so callers hold the table's lock, as the start step may be
// attaching it.
ReviewOwner& Entry::session() const {
    if (!owner) throw PdfImportReviewError("SESSION_UNAVAILABLE");
    return *owner;
}

std::string Entry::identifier() const { return owner ? owner->session_id() : sid; }

std::shared_ptr<SheetgateSessions> SheetgateSessions::make(SheetgatePolicy policy, Clock clock) {
    // The private constructor rules out make_shared. The object must be owned by a shared_ptr
    // because run() calls shared_from_this().
    return std::shared_ptr<SheetgateSessions>(new SheetgateSessions(policy, std::move(clock)));
}

SheetgateSessions::SheetgateSessions(SheetgatePolicy policy, Clock clock) : policy(policy), _clock(std::move(clock)) {}

void SheetgateSessions::file(const std::shared_ptr<Entry>& entry) {
    std::lock_guard guard(lock);
    // Replaces the constructor's time with the table's own clock, the one expire() compares
    // against.
    entry->touched = _clock();
    _entries[entry->sid] = entry;
}

void SheetgateSessions::remove(const std::string& sid) {
    std::lock_guard guard(lock);
    const auto it = _entries.find(sid);
    if (it == _entries.end()) return;
    const auto entry = it->second;
    _entries.erase(it);
    entry->cancelled = true;
    // A running step may still read the file, so its deletion is then left to the end of
    // execute(), which sees `cancelled`.
    if (!entry->running) delete_file(entry->path);
}

void SheetgateSessions::expire() {
    std::lock_guard guard(lock);
    // A copy, because remove() erases from the map during the loop. remove() also locks again,
    // which the recursive mutex allows.
    const auto snapshot = _entries;
    for (const auto& [sid, entry] : snapshot) {
        if (_clock() - entry->touched > policy.idle_seconds) remove(sid);
    }
}

std::shared_ptr<Entry> SheetgateSessions::get(const Json& sid, bool pending) {
    std::lock_guard guard(lock);
    // Expiring first means a request cannot revive an entry that has already passed its idle
    // limit.
    expire();
    std::shared_ptr<Entry> found;
    if (sid.is_string()) {
        const auto it = _entries.find(sid.get<std::string>());
        if (it != _entries.end()) found = it->second;
    }
    if (!found || (!found->owner && !pending)) throw PdfImportReviewError("SESSION_UNAVAILABLE");
    found->touched = _clock();
    return found;
}

std::size_t SheetgateSessions::filed() const { return _entries.size(); }

std::vector<std::string> SheetgateSessions::ids() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& [sid, entry] : _entries) out.push_back(sid);
    return out;
}

Json SheetgateSessions::execute(const std::shared_ptr<Entry>& entry, const std::function<Json()>& action) {
    // Whatever the step does, its end frees the slot and the file of a
    // removed entry.
    struct Final {
        SheetgateSessions& table;
        Entry& entry;
        // Runs on a normal return and on a throw, and before the packaged task makes its result
        // ready, so a client that has its answer does not find the slot still held by that step.
        ~Final() {
            std::lock_guard guard(table.lock);
            entry.running = false;
            entry.touched = table._clock();
            if (entry.cancelled) delete_file(entry.path);
            table._slot.release();
        }
    } final{*this, *entry};
    if (entry->cancelled) throw PdfImportReviewError("SESSION_UNAVAILABLE");
    Json result = action();
    // An entry removed during the step gets a refusal, even though the action finished.
    if (entry->cancelled) throw PdfImportReviewError("SESSION_UNAVAILABLE");
    return result;
}

Json SheetgateSessions::run(const std::shared_ptr<Entry>& entry, std::function<Json()> action, bool keep_on_timeout) {
    if (!_slot.try_acquire()) throw PdfImportReviewError("IMPORT_BUSY");
    double limit = policy.operation_seconds;
    {
        std::lock_guard guard(lock);
        entry->running = true;
        // A stored limit of 0 counts as unset and leaves the policy's limit in force.
        if (entry->timeout && *entry->timeout != 0) limit = *entry->timeout;
    }
    // The worker holds the table and the entry: a step that outlives its
    // waiter still ends in its final step.
    auto task = std::make_shared<std::packaged_task<Json()>>(
        [self = shared_from_this(), entry, action = std::move(action)] { return self->execute(entry, action); });
    std::future<Json> done = task->get_future();
    try {
        // An exception from the step is stored in the future and rethrown by get(). The catch
        // below handles a thread that could not start: no final step will run, so the slot is
        // freed there.
        std::thread([task] { (*task)(); }).detach();
    } catch (...) {
        std::lock_guard guard(lock);
        entry->running = false;
        _slot.release();
        throw;
    }
    if (done.wait_for(std::chrono::duration<double>(limit)) == std::future_status::ready) return done.get();
    if (!keep_on_timeout) {
        // The start step attaches the owner under the lock, maybe right now.
        std::string id;
        {
            std::lock_guard guard(lock);
            id = entry->identifier();
        }
        // Cancels the step as well: its polls see the flag, and its end deletes the file.
        remove(id);
    }
    throw PdfImportReviewError("IMPORT_TIMEOUT");
}

}  // namespace sheetgate
