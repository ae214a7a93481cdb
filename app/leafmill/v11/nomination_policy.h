#pragma once
// Nomination evidence: proof that a PDF source prepared over an extended or
// same-line-merged geometry keeps every unit, fact and neighbour of the
// source prepared over the base geometry, with what the base source decided
// about speaker headers re-addressed to the extended source's unit ids.
// Pure functions: no state, no output, no log; refusals are
// std::invalid_argument with fixed lower-case messages.
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::v11 {

struct Unit;
struct PreparedSource;

inline constexpr std::string_view NOMINATION_REVISION = "pdf-nomination-evidence-v8";

// (unit id in the bound source, header, trailing flag)
using NominationOccurrence = std::tuple<std::string, Header, bool>;

// Built only by bind_nomination. `document`, `units`, `profile` and
// `context` name the very objects of the source that carries the evidence
// (the units and profile are members of that source object), so a copy of
// the source no longer validates against it.
struct NominationEvidence {
    const void* document = nullptr;
    const std::vector<Unit>* units = nullptr;
    const ImportProfile* profile = nullptr;
    std::shared_ptr<const SourceContext> context;
    std::set<std::string> original_units;  // extended ids of the original source's units
    std::vector<NominationOccurrence> original_occurrences;
    std::vector<std::pair<std::u32string, std::int64_t>> original_positional_counts;  // ascending by base key
    std::set<std::string> original_manual_positions;
    std::set<std::u32string> original_reported_keys;
    friend bool operator==(const NominationEvidence&, const NominationEvidence&) = default;
};

// The source slices of the unit's PDF recognition unit;
// "nomination requires PDF units" when it has none.
std::vector<PdfSourceSegment> source_key(const Unit& unit);

// Ids of the units, other than the last non-blank one of their sequence, whose
// recognition unit is linked to a following one.
std::set<std::string> positional(const PreparedSource& source);

using NominationCheck = std::function<void()>;

struct BindOptions {
    NominationCheck check = {};
    std::int64_t max_units = 100000;  // both sources' units together
};

// The extended source, stamped with the evidence of the original one and a
// geometry policy ending in "+pdf-nomination-evidence-v8". `check` runs first,
// once per unit in both comparison passes and before returning; whatever it
// throws reaches the caller. An extended context without a geometry policy is
// a broken invariant (std::logic_error).
std::shared_ptr<const PreparedSource> bind_nomination(const std::shared_ptr<const PreparedSource>& original,
                                                      const std::shared_ptr<const PreparedSource>& extended,
                                                      const BindOptions& options = {});

// "nomination evidence binding mismatch" unless the source carries no evidence
// or evidence naming its own document, units, profile and context.
void validate_nomination(const PreparedSource& source);

// (unit, header, trailing) chosen for a Separate-layout source with evidence:
// the original occurrences, then the new positional headers whose base key
// totals at least two, then new trailing headers whose full key was chosen.
using SeparateSelection = std::tuple<const Unit*, Header, bool>;
std::vector<SeparateSelection> select_separate(const PreparedSource& source,
                                               const std::map<std::string, std::vector<Header>>& headers);

}  // namespace leafmill::v11
