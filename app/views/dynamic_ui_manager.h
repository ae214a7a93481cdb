#pragma once
// Creates, registers and wires the console widgets that the generated layout
// lacks: the missing command buttons and the status-bar widgets. It connects
// every command button to its console command once, however often the
// connecting step runs. A plain class; the console owns its one instance.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <tuple>

#include "app/utils/ordered_map.h"

namespace tarvo::views {

class MainConsoleWindow;

// Runs a console command when the signal it is connected to fires; a child
// of the sending widget, so it ends with it.
class CommandRelay : public QObject {
    Q_OBJECT
public:
    CommandRelay(QObject* sender, std::function<void(bool)> command);

public slots:
    void fire();
    void fire_checked(bool checked);

private:
    std::function<void(bool)> _command;
};

class DynamicUIManager {
public:
    struct Entry {
        QPointer<QObject> component;
        QString description;
    };
    // (widget identity, signal name, command name)
    using BindingKey = std::tuple<quintptr, QString, QString>;

    explicit DynamicUIManager(MainConsoleWindow* parent_window);
    // Deletes the components it created that nothing parents (the unplaced
    // buttons); placed ones go with their parents.
    ~DynamicUIManager();
    DynamicUIManager(const DynamicUIManager&) = delete;
    DynamicUIManager& operator=(const DynamicUIManager&) = delete;

    // Replaces an earlier record of the same name in place.
    void register_component(const QString& name, QObject* component, const QString& description = QString());
    // The registered component, or null.
    QObject* get_component(const QString& name) const;
    void setup_all_missing_components();
    void _setup_button_components();
    void _setup_statusbar_components();
    void _connect_dynamic_signals();
    void connect_all_signals();
    void print_component_summary();

    const utils::OrderedMap<QString, Entry>& dynamic_components() const { return _components; }
    const std::set<BindingKey>& connected_signal_bindings() const { return _connected_signal_bindings; }

private:
    MainConsoleWindow* _parent_window;
    utils::OrderedMap<QString, Entry> _components;
    std::set<BindingKey> _connected_signal_bindings;
};

}  // namespace tarvo::views
