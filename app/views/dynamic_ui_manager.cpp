/*
 * Supplies the buttons and status bar widgets that the main window does not have yet, and ties
 * buttons to the window's commands. setup_all_missing_components creates buttons, then status bar
 * widgets, then connections, because the last step finds widgets by the names stored on the window
 * before it. New widgets are also registered here through weak pointers, and the destructor
 * deletes those that have no parent. The connection step can be repeated: a set of widget, signal
 * and command keys stops the same pair from being connected twice.
 */
#include "app/views/dynamic_ui_manager.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {

// The name is the attribute under which the window stores the widget. always_enabled applies to
// buttons created here; a widget that already exists keeps its own enabled state.
struct ButtonDefinition {
    const char* name;
    const char* text;
    const char* tooltip;
    bool always_enabled;
};

// The import button is the one row that starts enabled. The others start disabled and stay so
// until other code enables them.
const ButtonDefinition BUTTON_DEFINITIONS[] = {
    {"new_script_btn", "新建临时字幕", "新建临时字幕（功能暂未开放）", false},
    {"load_script_btn", "加载字幕", "从默认字幕目录加载 .qivs 字幕文件", false},
    {"save_script_btn", "另存为副本", "另存当前剧本：同一剧本新位置（路径别名）或创建独立剧本（新线上身份）", false},
    {"add_cue_btn", "添加台词", "添加新的台词条目", false},
    {"delete_cue_btn", "删除台词", "删除选中的台词", false},
    {"select_all_cues_btn", "全选台词", "选中所有台词行", false},
    {"undo_btn", "撤销", "撤销上一条台词操作", false},
    {"redo_btn", "重做", "重做上一条被撤销的台词操作", false},
    {"duplicate_cue_btn", "创建台词副本", "复制选中的台词", false},
    {"manage_language_btn", "剧本语言管理", "统一管理剧本翻译语言", false},
    {"edit_script_info_btn", "修改剧本信息", "修改剧本的标题、作者等基本信息", false},
    {"load_script_theater_btn", "加载字幕", "在剧场模式加载字幕", false},
    {"theater_language_select_btn", "台词表自定义", "自定义剧场模式台词表的语言和字号", false},
    {"start_btn", "播放控制", "打开播放控制窗口", false},
    {"show_subtitle_btn", "显示字幕窗口", "显示字幕显示窗口", false},
    {"import_docx_btn", "导入剧本", "在 Tarvo Editor 中导入剧本", true},
};

// Pairs a button name with a command name. Two buttons may share a command, as load_script_btn and
// load_script_theater_btn do. Some names, such as search_replace_btn and hideSubtitle, have no row
// in BUTTON_DEFINITIONS; their pairs are skipped unless the window already has such a widget.
const std::pair<const char*, const char*> BUTTON_SIGNAL_MAPPING[] = {
    {"new_script_btn", "new_temporary_subtitle"},
    {"load_script_btn", "load_script"},
    {"save_script_btn", "save_script"},
    {"add_cue_btn", "add_cue"},
    {"delete_cue_btn", "delete_cue"},
    {"select_all_cues_btn", "select_all_cues"},
    {"duplicate_cue_btn", "duplicate_cue"},
    {"undo_btn", "undo_edit"},
    {"redo_btn", "redo_edit"},
    {"manage_language_btn", "show_script_language_manager"},
    {"edit_script_info_btn", "show_edit_script_info"},
    {"search_replace_btn", "open_search_replace_dialog"},
    {"style_detect", "detect_subtitle_style"},
    {"load_script_theater_btn", "load_script"},
    {"theater_language_select_btn", "show_theater_language_dialog"},
    {"start_btn", "show_playcontrol_window"},
    {"show_subtitle_btn", "show_subtitle_window"},
    {"hideSubtitle", "hide_all_subtitles"},
    {"placeholder_1", "placeholder_action_1"},
    {"placeholder_2", "placeholder_action_2"},
    {"import_docx_btn", "import_from_docx"},
};

// The order here is also the order in which the widgets are added to the status bar.
const char* const STATUS_BAR_NAMES[] = {"status_label", "alignment_status", "progress_bar"};

QString u(const char* text) { return QString::fromUtf8(text); }

// A signal of `object` by name, taking a bool or nothing; invalid when none.
QMetaMethod signal_named(const QObject* object, const QString& name) {
    const QMetaObject* meta = object->metaObject();
    // The bool form is tried first, so "clicked" on a button resolves to clicked(bool).
    // Normalizing matters because indexOfSignal compares the exact signature text.
    for (const char* args : {"(bool)", "()"}) {
        const int index = meta->indexOfSignal(QMetaObject::normalizedSignature((name + args).toLatin1()));
        if (index >= 0) return meta->method(index);
    }
    return {};
}

