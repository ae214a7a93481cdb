#pragma once
// Mixed-segment plans issued for one prepared source, the process-wide
// binding that lets consumers refuse evidence carried by any other object,
// and the planner that proposes plans for the five known mixed shapes.
#include "app/leafmill/v11/mixed_scan.h"
#include "app/leafmill/v11/source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

inline constexpr std::string_view MIXED_REVISION = "pdf-mixed-segments-experiment-v11";

// Media tags read between square brackets at the start of a unit.
extern const std::set<std::u32string> TEXT_TAGS;
extern const std::set<std::u32string> AUDIO_TAGS;

using Span = std::pair<std::int64_t, std::int64_t>;  // half-open, code points of the unit text

struct Plan {
    std::string unit_id;
    std::string reason;  // the shape or choice that produced the plan
    // When present, the unit's speaker heads in place of a search of its
    // text; an empty sequence means the unit has none.
    std::optional<std::vector<Header>> heads = std::nullopt;
    std::vector<Span> stages = {};  // cut out as stage directions
    bool force_text = false;        // the unit's role becomes "quoted_text"
    std::vector<Span> texts = {};   // cut out as text without speaker
    bool force_ordinary = false;    // the unit's role becomes "ordinary"
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct MixedEvidence {
    std::string revision;
    std::vector<Plan> plans;        // ascending by unit_id, stable
    std::vector<std::string> keys;  // unit_id of each plan
    mixed_scan::Limits limits;
    friend bool operator==(const MixedEvidence&, const MixedEvidence&) = default;
};

// std::invalid_argument "mixed source binding mismatch" when the source
// carries evidence that is not bound to this very object.
void validate_mixed(const PreparedSource& source);

// The first plan issued for this unit of this source, or none; fails like
// validate_mixed when the source's evidence is not bound to it.
std::optional<Plan> plan_for(const PreparedSource& source, const Unit& unit);

// Binding is only ever done by a confirmed review selection: always
// std::invalid_argument "explicit mixed review selection required".
[[noreturn]] void bind_mixed(const PreparedSource& source);

// A copy of a fresh source carrying the selected plans, its geometry policy
// extended by "+" and the revision, bound to the returned object for as long
// as it lives. std::invalid_argument "fresh source required" for a source
// that already carries evidence; InvariantError when its context has no
// geometry policy; whatever `check` throws (it runs before and after the
// copy is made, and nothing is bound when it throws).
std::shared_ptr<const PreparedSource> _issue_selected(const std::shared_ptr<const PreparedSource>& source,
                                                      std::vector<Plan> plans, const mixed_scan::Limits& limits,
                                                      const std::string& revision,
                                                      const std::function<void()>& check = {});

// Number of live bindings; for tests of the registry's lifetime.
std::size_t _binding_count();

// ---- planner ------------------------------------------------------------------------------

// The plan of one unit of one of the five shapes (whole quotation, written
// media, audio without speaker, recorded speaker, closed stage segments), or
// none. Only for an "ordinary" unit under an inline profile without
// continuation and without style-based stage rules. What `check` throws
// passes through.
std::optional<Plan> plan_unit(const Unit& unit, const ImportProfile& profile, std::string_view role,
                              const mixed_scan::Limits& limits = mixed_scan::default_limits(),
                              const mixed_scan::Check& check = {});

// The head of "label: [stage]", for which the inline finder reports none.
std::vector<Header> stage_only_header(std::u32string_view text);

// The head moved `offset` code points to the right.
Header shifted(const Header& head, std::int64_t offset);

}  // namespace leafmill::v11
