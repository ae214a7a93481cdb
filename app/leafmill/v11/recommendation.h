#pragma once
// Judging format choices before a profile is confirmed: the facets of a
// profile whose speakers are a known list of names.
#include "app/leafmill/v11/preview.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::v11 {

// The "facets" of the preview in which only the turns of labels whose key is
// in `known` count as dialogue.
Json known_label_facets(const std::shared_ptr<const PreparedSource>& source, const std::set<std::u32string>& known);

inline constexpr std::string_view POLICY = "format-recommendation-1";
inline constexpr std::int64_t CLEAR_TURNS_PER_LABEL = 3;
inline constexpr std::int64_t CLEAR_LEAD = 2;

// A profile's JSON to the "facets" of its preview, or none; it may throw.
using PreviewCallable = std::function<std::optional<Json>(const Json& profile)>;

// Layouts to try for a proposal: the fixed ones, then the proposal's own and
// the detected layout, each layout once (equal regardless of key order).
std::vector<Json> speaker_layouts(const Json& proposal, const std::optional<Json>& detected = std::nullopt);
// Dialogue turns minus incomplete turns.
std::int64_t score(const Json& facets);
// A positive score, two labels or more, and three turns per label.
bool fits(const Json& facets);
// The proposal with the best-previewing layout as speaker; the proposal
// itself when nothing previews.
Json recommend(const Json& proposal, const PreviewCallable& preview, const std::optional<Json>& detected = std::nullopt);
// The base with a layout that fits and clearly leads every other, or none.
std::optional<Json> clear_layout(const Json& base, const PreviewCallable& preview,
                                 const std::vector<Json>& competitors = {});
// The format-detection answer combined with the induced role names.
Json with_role_names(const Json& detection, const Json& induced, const PreviewCallable& preview);

// A PDF detection turned into the profile an import starts from: a matched
// proposal goes through `recommend`; without a match a separate-layout
// fallback with the PDF's stage rules is offered when one layout clearly leads.
Json recommend_pdf(const Json& detection, const std::function<Json()>& stage, const PreviewCallable& preview);

}  // namespace leafmill::v11