// Text and tooltip of a form-supplied button; a widget without a settable
// text keeps it.
void refresh_texts(QObject* widget, const i18n::LocalizedText& text, const i18n::LocalizedText& tooltip) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        ui::set_text(button, text);
    } else if (auto* row = qobject_cast<ui::ui_main_console_full::SettingsListRow*>(widget)) {
        row->setText(text);
    } else {
        // For other types setText is looked up by name at run time and receives a plain QString.
        // If there is no such method the call fails and the old text stays.
        QMetaObject::invokeMethod(widget, "setText", Q_ARG(QString, QString(text)));
    }
    if (auto* w = qobject_cast<QWidget*>(widget)) ui::set_tool_tip(w, tooltip);
}

}  // namespace

// A connection made from QMetaMethod values needs a real slot, which a std::function is not, so
// this object stands between the two. As a child of the sender it is deleted together with the
// widget.
CommandRelay::CommandRelay(QObject* sender, std::function<void(bool)> command)
    : QObject(sender), _command(std::move(command)) {}

// Serves clicks: the checked state is not passed on and the command receives false.
void CommandRelay::fire() { _command(false); }

// Serves toggled signals, where the command needs the new on or off state.
void CommandRelay::fire_checked(bool checked) { _command(checked); }

DynamicUIManager::DynamicUIManager(MainConsoleWindow* parent_window) : _parent_window(parent_window) {}

// A widget deleted elsewhere has already emptied its QPointer, and one with a parent is left to
// that parent. What remains are the parentless widgets created here.
DynamicUIManager::~DynamicUIManager() {
    for (const auto& [name, entry] : _components) {
        if (entry.component && !entry.component->parent()) delete entry.component.data();
    }
}

void DynamicUIManager::register_component(const QString& name, QObject* component, const QString& description) {
    _components.set(name, Entry{QPointer<QObject>(component), description});
    qCInfo(lcMainConsole).noquote() << QStringLiteral("注册动态组件: %1 - %2").arg(name, description);
}

// Returns null both for an unknown name and for a component that has since been destroyed.
QObject* DynamicUIManager::get_component(const QString& name) const {
    const auto entry = _components.get(name);
    return entry ? entry->component.data() : nullptr;
}

void DynamicUIManager::setup_all_missing_components() {
    qCDebug(lcMainConsole).noquote() << u("开始设置动态UI组件...");
    _setup_button_components();
    _setup_statusbar_components();
    _connect_dynamic_signals();
    // Reports the size of the registry, not the number of widgets created by this call.
    qCInfo(lcMainConsole).noquote()
        << u("动态UI组件设置完成，共创建 %1 个组件").arg(static_cast<int>(_components.size()));
}

void DynamicUIManager::_setup_button_components() {
    qCDebug(lcMainConsole).noquote() << u("设置按钮组件...");
    int created_count = 0;
    for (const ButtonDefinition& row : BUTTON_DEFINITIONS) {
        const QString name = QString::fromLatin1(row.name);
        const i18n::LocalizedText text = i18n::tr(row.text);
        const i18n::LocalizedText tooltip = i18n::tr(row.tooltip);
        // An existing widget gets new texts but is not registered here, so this step does not make
        // the destructor responsible for it.
        if (QObject* existing = _parent_window->widget_attribute(name)) {
            refresh_texts(existing, text, tooltip);
            continue;
        }
        // Never shown: it holds the command and the state other code reads.
        auto* button = new QPushButton();
        ui::set_text(button, text);
        button->setEnabled(row.always_enabled);
        ui::set_tool_tip(button, tooltip);
        // Storing the button under its name is what lets _connect_dynamic_signals find it later.
        _parent_window->set_widget_attribute(name, button);
        // The button has no parent, so this entry is what gets it deleted in the destructor.
        register_component(name, button, QStringLiteral("按钮: ") + name);
        ++created_count;
    }
    qCInfo(lcMainConsole).noquote() << u("动态创建了 %1 个按钮").arg(created_count);
}

void DynamicUIManager::_setup_statusbar_components() {
    qCInfo(lcMainConsole).noquote() << u("设置状态栏组件...");
    auto* status_bar = _parent_window->widget_attribute_as<QStatusBar>(QStringLiteral("status_bar"));
    for (const char* raw : STATUS_BAR_NAMES) {
        const QString name = QString::fromLatin1(raw);
        // A widget the window already has is left untouched, without even a change of text.
        if (_parent_window->widget_attribute(name)) continue;
        QWidget* widget = nullptr;
        QString description;
        bool permanent = false;
        if (name == QLatin1String("status_label")) {
            auto* label = new QLabel();
            ui::set_text(label, i18n::tr("就绪"));
            ui::themed(label, QStringLiteral("color: $accent_text; font-weight: bold;"));
            widget = label;
            description = u("主状态标签");
        } else if (name == QLatin1String("alignment_status")) {
            auto* label = new QLabel();
            ui::set_text(label, i18n::tr("对齐器: 停止"));
            ui::themed(label, QStringLiteral("color: $text_secondary; font-weight: normal;"));
            widget = label;
            description = u("对齐状态标签");
            // Permanent widgets sit at the right end of the bar, where temporary messages do not
            // cover them.
            permanent = true;
        } else {
            auto* bar = new QProgressBar();
            // The explicit hide keeps the bar out of sight when the window is shown; other code
            // has to show it.
            bar->hide();
            bar->setMaximumWidth(200);
            widget = bar;
            description = u("进度条");
        }
        _parent_window->set_widget_attribute(name, widget);
        register_component(name, widget, description);
        // Adding a widget gives it the status bar as parent, which then deletes it. Without a
        // status bar it stays parentless and is left to the destructor.
        if (status_bar) {
            if (permanent) {
                status_bar->addPermanentWidget(widget);
            } else {
                status_bar->addWidget(widget);
            }
        }
    }
    qCInfo(lcMainConsole).noquote() << u("状态栏组件设置完成");
}

