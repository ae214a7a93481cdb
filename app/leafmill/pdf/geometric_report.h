#pragma once
// Sections of the geometric-route report line: the counters and passed-
// through records of a geometric segmentation, the ids of its units, and the
// indentation-started text that recognition left outside dialogue.
#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/structure_report.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace leafmill::pdf::geometric_report {

using Json = nlohmann::ordered_json;
using geometric_route::GeometricAnalysis;
using geometric_route::GeometricDecision;

// The sixteen members of the geometry section. std::logic_error without
// units or view; std::out_of_range for an unresolved index outside the units.
Json _geometry(GeometricAnalysis& analysis, const GeometricDecision& decision, const v11::ImportProfile& profile);

// Row (by identity) to the id of its unit, and the ids of the units started
// by indentation, in unit order. An id is the base index plus the body
// position of the unit's first row.
using RowIds = std::unordered_map<const geometric_rows::Row*, std::string>;
std::pair<RowIds, std::vector<std::string>> _unit_ids(GeometricAnalysis& analysis, const GeometricDecision& decision);

// Dialogue payload ranges of the recognition by source text, in ledger order.
using Ranges = std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>>;
Ranges _dialogue_ranges(const v11::Recognition& recognition);
// How much of [low, high) the ranges leave uncovered, each range on its own.
std::int64_t _outside(std::int64_t low, std::int64_t high, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);
// Code points of indentation-started units outside dialogue payload.
// std::out_of_range for an indentation id that is no unit of `source`.
std::int64_t _indent_not_in_dialogue(GeometricAnalysis& analysis, const GeometricDecision& decision,
                                     const v11::ImportProfile& profile, const v11::Recognition& recognition,
                                     const v11::PreparedSource& source, bool cross_script);

// The recognitions the sections run again, from the bilingual PDF session
// (a higher module implements it): the line route of the same document and
// profile, and a prepared source of a flipped route.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual v11::Recognition recognize_line_route(GeometricAnalysis& analysis, const v11::ImportProfile& profile,
                                                  bool cross_script) = 0;
    virtual v11::Recognition recognize_prepared(const v11::PreparedSource& source, bool cross_script) = 0;
};

// Line-route dialogue on the lines the view holds out of its units, and the
// dialogue blocks of both routes. std::logic_error without a view.
Json _kept_against_baseline(GeometricAnalysis& analysis, const GeometricDecision& decision,
                            const v11::ImportProfile& profile, const v11::Recognition& recognition,
                            const v11::PreparedSource& source, bool cross_script, Recognizer& recognizer);

// Every recorded near join, header break and unanchored header with the
// units at its two rows and their blocks; the separate-header candidates
// when the decision holds separate facts.
Json _review_candidates(GeometricAnalysis& analysis, const GeometricDecision& decision,
                        const v11::ImportProfile& profile, const v11::Recognition& recognition,
                        const v11::PreparedSource& source, bool cross_script, Recognizer& recognizer);

// What a recognised block stands for: type, text, sources, the scope of its
// occurrence, the speaker hint and the scopes of the identity's occurrences.
using Scope = std::optional<std::pair<std::string, std::u32string>>;
struct Signature {
    std::string type;
    std::u32string text;
    std::vector<v11::SourceRange> sources;
    Scope occurrence;
    std::optional<std::u32string> speaker_hint;
    Scope occurrence_id;
    Scope partner_occurrence_id;
    friend bool operator==(const Signature&, const Signature&) = default;
};
using Signatures = std::vector<std::pair<std::string, Signature>>;  // block order
Signatures _signatures(const v11::Recognition& recognition);
using UnitsState = std::pair<std::map<std::string, Signature>, std::set<std::tuple<std::string, std::u32string, bool>>>;
UnitsState _units_state(const v11::Recognition& recognition, const Signatures& signatures,
                        const std::set<std::string>& ids);

// Near joins and header breaks whose flip changes the recognition of the
// units at their ends, under one review budget; GeometryBudgetExceeded
// fails the whole list.
Json _separate_candidates(GeometricAnalysis& analysis, const GeometricDecision& decision,
                          const v11::ImportProfile& profile, const v11::Recognition& recognition, bool cross_script,
                          Recognizer& recognizer);

inline constexpr std::string_view EXPERIMENT = "pdf-geometric-units-v1";
inline constexpr std::int64_t CONTRACT_REVISION = 8;

// The generations of the geometric route, a new record at every call.
structure_report::Line generations();

// What the geometric line reads of the per-document analysis besides the
// route's own needs.
class ReportAnalysis : public GeometricAnalysis {
public:
    // The decision recorded for `profile` when the file was prepared, or null.
    virtual const GeometricDecision* geometric_decision(const v11::ImportProfile& profile) = 0;
};

struct GeometricReportArgs {
    structure_report::ReportArgs line;  // route and whole_side are not read
    std::optional<std::vector<std::string>> languages = std::nullopt;
    bool cross_script = false;
};

// One geometric-route line; writes nothing. The three recognition sections
// are guarded one by one and a failure is named under "incomplete"; any
// other failure reaches the caller, which writes the fallback line.
structure_report::Line report_line(const GeometricReportArgs& args, ReportAnalysis& analysis, Recognizer& recognizer);

}  // namespace leafmill::pdf::geometric_report
