#include "app/leafmill/v11/mixed_policy.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace leafmill::v11 {

namespace {
struct Binding {
    std::weak_ptr<const PreparedSource> source;
    std::shared_ptr<const MixedEvidence> evidence;
};

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<const PreparedSource*, Binding>& registry() {
    static std::map<const PreparedSource*, Binding> r;
    return r;
}
}  // namespace

void bind_issued_source(const std::shared_ptr<const PreparedSource>& source) {
    std::lock_guard lock(registry_mutex());
    auto& r = registry();
    for (auto it = r.begin(); it != r.end();) it = it->second.source.expired() ? r.erase(it) : std::next(it);
    r[source.get()] = Binding{source, source->mixed};
}

void validate_mixed(const PreparedSource& source) {
    if (!source.mixed) return;
    bool bound = false;
    {
        std::lock_guard lock(registry_mutex());
        auto& r = registry();
        const auto it = r.find(&source);
        if (it != r.end()) {
            const auto alive = it->second.source.lock();
            if (!alive) {
                r.erase(it);  // a dead object's entry never vouches for a newcomer at its address
            } else {
                bound = alive.get() == &source && it->second.evidence == source.mixed;
            }
        }
    }
    if (!bound) throw std::invalid_argument("mixed source binding mismatch");
}

std::optional<Plan> plan_for(const PreparedSource& source, const Unit& unit) {
    validate_mixed(source);
    if (!source.mixed) return std::nullopt;
    const auto& keys = source.mixed->keys;
    auto found = std::lower_bound(keys.begin(), keys.end(), unit.id);
    if (found == keys.end() || *found != unit.id) return std::nullopt;
    return source.mixed->plans.at(static_cast<std::size_t>(found - keys.begin()));
}

}  // namespace leafmill::v11
