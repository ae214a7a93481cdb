/*
 * Decodes one operation request, finds the entry it names and runs the matching step through the
 * table's run(). A start builds the review session from the stored preflight and attaches it to
 * the entry; the other operations need that owner and pass the request on to it or to a
 * short-lived roster store. The lookup happens on the calling thread, but the step runs on a
 * worker that may outlast the request, so its closure owns what it uses.
 */
#include "sheetgate/operation_route.h"

#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/pdf/parser.h"
#include "sheetgate/request_body.h"

#include <algorithm>
#include <stdexcept>

namespace sheetgate {

namespace {

[[noreturn]] void malformed() { throw PdfImportReviewError("MALFORMED_REQUEST"); }

// True when the request has these keys, no more and no fewer: object keys are unique, so equal
// sizes and no unknown key leave none missing. A start with "uploadId" alone fails on size 1
// against 2. The request must be an object, which operate() checks first, since key() throws on
// array items.
bool has_exactly(const Json& request, std::set<std::string> keys) {
    if (request.size() != keys.size()) return false;
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (!keys.count(it.key())) return false;
    }
    return true;
}

// A repeated start finds the owner already attached and just answers its state, so the first
// session is kept. The preflight and confirmation checks apply to the repeat as well.
Json start_step(SheetgateSessions& table, const std::shared_ptr<Entry>& entry, bool confirmed, const MakeSession& make) {
    std::optional<Json> preflight;
    std::shared_ptr<ReviewOwner> owner;
    {
        std::lock_guard guard(table.lock);
        preflight = entry->preflight;
        owner = entry->owner;
    }
    if (!preflight) throw PdfImportReviewError("INVALID_STEP");
    if ((*preflight)["decision"] == "confirm" && !confirmed) throw PdfImportReviewError("COST_CONFIRMATION_REQUIRED");
    if (!owner) {
        const Json& recommended = (*preflight)["recommendedTimeoutSeconds"];
        if (!recommended.is_number() || (recommended != 30 && recommended != 180)) {
            throw std::logic_error("the preflight recommended no parse budget of 30 or 180 seconds");
        }
        const double budget = recommended.get<double>();
        // The loader lives in the session, which the entry holds: it must
        // not hold the entry in turn.
        std::weak_ptr<Entry> weak = entry;
        auto cancelled = [weak] {
            const auto alive = weak.lock();
            return !alive || alive->cancelled.load();
        };
        owner = make(entry->sid, entry->filename, upload_loader(entry->path, entry->filename, budget, cancelled));
        // The id goes in before the owner is attached: from then on identifier() answers the
        // owner's id, and a timed-out run() removes the entry by it.
        owner->set_session_id(entry->sid);
        std::lock_guard guard(table.lock);
        entry->owner = owner;
        // Under the default limit of 120 seconds, a budget of 30 gives max(120, 90) = 120 and one
        // of 180 gives max(120, 240) = 240. run() reads the limit before its step begins, so this
        // value counts from the next step on.
        entry->timeout = std::max(table.policy.operation_seconds, budget + 60);
    }
    return owner->state();
}

Json operation_step(SheetgateSessions& table, const std::shared_ptr<Entry>& entry, const std::string& operation,
                    const Json& request) {
    const auto owner = started_owner(table, *entry);
    // Matched by prefix, so the session itself judges an unknown advisory name, while other
    // unknown names reach malformed() at the end.
    if (operation.rfind("advisory-", 0) == 0) {
        // Weak: a session that keeps the check (for a later page of its
        // review) must not keep its own entry alive through it.
        const auto check = [weak = std::weak_ptr<Entry>(entry)] {
            const auto alive = weak.lock();
            if (!alive || alive->cancelled) throw PdfImportReviewError("SESSION_UNAVAILABLE");
        };
        return owner->advisory(operation, request, check);
    }
    if (operation == "format-preview") {
        if (!has_exactly(request, {"importSessionId", "profiles"})) malformed();
        return owner->format_preview(request["profiles"]);
    }
    if (operation == "prepare" || operation == "detail" || operation == "confirm") {
        // A store of this one session, for this one call.
        leafmill::v11::RosterReviewSessionStoreV3 store;
        store.add(owner->roster_owner());
        const leafmill::v11::RosterReviewOperationsV3 roster(store);
        if (operation == "prepare") return roster.prepare_roster_review(request);
        if (operation == "detail") return roster.get_roster_candidate_detail(request);
        return roster.confirm_roster_review(request);
    }
    if (operation == "language") {
        if (!has_exactly(request, {"importSessionId", "revision", "languageConfiguration"})) malformed();
        return owner->configure_language(request["languageConfiguration"], request["revision"]);
    }
    if (operation == "profile") {
        if (!has_exactly(request, {"importSessionId", "revision", "profile"})) malformed();
        return owner->confirm_profile(request["profile"], request["revision"]);
    }
    if (operation == "result") {
        if (!has_exactly(request, {"importSessionId", "revision"})) malformed();
        return owner->build_result(request["revision"]);
    }
    malformed();
}

}  // namespace

const std::set<std::string, std::less<>> READ_ONLY_OPERATIONS = {
    "format-preview", "prepare", "detail", "advisory-open", "advisory-detail", "advisory-preview",
};

Json request_session_id(const Json& request) {
    // A null or non-string id is not refused here: table.get() answers it with
    // SESSION_UNAVAILABLE.
    if (request.contains("importSessionId")) return request["importSessionId"];
    if (request.contains("context") && request["context"].is_object()) {
        const Json& context = request["context"];
        return context.contains("importSessionId") ? context["importSessionId"] : Json();
    }
    return Json();
}

PdfLoader upload_loader(std::filesystem::path path, std::string filename, double budget, std::function<bool()> cancelled) {
    leafmill::pdf::MuPdfLimitValues values;
    values.timeout_seconds = budget;
    leafmill::pdf::MuPdfOptions options;
    options.limits = leafmill::pdf::MuPdfLimits(values);
    options.is_cancelled = std::move(cancelled);
    // The file is read when the loader is called, not when it is made, so the upload must still be
    // on disk then.
    return [path = std::move(path), filename = std::move(filename), options] {
        return leafmill::pdf::parse_pdf(read_upload(path), filename, options);
    };
}

Json operate(SheetgateSessions& table, std::string_view operation, std::string_view body, const MakeSession& make) {
    Json request = parse_request_body(body);
    if (!request.is_object()) malformed();
    auto self = table.shared_from_this();
    if (operation == "start") {
        if (!has_exactly(request, {"confirmed", "uploadId"}) || !request["confirmed"].is_boolean()) malformed();
        // A start may take an entry that has no owner yet, hence pending. Its run() leaves
        // keep_on_timeout false, so a time-out removes the upload.
        const auto entry = table.get(request["uploadId"], true);
        const bool confirmed = request["confirmed"].get<bool>();
        return table.run(entry, [self, entry, confirmed, make] { return start_step(*self, entry, confirmed, make); });
    }
    const auto entry = table.get(request_session_id(request));
    const bool keep = READ_ONLY_OPERATIONS.count(operation) > 0;
    // The step may outlive this request (a time-out): it owns its request.
    auto shared = std::make_shared<const Json>(std::move(request));
    // The name is copied because the caller's view may be gone while the step still runs.
    return table.run(
        entry, [self, entry, name = std::string(operation), shared] { return operation_step(*self, entry, name, *shared); },
        keep);
}

}  // namespace sheetgate
