#pragma once
// Creates, registers and wires the console widgets that the generated layout
// lacks: the missing command buttons and the status-bar widgets. A plain
// class; the components it creates are children of the console window.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include "app/utils/ordered_map.h"

class QObject;

namespace tarvo::views {

class MainConsoleWindow;

class DynamicUIManager {
public:
    struct Entry {
        QPointer<QObject> component;
        QString description;
        bool created_dynamically = false;
    };

    explicit DynamicUIManager(MainConsoleWindow* parent_window);

    void register_component(const QString& name, QObject* component, const QString& description = QString());
    // The registered component, or null.
    QObject* get_component(const QString& name) const;
    void setup_all_missing_components();
    void _setup_button_components();
    void _setup_statusbar_components();
    void _connect_dynamic_signals();
    void connect_all_signals();
    void print_component_summary();

private:
    MainConsoleWindow* _parent_window;
    utils::OrderedMap<QString, Entry> _components;
    QStringList _missing_components;
    QSet<QString> _connected_signals;
};

}  // namespace tarvo::views
