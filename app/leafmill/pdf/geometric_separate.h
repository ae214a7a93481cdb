#pragma once
// Whether the separate speaker names of a segmentation form one name track
// through the document, measured test by test, and the cuts that split the
// units of an accepted track into unbroken sequences.
#include "app/leafmill/pdf/geometric_units.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace leafmill::pdf::geometric_separate {

using geometric_rows::GeometricRows;
using geometric_rows::GeometryBudget;
using geometric_units::GeometricUnits;
using geometric_units::SeparateHeaders;

// The cause of a cut: "off_track_name", "page_size", "native_lf",
// "kept_row", "grammar_marginal", "image", "kept_page" or "page_gap".
using Cut = std::string;

// The measured value of a test: whole, or a real (purity).
using TestValue = std::variant<std::int64_t, double>;

struct SeparateFacts {
    std::int64_t keys;
    std::int64_t header_units = 0;
    std::optional<std::int64_t> candidate = std::nullopt;
    std::optional<std::int64_t> support = std::nullopt;
    std::optional<std::int64_t> body_track = std::nullopt;
    // In the order the tests ran.
    std::vector<std::pair<std::string, TestValue>> tests = {};
    std::optional<std::string> failed = std::nullopt;
    std::optional<std::int64_t> track = std::nullopt;
    std::set<std::int64_t> eligible = {};
    std::int64_t off_track_names = 0;
    std::map<std::int64_t, Cut> cuts = {};
    std::int64_t units = 0;

    bool accepted() const { return track.has_value(); }
    // Per unit, the index of the first unit of its sequence.
    std::vector<std::int64_t> sequences() const;
    // The report entry; members without a value are left out.
    nlohmann::ordered_json report() const;
    friend bool operator==(const SeparateFacts&, const SeparateFacts&) = default;
};

// Tests the name track on the evidence (an in-page segmentation of the same
// rows) and, once accepted, takes the eligible and off-track units and the
// cuts from `units`. GeometryBudgetExceeded passes out; std::logic_error for
// a header unit whose key the census did not keep.
SeparateFacts separate_facts(const GeometricRows& rows, const GeometricUnits& units, const GeometricUnits& evidence,
                             const SeparateHeaders& separate, GeometryBudget& budget);

// Unit index n → why the flow breaks between units n − 1 and n.
std::map<std::int64_t, Cut> _cuts(const GeometricRows& rows, const GeometricUnits& units,
                                  const std::set<std::int64_t>& off_track, const SeparateHeaders& separate,
                                  GeometryBudget& budget);

}  // namespace leafmill::pdf::geometric_separate
