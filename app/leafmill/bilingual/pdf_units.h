#pragma once
// The comparison of one PDF file under the line route and its paragraph
// route: the identity and revision that name a comparison, the records the
// session caches, the offer switch, the deadline checkpoint, the evidence a
// record carries, the driver that builds a record, its JSON object and
// group pages, and the byte estimates the session budget counts.
//
// Identities and summaries are immutable. Records and kept results are
// written by the driver before the session receives them and only read
// afterwards. Nothing here takes a lock or starts a thread: a comparison
// runs on its caller's thread.
#include "app/leafmill/bilingual/ir_session.h"
#include "app/leafmill/bilingual/pdf_compare.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/session_registry.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/preview.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::pdf_units {

using Json = nlohmann::ordered_json;
using pdf_compare::Checkpoint;

// ---- constants -------------------------------------------------------------------------------

// The environment variable that offers the version-12 preparation.
inline constexpr std::string_view OFFER = "ZYL_PDF_BILINGUAL_V12";
// Verdict states of an actual comparison of the two routes; only these
// carry groups.
extern const std::vector<std::string> COMPARABLE_STATES;
// Last element of every identity's generations: a summary that ends with
// another tag was made by other comparison logic and is stale.
inline constexpr std::string_view COMPARISON_GENERATION =
    "auto-selection-v1+draft5+p1+same-line-merge-v1+clear-gain-r1";
// Summaries the session remembers per file.
inline constexpr std::size_t IDENTITIES_PER_FILE = 64;
// Longest run of one comparison, on the monotonic clock.
inline constexpr double DEADLINE_SECONDS = 120.0;
inline constexpr std::size_t GROUP_PAGE = 50;
inline constexpr std::size_t ROLE_PAGE = 20;
// One session's comparison caches together: past it, records go first,
// then kept results.
inline constexpr std::int64_t BUDGET_BYTES = 268'435'456;
inline constexpr std::int64_t SUMMARY_BYTES = 1024;
inline constexpr std::int64_t RECORD_BYTES = 4096;
inline constexpr std::int64_t GROUP_BYTES = 256;
inline constexpr std::int64_t RESULT_BYTES = 16384;
inline constexpr std::int64_t RESULT_BYTES_PER_CODE_POINT = 64;
inline constexpr std::int64_t RESULT_BYTES_PER_UNIT = 2048;
inline constexpr std::int64_t RESULT_BYTES_PER_LEDGER_ENTRY = 512;
// Bytes counted for each box a record's rects hold.
inline constexpr std::int64_t BOX_BYTES = 48;
// (JSON key written, comparator side counter read), in this order.
extern const std::vector<std::pair<std::string, std::string>> SIDE_KEYS;

// ---- identity and records --------------------------------------------------------------------

// Canonical JSON text: ", " and ": " separators, nothing else between
// tokens, keys sorted by code point when asked, quote, backslash and the
// control characters escaped, every other character as itself.
std::string canonical_text(const Json& value, bool sort_keys);

struct Identity {
    std::string file;
    std::string source;  // SHA-256 of the file's bytes, 64 lowercase hex digits
    std::string rules;   // canonical text of the profile's mapping form, keys sorted
    std::pair<std::string, std::string> languages;
    std::vector<std::string> generations;  // six analysis revisions, then COMPARISON_GENERATION

