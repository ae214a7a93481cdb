/*
 * Keeps one process-wide map from module name to advisory, filled by registration and read by
 * binding under a single mutex. Both calls pass shared pointers, so an advisory already bound
 * stays alive after its name is replaced or removed.
 */
#include "app/leafmill/pdf/style_advisory.h"

#include "app/leafmill/pdf/import_review_session.h"

#include <map>
#include <mutex>

namespace leafmill::pdf {

namespace {

std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
// The transparent comparator lets find take a string_view without building a string.
std::map<std::string, std::shared_ptr<StyleAdvisory>, std::less<>>& registry() {
    static std::map<std::string, std::shared_ptr<StyleAdvisory>, std::less<>> modules;
    return modules;
}

}  // namespace

void register_style_advisory(std::string_view name, std::shared_ptr<StyleAdvisory> advisory) {
    std::lock_guard lock(registry_mutex());
    if (advisory)
        registry().insert_or_assign(std::string(name), std::move(advisory));
    else
        registry().erase(std::string(name));
}

std::shared_ptr<StyleAdvisory> bind_style_advisory(std::string_view name) {
    std::lock_guard lock(registry_mutex());
    const auto found = registry().find(name);
    if (found == registry().end())
        throw StyleAdvisoryUnavailable("style advisory module " + std::string(name) + " is not available");
    return found->second;
}

}  // namespace leafmill::pdf
