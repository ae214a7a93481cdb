// Roster review requests as they arrive in request bodies: the JSON text is
// handed to each of the four review operations over a store holding one
// owner. Every refusal must be a ReviewError with a body; whatever passes
// the readers must satisfy the patterns the readers promise.
#include "app/leafmill/v11/review.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace leafmill::v11;

// The id that the store's only owner reports. check_context tests that a request's id has the
// session pattern, not that it equals this one.
const std::string SESSION = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Both revisions must lie in 1 to MAX_SAFE_INTEGER, so 0 traps. A trap, unlike an exception,
// cannot be mistaken for a refusal by the catch around the operations.
void check_context(const leafmill::ReviewContext& c) {
    if (!matches(Pattern::session, c.import_session_id) || c.candidate_revision < 1 || c.review_revision < 1 ||
        c.candidate_revision > MAX_SAFE_INTEGER || c.review_revision > MAX_SAFE_INTEGER)
        __builtin_trap();
}

class CheckingOwner : public ReviewOwner {
public:
    std::string session_id() const override { return SESSION; }
    std::string roster_transport_version() const override { return "3"; }
    Json prepare() override { return Json::object(); }
    Json detail(const leafmill::ReviewContext& c, const std::string& id, std::int64_t offset) override {
        check_context(c);
        if (!matches(Pattern::candidate, id) || offset < 0 || offset > MAX_SAFE_INTEGER) __builtin_trap();
        return Json::object();
    }
    // index is held to the same range as detail's offset, 0 to MAX_SAFE_INTEGER.
    Json preview(const leafmill::ReviewContext& c, const std::string& id, std::int64_t index) override {
        return detail(c, id, index);
    }
    Json confirm(const leafmill::ReviewContext& c, const std::vector<DraftCharacter>& characters,
                 const std::vector<DraftDisposition>& dispositions) override {
        check_context(c);
        // candidate_id is optional and tested only when present; key must match for every
        // character.
        for (const auto& ch : characters)
            if (!matches(Pattern::key, ch.key) || (ch.candidate_id && !matches(Pattern::candidate, *ch.candidate_id)))
                __builtin_trap();
        // Kind "character" and a character_key must come together: either one without the other
        // traps.
        for (const auto& d : dispositions)
            if (!matches(Pattern::candidate, d.candidate_id) ||
                (d.kind == "character") != d.character_key.has_value())
                __builtin_trap();
        return Json::object();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    // With exceptions off, a syntax error gives a discarded value, which is dropped before any
    // operation sees it.
    const Json value = Json::parse(fuzz_support::bytes_of(data, size), nullptr, false);
    if (value.is_discarded()) return 0;
    static RosterReviewSessionStoreV3 store;
    // The static initializer runs add once per process, so later inputs do not add a second owner;
    // the comma expression then yields true.
    static const bool added = (store.add(std::make_shared<CheckingOwner>()), true);
    (void)added;
    const RosterReviewOperationsV3 operations(store);
    using Op = Json (RosterReviewOperationsV3::*)(const Json&) const;
    for (Op op : {&RosterReviewOperationsV3::prepare_roster_review, &RosterReviewOperationsV3::get_roster_candidate_detail,
                  &RosterReviewOperationsV3::get_roster_source_preview, &RosterReviewOperationsV3::confirm_roster_review}) {
        // The try sits inside the loop, so a refusal by one operation still lets the next ones see
        // the same value.
        try {
            (operations.*op)(value);
        } catch (const ReviewError& e) {
            if (e.to_dict()["schemaVersion"] != "3") __builtin_trap();
        }
    }
    return 0;
}
