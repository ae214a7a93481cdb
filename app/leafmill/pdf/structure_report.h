#pragma once
// The structure-route report line of a bilingual PDF session, the JSON text
// form both route report files share, the writer that appends a line, and
// the boundaries of the structure view whose kind a reviewer must confirm.
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/pdf/structure_view.h"
#include "app/leafmill/v11/bilingual.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf::structure_report {

// Plain JSON: keys sort at every level, so assembly order never shows.
using Line = nlohmann::json;

// What the structure line reads of the per-document source analysis (a
// higher module implements it).
class StructureReportAnalysis {
public:
    virtual ~StructureReportAnalysis() = default;
    // The decision recorded for `profile` when the file was prepared, or null.
    virtual const structure_route::RouteDecision* route_decision(const v11::ImportProfile& profile) = 0;
    virtual const StructureView& structure_view() = 0;
    virtual std::int64_t structure_base_index() = 0;
    virtual const std::set<std::string>& line_uncertified(const v11::ImportProfile& profile, bool merged) = 0;
};

// The line's text: sorted keys, ", " and ": " separators, non-ASCII as
// UTF-8, floats in shortest round-trip form ("1.0", "1e-05", "1e+16"),
// NaN, Infinity and -Infinity as bare tokens.
std::string json_text(const Line& value);
// SHA-256 (lower-case hex) of the profile's JSON text.
std::string profile_digest(const v11::ImportProfile& profile);

// The generations of the structure route on every structure line.
const Line& generations();

struct ReportArgs {
    std::string session;     // "single" or "pair"
    std::string session_id;
    std::int64_t seq;
    std::string side;        // "source" or "translation"
    std::string operation;   // "prepare" or "preview"
    std::string_view data;   // the file's bytes
    std::optional<v11::ImportProfile> profile;
    std::optional<std::string> operation_id = std::nullopt;
    std::optional<std::string> error = std::nullopt;
    std::optional<std::string> exception = std::nullopt;
    const v11::Recognition* recognition = nullptr;
    v11::RouteFunction route = nullptr;
    v11::WholeSideFunction whole_side = nullptr;
    const v11::PreparedSource* source = nullptr;
};

// The keys every route line starts from; `generations` is the route's own.
Line envelope(const ReportArgs& args, const Line& generations);

// One structure-route line; writes nothing. A failure of the decision part
// becomes "reportError" on the bare envelope; hashing and the profile
// digest fail the call.
Line report_line(const ReportArgs& args, StructureReportAnalysis& analysis);
Line _outcome(Line line, StructureReportAnalysis& analysis, const ReportArgs& args);

// Appends the line's text and a line feed to the file at `path` (nothing
// for no path or an empty one) in one write on a descriptor opened for
// appending, under a process-wide lock, so lines of several sessions never
// interleave. I/O failures are swallowed.
void append(const std::optional<std::string>& path, const Line& line);

// The end of the row of `unit` that holds `offset`.
std::int64_t _row_end(const ViewUnit& unit, std::int64_t offset);

using WholeLines = std::map<std::string, std::vector<v11::WholeLine>>;

// The boundaries whose flip changes a unit's resolution or a spanning
// block's language runs, in view and boundary order.
std::vector<Line> review_candidates(const StructureView& view, const v11::ImportProfile& profile,
                                    const v11::Recognition* recognition, std::int64_t base_index,
                                    const v11::RouteFunction& route = nullptr,
                                    const std::set<std::string>& uncertified = {},
                                    const v11::WholeSideFunction& whole_side = nullptr,
                                    const WholeLines* whole = nullptr);

}  // namespace leafmill::pdf::structure_report
