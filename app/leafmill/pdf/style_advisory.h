#pragma once
// The interface through which the PDF import review consults the style
// advisory. The advisory is a separate module above the engine: it registers
// its implementation here, in process and by name, and the review binds it
// by that name when it needs it. Nothing here loads code from a path.
//
// Refusals of the advisory's operations are std::invalid_argument with a
// fixed message; what `check` raises inside them passes through as it is.
#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {

// The name under which the advisory registers itself.
inline constexpr std::string_view STYLE_ADVISORY_MODULE = "hintwell";

// One advice group of an open review, as the review session answers it.
struct AdvisoryGroup {
    std::string id;
    std::vector<std::string> options;  // option ids, "keep" first
    std::int64_t support;              // number of instances
    std::int64_t pages;                // distinct pages of the instances
    friend bool operator==(const AdvisoryGroup&, const AdvisoryGroup&) = default;
};

// An open review of the advisory, immutable. The advisory derives its own
// record from it, which it keeps alive, and forgets the review when the
// last holder lets go of it.
struct AdvisoryReview {
    AdvisoryReview(std::string id, std::shared_ptr<const v11::PreparedSource> source,
                   std::vector<AdvisoryGroup> groups, std::int64_t blocked)
        : id(std::move(id)), source(std::move(source)), groups(std::move(groups)), blocked(blocked) {}
    virtual ~AdvisoryReview() = default;
    AdvisoryReview(const AdvisoryReview&) = delete;
    AdvisoryReview& operator=(const AdvisoryReview&) = delete;

    const std::string id;
    const std::shared_ptr<const v11::PreparedSource> source;  // the very source it was discovered on
    const std::vector<AdvisoryGroup> groups;
    const std::int64_t blocked;  // segments found that cannot be planned
};
using AdvisoryReviewPtr = std::shared_ptr<const AdvisoryReview>;

// (group id or instance id, option id), in request order.
using AdvisoryRows = std::vector<std::pair<std::string, std::string>>;

class StyleAdvisory {
public:
    using Check = std::function<void()>;
    virtual ~StyleAdvisory() = default;

    // A new review of a fresh PDF source under the advisory's default limits.
    virtual AdvisoryReviewPtr discover(const std::shared_ptr<const v11::PreparedSource>& source,
                                       const Check& check) = 0;
    // One page (of the default size) of a group's instances, or of the
    // segments that cannot be planned; page arguments as received.
    virtual nlohmann::ordered_json detail(const AdvisoryReview& review, const nlohmann::ordered_json& group_id,
                                          const nlohmann::ordered_json& offset) = 0;
    virtual nlohmann::ordered_json blocked_detail(const AdvisoryReview& review,
                                                  const nlohmann::ordered_json& offset) = 0;
    // A new source carrying the plans the selection chooses.
    virtual std::shared_ptr<const v11::PreparedSource> confirm(const AdvisoryReview& review,
                                                               const std::shared_ptr<const v11::PreparedSource>& source,
                                                               const AdvisoryRows& choices,
                                                               const std::string& review_id,
                                                               const AdvisoryRows& overrides, const Check& check) = 0;
    // A trial recognition of the source under a roster that decides nothing,
    // applied into an authoring document.
    virtual v11::AppliedDocument apply(const std::shared_ptr<const v11::PreparedSource>& source) = 0;
};

// Installs (or, with nullptr, removes) the implementation known by `name`.
// Thread-safe.
void register_style_advisory(std::string_view name, std::shared_ptr<StyleAdvisory> advisory);

// The implementation registered under `name`; StyleAdvisoryUnavailable
// (import_review_session.h) when none is.
std::shared_ptr<StyleAdvisory> bind_style_advisory(std::string_view name);

}  // namespace leafmill::pdf
