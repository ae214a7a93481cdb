#include "app/leafmill/v11/mixed_policy.h"

#include "app/leafmill/v11/candidates.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace leafmill::v11 {

const std::set<std::u32string> TEXT_TAGS{U"SMS", U"TEXT MESSAGE", U"SCREEN", U"短信", U"屏幕文字"};
const std::set<std::u32string> AUDIO_TAGS{U"RECORDING", U"录音"};

namespace {

struct Binding {
    std::weak_ptr<const PreparedSource> source;
    std::shared_ptr<const MixedEvidence> evidence;
};

// One mutex over the one map; every insertion, lookup and removal holds it
// for that step alone, never across a call to other code. Both are never
// destroyed: an issued source may be released by another static's
// destructor at exit (a verdict registry's partner), and its deleter then
// still needs them.
std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<const PreparedSource*, Binding>& registry() {
    static auto* r = new std::map<const PreparedSource*, Binding>;
    return *r;
}

// Drops the entry before the object goes, so the address can never be taken
// by a newcomer while its old entry still stands.
struct ErasingDeleter {
    void operator()(const PreparedSource* source) const {
        {
            std::lock_guard lock(registry_mutex());
            registry().erase(source);
        }
        delete source;
    }
};

}  // namespace

std::size_t _binding_count() {
    std::lock_guard lock(registry_mutex());
    return registry().size();
}

void validate_mixed(const PreparedSource& source) {
    if (!source.mixed) return;
    bool bound = false;
    {
        std::lock_guard lock(registry_mutex());
        const auto& r = registry();
        const auto it = r.find(&source);
        if (it != r.end()) {
            const auto alive = it->second.source.lock();
            bound = alive && alive.get() == &source && it->second.evidence == source.mixed;
        }
    }
    if (!bound) throw std::invalid_argument("mixed source binding mismatch");
}

std::optional<Plan> plan_for(const PreparedSource& source, const Unit& unit) {
    validate_mixed(source);
    if (!source.mixed) return std::nullopt;
    const auto& keys = source.mixed->keys;
    const auto found = std::lower_bound(keys.begin(), keys.end(), unit.id);
    if (found == keys.end() || *found != unit.id) return std::nullopt;
    return source.mixed->plans.at(static_cast<std::size_t>(found - keys.begin()));
}

void bind_mixed(const PreparedSource&) { throw std::invalid_argument("explicit mixed review selection required"); }

std::shared_ptr<const PreparedSource> _issue_selected(const std::shared_ptr<const PreparedSource>& source,
                                                      std::vector<Plan> plans, const mixed_scan::Limits& limits,
                                                      const std::string& revision,
                                                      const std::function<void()>& check) {
    if (check) check();
    if (source->mixed) throw std::invalid_argument("fresh source required");
    // std::string compares bytes, which for UTF-8 is code-point order.
    std::stable_sort(plans.begin(), plans.end(),
                     [](const Plan& a, const Plan& b) { return a.unit_id < b.unit_id; });
    std::vector<std::string> keys;
    keys.reserve(plans.size());
    for (const auto& plan : plans) keys.push_back(plan.unit_id);
    auto evidence = std::make_shared<const MixedEvidence>(MixedEvidence{revision, std::move(plans), std::move(keys), limits});
    if (!source->context || !source->context->geometry_policy) throw InvariantError();
    auto context = std::make_shared<SourceContext>(*source->context);
    context->geometry_policy = *source->context->geometry_policy + "+" + revision;
    std::shared_ptr<const SourceContext> issued_context = std::move(context);

    std::unique_ptr<PreparedSource> copy = std::make_unique<PreparedSource>(*source);
    copy->context = issued_context;
    copy->mixed = evidence;
    if (copy->nomination) {
        // The evidence names the object's own members; the copy's are new instances.
        copy->nomination->context = issued_context;
        copy->nomination->units = &copy->units;
        copy->nomination->profile = &copy->profile;
    }
    if (check) check();
    std::shared_ptr<const PreparedSource> issued(copy.release(), ErasingDeleter{});
    std::lock_guard lock(registry_mutex());
    registry()[issued.get()] = Binding{issued, evidence};
    return issued;
}

}  // namespace leafmill::v11
