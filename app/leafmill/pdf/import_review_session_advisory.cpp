// The style-advisory step of the PDF import review: opens an advisory review
// for a candidate profile, pages through it, previews a selection and
// confirms one, which hands the selected source to the roster review.
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/language_configuration.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/pdf/style_advisory.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace leafmill::pdf {

namespace {

// Rows one selection list may hold; one more is refused before the advisory sees it.
constexpr std::size_t SELECTION_ROW_LIMIT = 100000;
// Code points of a preview excerpt.
constexpr std::size_t EXCERPT_LENGTH = 80;

// Derives from std::invalid_argument so that the single catch around rows() and advisor->confirm()
// in advisory() turns a bad list and a refused selection into the same MALFORMED_REQUEST.
struct MalformedRows : std::invalid_argument {
    MalformedRows() : std::invalid_argument("") {}
};

// Order and duplicates are kept as sent, and an empty array gives an empty list. [["a","b"]]
// becomes one pair, while [["a"]] or [["a",1]] throws. The first bad row ends the whole
// conversion, so no partial list is returned.
AdvisoryRows rows(const Json& raw) {
    // The size is tested before reserve() so that the request cannot make it allocate for more
    // rows than the limit.
    if (!raw.is_array() || raw.size() > SELECTION_ROW_LIMIT) throw MalformedRows();
    AdvisoryRows out;
    out.reserve(raw.size());
    for (const auto& row : raw) {
        if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_string()) throw MalformedRows();
        out.emplace_back(row[0].get<std::string>(), row[1].get<std::string>());
    }
    return out;
}

// Exactly these member names, in any order.
bool members_are(const Json& value, std::initializer_list<std::string_view> names) {
    // Keys of a JSON object are unique, so an equal count plus the presence of each name leaves no
    // room for an extra member. This needs the names in the list to be distinct.
    if (!value.is_object() || value.size() != names.size()) return false;
    return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return value.contains(name); });
}

// Gives null instead of throwing for a non-object or an absent name. That lets advisory() read the
// revision and the review id before it has checked the members of the request.
Json member(const Json& value, const char* name) {
    if (!value.is_object()) return Json();
    const auto found = value.find(name);
    return found == value.end() ? Json() : *found;
}

// Calling an empty std::function throws std::bad_function_call, so a caller that passes no check
// is served here. A check that throws ends the operation at that point.
void call(const std::function<void()>& check) {
    if (check) check();
}

Json open_response(const AdvisoryReview& review, std::int64_t revision) {
    Json groups = Json::array();
    for (const auto& group : review.groups)
        groups.push_back(Json{{"id", group.id}, {"options", group.options}, {"support", group.support},
                              {"pages", group.pages}});
    return Json{{"reviewId", review.id}, {"revision", revision}, {"groups", std::move(groups)},
                {"blockedInstances", review.blocked}};
}

// The cut is made on UTF-32 text, so a multi-byte character is never split: 100 code points become
// 80. A block without a string source_text gives an empty excerpt.
std::string excerpt(const Json& block) {
    const auto found = block.find("source_text");
    if (found == block.end() || !found->is_string()) return {};
    std::u32string text = text::to_u32(found->get<std::string>());
    // Without the size test, resize() would pad a shorter text with null characters.
    if (text.size() > EXCERPT_LENGTH) text.resize(EXCERPT_LENGTH);
    return text::to_utf8(text);
}

Json preview_response(const v11::AppliedDocument& applied) {
    // A named static lets both arms of the conditional below be lvalues, so the blocks are
    // referenced and not copied, and a document without a blocks array is treated as having none.
    static const Json empty = Json::array();
    const auto found = applied.document.find("blocks");
    const Json& blocks = found != applied.document.end() && found->is_array() ? *found : empty;
    const Json locations = applied.source_locations();

    Json examples = Json::array();
    for (const char* type : {"dialogue", "stage_direction", "text"}) {
        std::vector<const Json*> of_type;
        // The pointers lead into applied.document, which stays unmodified while the examples are
        // built.
        for (const auto& block : blocks)
            if (block.value("type", "") == type) of_type.push_back(&block);
        const std::size_t n = of_type.size();
        if (n == 0) continue;
        // First, middle and last block of the type. The set drops repeats and keeps document
        // order: n = 1 gives {0}, n = 2 gives {0, 1}, n = 5 gives {0, 2, 4}.
        std::set<std::size_t> picks{0, n / 2, n - 1};
        for (const std::size_t at : picks) {
            const Json& block = *of_type[at];
            const std::string id = block.value("id", "");
            // Locations are looked up by block id; a block whose id has no entry still becomes an
            // example, with an empty location list.
            const auto where = locations.find(id);
            examples.push_back(Json{{"type", type}, {"excerpt", excerpt(block)},
                                    {"locations", where != locations.end() ? *where : Json::array()}});
        }
    }
    Json counts = Json::object();
    // Counts cover each type found, including those for which no examples are taken; a block
    // without a type is counted under the empty name.
    for (const auto& block : blocks) {
        const std::string type = block.value("type", "");
        counts[type] = counts.contains(type) ? counts[type].get<std::int64_t>() + 1 : 1;
    }
    return Json{{"kind", "preview_only"}, {"confirmed", false}, {"counts", std::move(counts)},
                {"examples", std::move(examples)}};
}

}  // namespace

