#pragma once
// Application of a recognition into the authoring document: the applied
// document and the issues that explain it, the counters of PDF text
// presentation, and the one numbering of source positions that issues, page
// ranges and diagnostics share.
#include "app/leafmill/regex.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// The nine codes an application carries; a set, its order means nothing.
extern const std::set<std::string, std::less<>> APPLICATION_ISSUE_CODES;

struct ApplicationIssue {
    std::string code;
    std::optional<std::int64_t> source_ordinal;
    std::optional<std::string> document_block_id;

    using SortKey = std::tuple<bool, std::int64_t, std::string, bool, std::string>;
    // Issues with a position first, by ordinal; then code; then those naming a block, by id.
    SortKey sort_key() const;
    Json to_dict() const;
    friend bool operator==(const ApplicationIssue&, const ApplicationIssue&) = default;
};

// How a PDF application turned source lines into block text; fills while it runs.
struct PdfPresentation {
    CountMap separators;
    CountMap removed;
    CountMap added;
};

struct AppliedDocument {
    Json document;
    std::vector<ApplicationIssue> issues;  // ascending sort_key
    std::shared_ptr<const PreparedSource> source;
    Recognition recognition;
    std::vector<std::vector<std::int64_t>> block_groups;  // per output block, positions in recognition.blocks()
    std::optional<PdfPresentation> presentation = std::nullopt;

    // Diagnostics "version" "3": block counts, consumed and kept headers, every issue.
    Json diagnostics_dict() const;
    // The recognised blocks joined into the output block at `index`, in group order.
    std::vector<const RecognizedBlock*> source_blocks(std::size_t index) const;
    // Output-block id to its Word paragraphs or PDF spans, in output order.
    Json source_locations() const;
    // Per PDF page, the run of output blocks it starts and whether it holds
    // content that is not text. EditorDocumentApplicationError for a Word
    // source or output that does not follow the pages.
    Json page_ranges() const;
};

// Paragraph id to paragraph ordinal (Word), or line id to page ordinal (PDF),
// in walk order, a repeated id keeping its last value.
std::vector<std::pair<std::string, std::int64_t>> source_ordinals(const PreparedSource& source);

// Track key (left edge rounded half to even) to the right margin of that
// track over every recognition unit of the source's geometry.
using TrackMargins = std::vector<std::pair<std::int64_t, double>>;
std::int64_t _track_key(double x0);
TrackMargins _track_margins(const PreparedSource& source);
// Whether the break between two recognised blocks is a layout wrap: the next
// line's first word would not have fitted before the margin of the line's track.
bool _wrapped(const std::map<std::string, const Unit*>& units, const TrackMargins& margins, const std::string& before,
              const std::string& after);

// The authoring document ("schema_version" "2") of a recognition made of
// `source` under `roster`, validated, with its issues in sort_key order.
// EditorDocumentApplicationError for a recognition of another source, a
// broken ledger, an invalid language, an issue code outside the nine, or a
// document that fails validation. PDF block texts become plain text, and the
// lines of one speech on the line-unit route are joined again.
AppliedDocument apply_recognition(const std::shared_ptr<const PreparedSource>& source,
                                  const std::shared_ptr<const Roster>& roster, const Recognition& recognition,
                                  const std::string& source_language);

// UTC time as year-month-dayThh:mm:ss.ffffffZ, always six fraction digits.
std::string _timestamp(std::chrono::system_clock::time_point when);

// The first word of a text: a run of anything but the horizontal white space.
const Regex& WORD();

std::size_t hash_value(const ApplicationIssue&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::ApplicationIssue)
