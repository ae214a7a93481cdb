#pragma once
// Sections of the geometric-route report line: the counters and passed-
// through records of a geometric segmentation, the ids of its units, and the
// indentation-started text that recognition left outside dialogue.
#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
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

}  // namespace leafmill::pdf::geometric_report