// Checks the revision and the step first, then branches. Opening stores a review in _advisory, and
// the other operations must name that review by its id. Preview and confirm share the path up to
// the selected source; after that only confirm writes to the session. _lock is held from the
// revision check to the return, through the advisor's work too.
Json PdfImportReviewSession::advisory(const std::string& operation, const Json& value,
                                      const std::function<void()>& check) {
    // Bound before the lock is taken, so that binding does not hold up other calls on the session.
    const std::shared_ptr<StyleAdvisory> advisor = bind_style_advisory(STYLE_ADVISORY_MODULE);
    std::lock_guard lock(_lock);
    _check(member(value, "revision"));
    call(check);
    if (!_analysis || !_language) throw PdfImportReviewError("INVALID_STEP");
    if (!_document) throw std::logic_error("PDF analysis without its document");

    if (operation == "advisory-open") {
        if (!members_are(value, {"importSessionId", "revision", "profile"}))
            throw PdfImportReviewError("MALFORMED_REQUEST");
        v11::ValidationResult validation =
            v11::validate_profile(value.at("profile"), v11::validation_context(*_document));
        if (!validation.profile)
            throw PdfImportReviewError("INVALID_PROFILE", std::nullopt, std::move(validation.issues));
        std::shared_ptr<const v11::PreparedSource> source;
        {
            // Taken while _lock is already held. Wherever the session holds both locks it takes
            // them in this order; the reverse order in one place could deadlock. The scope ends
            // before discover(), which therefore runs without the analysis lock.
            std::lock_guard analysis_lock(_analysis_lock);
            source = _analysis->prepare(*validation.profile);
        }
        AdvisoryReviewPtr review;
        try {
            review = advisor->discover(source, check);
        } catch (const std::invalid_argument&) {
            // An invalid_argument from discovery is reported as a limit, not as a malformed
            // request, because the profile has already passed validation by then.
            throw PdfImportReviewError("RESOURCE_LIMIT");
        }
        call(check);
        // Stored only after discovery and the last check have succeeded, so a failed or abandoned
        // opening leaves the previous review in place. The revision does not change here.
        _advisory = review;
        return open_response(*review, _revision);
    }

    const AdvisoryReviewPtr review = _advisory;
    const Json review_id = member(value, "reviewId");
    // Also covers the case of no open review, as after a language change or a profile
    // confirmation, both of which reset _advisory.
    if (!review || !review_id.is_string() || review_id.get<std::string>() != review->id)
        throw PdfImportReviewError("STALE_SESSION");

    if (operation == "advisory-detail") {
        if (!members_are(value, {"importSessionId", "revision", "reviewId", "groupId", "offset"}))
            throw PdfImportReviewError("MALFORMED_REQUEST");
        try {
            const Json& group_id = value.at("groupId");
            // The string "blocked" is a reserved group id that selects the blocked instances.
            // Other values go to detail() as they are, and an invalid_argument from either call
            // becomes MALFORMED_REQUEST.
            if (group_id.is_string() && group_id.get<std::string>() == "blocked")
                return advisor->blocked_detail(*review, value.at("offset"));
            return advisor->detail(*review, group_id, value.at("offset"));
        } catch (const std::invalid_argument&) {
            throw PdfImportReviewError("MALFORMED_REQUEST");
        }
    }

    // An unknown operation is refused only here, after the review id was compared, so with a stale
    // id it answers STALE_SESSION.
    if ((operation != "advisory-preview" && operation != "advisory-confirm") ||
        !members_are(value, {"importSessionId", "revision", "reviewId", "choices", "overrides"}))
        throw PdfImportReviewError("MALFORMED_REQUEST");
    AdvisoryRows choices, overrides;
    std::shared_ptr<const v11::PreparedSource> selected;
    try {
        choices = rows(value.at("choices"));
        overrides = rows(value.at("overrides"));
        selected = advisor->confirm(*review, review->source, choices, review->id, overrides, check);
    } catch (const std::invalid_argument&) {
        throw PdfImportReviewError("MALFORMED_REQUEST");
    }

    // Returns before any member of the session is written, so different choices can be previewed
    // in turn under the same revision.
    if (operation == "advisory-preview") {
        const v11::AppliedDocument applied = advisor->apply(selected);
        call(check);
        return preview_response(applied);
    }

    AdvisorySelection signature{review->id, std::move(choices), std::move(overrides)};
    // Confirming the same selection again returns the current state without a new revision and
    // without discarding a built result.
    if (_advisory_selection == signature) return state();
    const std::optional<ScriptContext> script = language_script_context(*_language);
    call(check);
    std::shared_ptr<PdfRosterReviewSession> next = _review;
    {
        std::lock_guard analysis_lock(_analysis_lock);
        if (!next) {
            PdfRosterReviewOptions options;
            options.script = script;
            options.session_id = _session_id;
            options.analysis = _analysis;
            options.selected_source = selected;
            next = std::make_shared<PdfRosterReviewSession>(_document, selected->profile, std::move(options));
        } else {
            next->install_selected(selected, script);
        }
    }
    call(check);
    // _result is dropped because it was built from the former source. _advisory is kept, so other
    // choices from the same review can still be confirmed afterwards.
    _review = std::move(next);
    _profile = selected->profile;
    _advisory_selection = std::move(signature);
    _result.reset();
    ++_revision;
    return state();
}

}  // namespace leafmill::pdf
