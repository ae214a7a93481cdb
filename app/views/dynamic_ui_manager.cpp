#include "app/views/dynamic_ui_manager.h"

#include <QLoggingCategory>

#include "app/views/main_console.h"

namespace tarvo::views {

DynamicUIManager::DynamicUIManager(MainConsoleWindow* parent_window) : _parent_window(parent_window) {}

void DynamicUIManager::register_component(const QString& name, QObject* component, const QString& description) {
    Entry entry;
    entry.component = component;
    entry.description = description;
    if (const auto previous = _components.get(name)) entry.created_dynamically = previous->created_dynamically;
    _components.set(name, entry);
    qCInfo(lcMainConsole).noquote() << QStringLiteral("注册动态组件: %1 - %2").arg(name, description);
}

QObject* DynamicUIManager::get_component(const QString& name) const {
    const auto entry = _components.get(name);
    return entry ? entry->component.data() : nullptr;
}

}  // namespace tarvo::views
