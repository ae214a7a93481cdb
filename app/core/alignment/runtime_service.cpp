/*
 * Keeps the alignment factory of the process in a function-local static, which is constructed on
 * first use, so even a registration made during static initialisation finds the registry ready.
 */
#include "app/core/alignment/runtime_service.h"

#include "app/utils/registered_services.h"

namespace tarvo::core::alignment {

AlignmentRuntimeService::~AlignmentRuntimeService() = default;

namespace {
utils::RegisteredServices<AlignmentRuntimeServiceFactory>& registry() {
    static utils::RegisteredServices<AlignmentRuntimeServiceFactory> factory;
    return factory;
}
}  // namespace

AlignmentRuntimeServiceFactory runtime_service_factory() { return registry().get(); }

void register_runtime_service_factory(AlignmentRuntimeServiceFactory factory) { registry().set(std::move(factory)); }

}  // namespace tarvo::core::alignment
