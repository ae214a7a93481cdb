#pragma once
// The console module: the console window, the delegates and helpers of its
// two cue tables, the module's constants and its one optional component
// (the speech-following alignment manager).
//
// Loading the module is an explicit step (load_console_module), taken by the
// splash screen's loading worker on its own thread and again by the start
// sequence; it creates no Qt object, and nothing here is built during static
// initialisation.
#include <QLoggingCategory>
#include <QString>

#include "app/core/alignment_manager.h"
#include "app/core/min_version_gate.h"
#include "app/views/character_filter_dialog.h"
#include "app/views/cue_row_delegate.h"
#include "app/views/dynamic_ui_manager.h"
#include "app/views/main_console_constants.h"
#include "app/views/main_console_live_gate.h"
#include "app/views/main_console_window.h"
#include "app/views/multi_line_text_delegate.h"
#include "app/views/split_inline_popup.h"
#include "app/views/split_marker_text_edit.h"
#include "app/views/theater_table_delegate.h"
#include "app/views/theater_table_head.h"
#include "app/views/theater_table_proxy_model.h"

namespace tarvo::views {

Q_DECLARE_LOGGING_CATEGORY(lcMainConsole)

// `$token` templates, applied through ui::themed so they follow theme switches.
extern const char* const THEATER_TABLE_QSS;
extern const char* const SCRIPT_TABLE_QSS;
extern const char* const CUE_TABLE_HEADER_QSS;

// The character filter dialog under its second name.
using UICharacterFilterDialog = CharacterFilterDialog;
// The minimum-version gate's verdict that does not block, under its second name.
inline const core::MinVersionGateDecision& MIN_VERSION_ALLOWED = core::ALLOWED;

// Loads the module once per process, on any thread: writes its five load
// lines to "app.views.main_console" and binds the alignment component. A
// later call does nothing and logs nothing.
void load_console_module();
bool console_module_loaded();

// The alignment manager factory bound when the module loaded; empty when the
// build has no alignment component (the default) or the module is not loaded.
core::AlignmentManagerFactory AlignmentManager();

// The folder that holds the `app` source tree.
QString project_root();

}  // namespace tarvo::views