    // 32 lowercase hex digits; the session id enters the hash, so another
    // session never recognises it.
    std::string revision(const std::string& session_id) const;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// Reads the file's bytes once per call; nothing is cached.
Identity identity(const std::string& file, std::string_view data, const v11::ImportProfile& rules,
                  const std::pair<std::string, std::string>& languages, const pdf::PdfSourceAnalysis& analysis);

// True exactly when OFFER is set to "1"; read on every call.
bool offered();

struct Summary {
    Identity identity;
    std::string revision;
    std::string state;
    std::optional<std::string> reason;
    std::optional<std::string> selection;
    std::optional<std::string> paragraph_route;
    friend bool operator==(const Summary&, const Summary&) = default;
};

// The prepared result of one unit route, kept for a later preparation of the
// same file with an equal identity and the same selection.
struct Kept {
    Identity identity;
    std::string selection;  // "line" or "paragraph"
    ir_session::PreparedPtr prepared;
    // The router whole-line decisions are remembered in; shared with the
    // preparation that takes the result over.
    std::shared_ptr<v11::PdfLanguageRouter> router;
    std::int64_t size;
};

// Location identifier to its boxes, a JSON array of
// {"pageIndex": n, "bbox": [x0, y0, x1, y1]}.
using Rects = std::map<std::string, Json>;
using Example = std::pair<std::vector<std::string>, std::vector<std::string>>;
using Speeches = pdf_compare::RouteSpeeches;

struct Record {
    Identity identity;
    std::string revision;
    pdf_compare::Verdict verdict;
    std::shared_ptr<const pdf_compare::Comparison> comparison;  // none: only the line route was formed
    std::int64_t denominator;
    std::map<std::string, std::optional<std::int64_t>> attributed;  // "line", "paragraph"
    std::optional<std::string> paragraph_route;
    std::vector<std::map<std::string, std::string>> reasons;  // {"route", "reason"}
    std::optional<Json> format_hint;
    std::map<std::string, std::string> labels;  // label key to first observed label
    std::vector<Example> examples;
    Rects rects;
    std::optional<Speeches> speeches = std::nullopt;
    std::int64_t size = 0;