void DynamicUIManager::_connect_dynamic_signals() {
    qCDebug(lcMainConsole).noquote() << u("连接动态组件信号...");
    int connected_count = 0;
    int skipped_count = 0;
    for (const auto& [raw_button, raw_command] : BUTTON_SIGNAL_MAPPING) {
        const QString button_name = QString::fromLatin1(raw_button);
        const QString command_name = QString::fromLatin1(raw_command);
        const MainConsoleWindow::Command command = _parent_window->command(command_name);
        // A pair without its button name or command is passed over silently. A name that is known
        // but holds a null widget goes on and is logged below.
        if (!_parent_window->has_widget_attribute(button_name) || !command) continue;

        auto warn = [&](const QString& reason) {
            qCWarning(lcMainConsole).noquote()
                << u("信号连接失败: %1 -> %2: %3").arg(button_name, command_name, reason);
        };
        QObject* widget = _parent_window->widget_attribute(button_name);
        if (!widget) {
            warn(QStringLiteral("组件为空"));
            continue;
        }
        QString signal_name = QStringLiteral("clicked");
        // With toggled, the command learns whether the button is now on or off. A widget that
        // lacks this signal falls back to clicked, and the command then receives false.
        if (button_name == QLatin1String("hideSubtitle") && signal_named(widget, QStringLiteral("toggled")).isValid()) {
            signal_name = QStringLiteral("toggled");
        }
        const QMetaMethod signal = signal_named(widget, signal_name);
        if (!signal.isValid()) {
            warn(QStringLiteral("没有信号 ") + signal_name);
            continue;
        }
        const BindingKey key{reinterpret_cast<quintptr>(widget), signal_name, command_name};
        // A second connection would run the command twice for each click.
        if (_connected_signal_bindings.count(key)) {
            ++skipped_count;
            continue;
        }
        auto* relay = new CommandRelay(widget, command);
        const bool passes_state = signal_name == QLatin1String("toggled");
        // The slot is found by its exact signature text, so these strings must follow any renaming
        // in CommandRelay. fire() may take fewer arguments than clicked(bool) sends, because Qt
        // drops the extra one.
        const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot(
            passes_state ? "fire_checked(bool)" : "fire()"));
        if (!QObject::connect(widget, signal, relay, slot)) {
            // The failed pair is not added to the set, so a later call tries it again.
            delete relay;
            warn(QStringLiteral("连接失败"));
            continue;
        }
        _connected_signal_bindings.insert(key);
        ++connected_count;
    }
    if (skipped_count > 0) {
        qCInfo(lcMainConsole).noquote()
            << u("成功连接 %1 个组件信号，跳过 %2 个已存在连接").arg(connected_count).arg(skipped_count);
    } else {
        qCInfo(lcMainConsole).noquote() << u("成功连接 %1 个组件信号").arg(connected_count);
    }
}

// Can be called again after widgets or commands have been added: new pairs are connected and
// existing ones are skipped.
void DynamicUIManager::connect_all_signals() { _connect_dynamic_signals(); }

void DynamicUIManager::print_component_summary() {
    qCInfo(lcMainConsole).noquote() << u("动态UI组件摘要:");
    qCDebug(lcMainConsole).noquote() << QString(50, QLatin1Char('='));
    QStringList buttons;
    for (const auto& [name, entry] : _components) {
        // Sorts by name alone: a component counts as a button if its name contains "btn".
        if (name.contains(QLatin1String("btn"))) buttons << name;
    }
    const std::pair<QString, QStringList> categories[] = {
        {u("按钮组件"), buttons},
        {u("状态栏组件"), {QStringLiteral("status_label"), QStringLiteral("alignment_status"), QStringLiteral("progress_bar")}},
        {u("其他组件"), {}},
    };
    for (const auto& [category, names] : categories) {
        // Drops the empty last category. A component that fits neither of the other two is
        // therefore not listed, though the total below still counts it.
        if (names.isEmpty()) continue;
        qCInfo(lcMainConsole).noquote() << category + QLatin1Char(':');
        for (const QString& name : names) {
            // A status widget that the window already had was not registered, so it has no entry
            // and is left out.
            if (const auto entry = _components.get(name)) {
                qCInfo(lcMainConsole).noquote() << QStringLiteral("  %1: %2").arg(name, entry->description);
            }
        }
    }
    qCInfo(lcMainConsole).noquote() << u("总计: %1 个动态组件").arg(static_cast<int>(_components.size()));
}

}  // namespace tarvo::views
