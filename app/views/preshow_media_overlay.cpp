/*
 * Holds one process-wide factory, built on first use so that registration works even during static
 * initialisation; creating an overlay without one yields null.
 */
#include "app/views/preshow_media_overlay.h"

namespace tarvo::views {

namespace {
PreshowOverlayFactory& factory_slot() {
    static PreshowOverlayFactory factory;
    return factory;
}
}  // namespace

void set_preshow_overlay_factory(PreshowOverlayFactory factory) { factory_slot() = std::move(factory); }

PreshowMediaOverlay* create_preshow_overlay(QWidget* parent) {
    const auto& factory = factory_slot();
    return factory ? factory(parent) : nullptr;
}

}  // namespace tarvo::views
