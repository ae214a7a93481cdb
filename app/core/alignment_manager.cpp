#include "app/core/alignment_manager.h"

#include "app/utils/registered_services.h"

namespace tarvo::core {

AlignmentManager::~AlignmentManager() = default;

namespace {
utils::RegisteredServices<AlignmentManagerFactory>& registry() {
    static utils::RegisteredServices<AlignmentManagerFactory> factory;
    return factory;
}
}  // namespace

AlignmentManagerFactory alignment_manager_factory() { return registry().get(); }

void register_alignment_manager_factory(AlignmentManagerFactory factory) { registry().set(std::move(factory)); }

}  // namespace tarvo::core
