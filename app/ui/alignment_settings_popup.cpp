/*
 * Keeps the registered dialog factory in one program-wide registry, which the setter fills and the
 * getter reads.
 */
#include "app/ui/alignment_settings_popup.h"

#include "app/utils/registered_services.h"

namespace tarvo::ui {

namespace {
utils::RegisteredServices<AlignmentStrategySettingsDialogFactory>& registry() {
    // Created at first use, so a registration made during another unit's static initialisation
    // already finds it.
    static utils::RegisteredServices<AlignmentStrategySettingsDialogFactory> factory;
    return factory;
}
}  // namespace

AlignmentStrategySettingsDialogFactory alignment_strategy_settings_dialog_factory() { return registry().get(); }

void register_alignment_strategy_settings_dialog_factory(AlignmentStrategySettingsDialogFactory factory) {
    registry().set(std::move(factory));
}

}  // namespace tarvo::ui
