/*
 * Holds the style templates of the cue tables and the one-time load of the console module.
 * load_console_module fills a single shared ModuleState under a once flag, and
 * console_module_loaded and AlignmentManager read that state from whatever thread they are called
 * on. The atomic loaded flag connects the two sides: the factory may be read only after the flag
 * is seen as true. project_root does not depend on the load.
 */
#include "app/views/main_console.h"

#include <QFileInfo>

#include "app/utils/packaged_runtime.h"

#include <QDir>
#include <atomic>
#include <mutex>

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcMainConsole, "app.views.main_console")

const char* const THEATER_TABLE_QSS =
    "QAbstractItemView::item:selected, QAbstractItemView::item:selected:active, "
    "QAbstractItemView::item:selected:!active, QAbstractItemView::item:focus, "
    "QAbstractItemView::item:selected:focus, QTableView::item:selected, QTableView::item:selected:active, "
    "QTableView::item:selected:!active, QTableView::item:focus, QTableView::item:selected:focus "
    "{ background-color: transparent; color: $text; border: none; }\n"
    "QAbstractItemView, QTableView { background: transparent; border: none; outline: none; "
    "selection-background-color: transparent; selection-color: $text; color: $text; "
    "gridline-color: transparent; alternate-background-color: transparent; font-size: 14px; }\n"
    "QTableView::item { padding: 0px; border: none; }\n"
    "QHeaderView::section { background: transparent; color: $text_muted; border: none; "
    "border-bottom: 1px solid $border; padding: 10px 12px; font-size: 12px; font-weight: 500; }\n"
    "QHeaderView::section:first { padding-left: 14px; }\n"
    "QHeaderView::section:last { padding-right: 14px; }\n"
    "QTableCornerButton::section { background: transparent; border: none; }\n";

// The normal, hover, selected and focused states share one rule, so this sheet draws no highlight
// for a selected row. A state dropped from the list could fall back to the style's own highlight.
const char* const SCRIPT_TABLE_QSS =
    "QTableView { background: transparent; border: none; gridline-color: transparent; "
    "selection-background-color: transparent; selection-color: $text; outline: none; color: $text; "
    "font-size: $font_subtitle; }\n"
    "QTableView::item, QTableView::item:hover, QTableView::item:selected, QTableView::item:selected:active, "
    "QTableView::item:selected:!active, QTableView::item:focus "
    "{ padding: 2px 12px; border: none; background: transparent; color: $text; }\n"
    "QTableCornerButton::section { background: transparent; border: none; }\n";

// These rules address the header alone, so they can change without touching the cell rules of the
// two templates above.
const char* const CUE_TABLE_HEADER_QSS =
    "QHeaderView { background: transparent; border: none; }\n"
    "QHeaderView::section { background: transparent; border: none; border-bottom: 1px solid $border; "
    "padding: 8px 12px; font-weight: 500; color: $text_muted; font-size: $font_caption; }\n"
    "QHeaderView::section:hover { color: $text; }\n";

namespace {
// alignment is a plain field without a lock of its own. It is written once, before loaded turns
// true, and must not be written afterwards, because readers copy it without synchronising further.
struct ModuleState {
    std::once_flag once;
    std::atomic<bool> loaded{false};
    core::AlignmentManagerFactory alignment;
};

// The function-local static is built at the first call, and the language makes that construction
// thread-safe, so nothing runs during static initialisation.
ModuleState& module_state() {
    static ModuleState state;
    return state;
}

void info(const char* text) { qCInfo(lcMainConsole).noquote() << QString::fromUtf8(text); }
}  // namespace

void load_console_module() {
    ModuleState& state = module_state();
    // A caller arriving during the first load blocks here until it finishes, so on return the
    // module is loaded. If the lambda throws, the once flag stays open and the next call runs
    // every step again, log lines included.
    std::call_once(state.once, [&state] {
        // The steps of a load, in order; the libraries themselves are linked in.
        info("导入Qt模块...");
        info("导入UI文件...");
        info("UI文件导入成功");
        info("导入应用模块...");
        // The alignment component is optional: absent, nothing is logged.
        state.alignment = core::alignment_manager_factory();
        // Reached only when the factory lookup returned without throwing.
        info("应用模块导入成功");
        // Must stay the last step: setting it publishes the alignment field to other threads.
        state.loaded = true;
    });
}

bool console_module_loaded() { return module_state().loaded; }

core::AlignmentManagerFactory AlignmentManager() {
    ModuleState& state = module_state();
    // The flag is tested before the field is touched, since reading alignment during a load would
    // be a data race. Until then the caller gets an empty factory and must test it before calling.
    return state.loaded ? state.alignment : core::AlignmentManagerFactory();
}

// The application package folder is the "app" folder; an installed program
// keeps it beside itself, a run from the build tree uses the checkout's.
QString project_root() { return QFileInfo(utils::application_package_dir()).absolutePath(); }

}  // namespace tarvo::views
