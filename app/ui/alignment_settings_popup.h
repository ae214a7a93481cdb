#pragma once
// The recognition-strategy settings dialog of the speech-alignment
// component. The component is not part of this program; a build that
// carries it registers its dialog here, and without it no dialog exists.
#include <QDialog>
#include <functional>

#include "app/utils/json_bridge.h"

namespace tarvo::ui {

class AlignmentStrategySettingsDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    // Fills the dialog from a runtime configuration.
    virtual void load_config(const utils::Json& config) = 0;

signals:
    // The configuration the operator confirmed.
    void applied(const tarvo::utils::Json& config);
};

using AlignmentStrategySettingsDialogFactory = std::function<AlignmentStrategySettingsDialog*(QWidget* parent)>;

// Empty when the build has no alignment component.
AlignmentStrategySettingsDialogFactory alignment_strategy_settings_dialog_factory();
void register_alignment_strategy_settings_dialog_factory(AlignmentStrategySettingsDialogFactory factory);

}  // namespace tarvo::ui