    // Built anew at every call from the current fields.
    Summary summary() const;
};
using RecordPtr = std::shared_ptr<const Record>;

// A mapping by key that keeps its entries by recency, least recently used
// first; lookups, moves and evictions take constant time per entry beyond
// the key lookup.
template <class V>
class Recent {
public:
    using Item = std::pair<std::string, V>;
    V* find(const std::string& key) {
        const auto found = _index.find(key);
        return found == _index.end() ? nullptr : &found->second->second;
    }
    const V* find(const std::string& key) const {
        const auto found = _index.find(key);
        return found == _index.end() ? nullptr : &found->second->second;
    }
    // Stored or replaced, at the most recently used end.
    void put(const std::string& key, V value) {
        erase(key);
        _items.emplace_back(key, std::move(value));
        _index[key] = std::prev(_items.end());
    }
    // Moves an entry to the most recently used end; false when absent.
    bool touch(const std::string& key) {
        const auto found = _index.find(key);
        if (found == _index.end()) return false;
        _items.splice(_items.end(), _items, found->second);
        return true;
    }
    bool erase(const std::string& key) {
        const auto found = _index.find(key);
        if (found == _index.end()) return false;
        _items.erase(found->second);
        _index.erase(found);
        return true;
    }
    // The least recently used entry, removed.
    Item pop_oldest() {
        Item out = std::move(_items.front());
        _index.erase(out.first);
        _items.pop_front();
        return out;
    }
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

private:
    std::list<Item> _items;
    std::map<std::string, typename std::list<Item>::iterator> _index;
};

// ---- deadline --------------------------------------------------------------------------------

// Seconds on a monotonic clock.
using Clock = std::function<double()>;

// CANCELLED when `superseded` answers true (asked first, so it wins), else
// IMPORT_TIMEOUT once more than DEADLINE_SECONDS have passed since `start`.
Checkpoint deadline(double start, std::function<bool()> superseded, Clock clock = leafmill::monotonic_seconds);

// ---- byte estimates --------------------------------------------------------------------------

std::int64_t _record_size(const Record& record);
std::int64_t result_size(const ir_session::PreparedBilingualSource& prepared);

// ---- evidence ------------------------------------------------------------------------------

// The session's preparation callable: a prepared PDF source and the
// cross-script flag to the prepared bilingual source with its recognition.
using Unresolved =
    std::function<ir_session::PreparedPtr(const std::shared_ptr<const v11::PreparedSource>&, bool cross_script)>;

// Label key to the first observed label, in source order within the first
// result that has the key; absent results are skipped.
std::map<std::string, std::string> _first_labels(const std::vector<const ir_session::PreparedBilingualSource*>& results,
                                                const Checkpoint& checkpoint = nullptr);

using Reason = std::map<std::string, std::string>;  // {"route", "reason"}
// The paragraph route that applies for `profile` ("structure" wins, then
// "geometry"), or none, and why the declined routes were declined; reads
// the decisions the profile's preparation recorded.
std::pair<std::optional<std::string>, std::vector<Reason>> _reasons(const pdf::PdfSourceAnalysis& analysis,
                                                                         const v11::ImportProfile& profile);

// The "pdl:page:block:line" identifier of a native line, its box recorded
// in `places.locations`; empty for a line the index does not know.
std::vector<std::string> _line_location(v11::Locations& places, const std::string& line_id);

// The identifiers that locate one group on one route: the first location
// of each position (the line's own when no unit holds it), each once, their
// boxes copied into `rects`; EXAMPLE_BYTES charged per identifier kept.
// ComparatorFault "a group at <line> has no location" when none is found.
std::vector<std::string> _examples(v11::Locations& places, const std::vector<pdf_compare::Place>& positions,
                                  Rects& rects, pdf_compare::Work& work);

// {"speaker", "lineAttributed"} when the detected proposal's speaker layout
// would let the line route attribute at least p11 per mille of all counted
// characters more than the leading route; none otherwise, and for a
// proposal that is missing, unchanged or does not validate.
std::optional<Json> _format_hint(const Json& detection, const v11::ImportProfile& rules,
                                const pdf::PdfDocumentIRV4& document, pdf::PdfSourceAnalysis& analysis,
                                const Unresolved& unresolved, bool cross, const pdf_compare::Lines& lines,
                                const pdf_compare::PageMap& page_of, const std::optional<v11::Side>& fixed,
                                std::int64_t total, std::int64_t lead, const Checkpoint& checkpoint,
                                pdf_compare::Work* work);

// ---- file comparison -------------------------------------------------------------------------

struct FileComparison {
    std::string session_id;
    std::string file;  // "source" or "translation"
    Identity identity;
    std::shared_ptr<const pdf::PdfDocumentIRV4> document;
    std::shared_ptr<pdf::PdfSourceAnalysis> analysis;
    v11::ImportProfile rules;
    std::pair<std::string, std::string> languages;
    bool pair = false;  // a two-file session: the file is wholly one side
    Json detection = Json::object();
    Unresolved unresolved;
    Checkpoint checkpoint;
};

struct Compared {
    std::shared_ptr<const Record> record;
    std::shared_ptr<const Kept> kept;
};

// Recognises the file under the line route and, when its analysis accepts
// one, under the paragraph route, compares and classifies. RESOURCE_LIMIT
// when the work budget runs out; std::runtime_error "PDF comparison fault:
// ..." (the fault nested) for facts that disagree with their text, and "the
// unit route decision and its source disagree"; the checkpoint's CANCELLED
// and IMPORT_TIMEOUT and every other failure pass unchanged.
Compared compare_file(const FileComparison& input);
// The error mapping of the driver's guarded sections: WorkLimit becomes
// RESOURCE_LIMIT with no cause, ComparatorFault the runtime error "PDF
// comparison fault: <message>" with the fault nested; the rest passes.
void _mapped(const std::function<void()>& step);

// ---- comparison object and group pages -------------------------------------------------------

// The versioned comparison object of a record in any state; "file" only
// when `file` is given. Counters, sides, windows, failed checks, roles,
// speeches and the first group page only for a comparable record.
Json comparison_object(const Record& record, const std::string& session_id, const std::optional<std::string>& file);
// (page, locations) of at most GROUP_PAGE groups from `offset`, for a
// comparable record; MALFORMED_REQUEST for an offset below 0 or above the
// number of groups (equal to it gives an empty page).
std::pair<Json, Json> groups_page(const Record& record, std::int64_t offset);
Json _counts(const pdf_compare::Comparison& comparison);
Json _roles(const Record& record);
Json _part(const pdf_compare::State& state);

// ---- routing callable ------------------------------------------------------------------------

// Exactly one of `router` and `fixed_side` is meant to be given; with a
// router the side is ignored. std::logic_error with neither.
pdf_compare::Routed routed_by(ir_session::PreparedPtr prepared, std::shared_ptr<v11::PdfLanguageRouter> router,
                              const std::optional<v11::Side>& fixed_side);

}  // namespace leafmill::bilingual::pdf_units
