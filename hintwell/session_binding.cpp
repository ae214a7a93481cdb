// The advisory as the PDF import review session binds it: the engine
// declares the interface, and this registers the implementation under the
// module's name.
#include "hintwell/advisory.h"

#include "app/leafmill/pdf/style_advisory.h"

#include <stdexcept>

namespace hintwell {

namespace {

namespace pdf = leafmill::pdf;

// The session's view of a review, holding the review itself: the registry
// entry lasts exactly as long as the session keeps this.
struct HeldReview final : pdf::AdvisoryReview {
    // The base takes its values through review before own moves the pointer away. This holds
    // because a base class is initialised before the members, whatever the order in the list.
    HeldReview(ReviewPtr review, std::vector<pdf::AdvisoryGroup> groups)
        : pdf::AdvisoryReview(review->id, review->source, std::move(groups),
                              static_cast<std::int64_t>(review->blocked.size())),
          own(std::move(review)) {}
    const ReviewPtr own;
};

// Recovers the review behind the session's handle. A handle of another implementation fails the
// cast and is refused. The returned reference is valid only while the handle keeps the review
// alive.
const Review& own(const pdf::AdvisoryReview& review) {
    const auto* held = dynamic_cast<const HeldReview*>(&review);
    if (!held) throw std::invalid_argument("foreign or expired review");
    return *held->own;
}

// Keeps no state of its own: what a later call needs travels in the HeldReview passed back to it.
// The hintwell:: qualification in the methods is needed, because the plain names would find the
// members themselves.
class SessionAdvisory final : public pdf::StyleAdvisory {
public:
    // The session gets option ids, item counts and pages, but no titles or explanations. The
    // groups are built completely before review is moved into the handle.
    pdf::AdvisoryReviewPtr discover(const SourcePtr& source, const Check& check) override {
        ReviewPtr review = hintwell::discover(source, default_limits(), check);
        std::vector<pdf::AdvisoryGroup> groups;
        groups.reserve(review->groups.size());
        for (const auto& group : review->groups) {
            std::vector<std::string> options;
            for (const auto& option : group.options) options.push_back(option.id);
            groups.push_back(pdf::AdvisoryGroup{group.id, std::move(options),
                                                static_cast<std::int64_t>(group.items.size()), group.pages});
        }
        return std::make_shared<const HeldReview>(std::move(review), std::move(groups));
    }
    // No limit is passed on, so the page size is the default of hintwell::detail; blocked_detail
    // does likewise.
    Json detail(const pdf::AdvisoryReview& review, const Json& group_id, const Json& offset) override {
        return hintwell::detail(own(review), group_id, offset);
    }
    Json blocked_detail(const pdf::AdvisoryReview& review, const Json& offset) override {
        return hintwell::blocked_detail(own(review), offset);
    }
    SourcePtr confirm(const pdf::AdvisoryReview& review, const SourcePtr& source, const pdf::AdvisoryRows& choices,
                      const std::string& review_id, const pdf::AdvisoryRows& overrides, const Check& check) override {
        return hintwell::confirm(own(review), source, choices, review_id, overrides, check);
    }
    // Only the applied document leaves; the trial's candidates, roster and recognition are
    // dropped.
    leafmill::v11::AppliedDocument apply(const SourcePtr& source) override {
        return std::move(hintwell::apply(source).applied);
    }
};

}  // namespace

// Registration happens when this is called, not at static initialisation. One shared instance
// serves under the module's name.
void register_style_advisory() {
    pdf::register_style_advisory(pdf::STYLE_ADVISORY_MODULE, std::make_shared<SessionAdvisory>());
}

}  // namespace hintwell
