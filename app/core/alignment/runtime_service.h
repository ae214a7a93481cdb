#pragma once
// The speech-alignment runtime that the play-control window drives. The
// runtime itself is not part of this program: a build that ships one
// registers a factory for it; by default none is registered and the window
// behaves as for a build without alignment.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tarvo::data {
class ScriptData;
}

namespace tarvo::core::alignment {

// What the play-control window relies on. Calls come from the GUI thread;
// the signals may come from any thread (they reach the window queued).
class AlignmentRuntimeService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AlignmentRuntimeService() override;

    // True when the request to initialise the components was accepted;
    // readiness may follow later.
    virtual bool initialize_components(data::ScriptData* script_data) = 0;
    virtual bool are_all_components_ready() const = 0;
    virtual bool is_running() const = 0;
    // True when alignment started (stopped); alignment_started
    // (alignment_stopped) follows.
    virtual bool start_alignment() = 0;
    virtual bool stop_alignment() = 0;
    virtual void cleanup_components() = 0;

signals:
    void component_error(const QString& component_name, const QString& error_message);
    void status_changed(const QString& message);
    void alignment_started();
    void alignment_stopped();
};

// Builds the service for the window given (its owner).
using AlignmentRuntimeServiceFactory = std::function<std::unique_ptr<AlignmentRuntimeService>(QObject* window)>;

// The build's factory; an empty function (the default) means the service is absent.
AlignmentRuntimeServiceFactory runtime_service_factory();
void register_runtime_service_factory(AlignmentRuntimeServiceFactory factory);

}  // namespace tarvo::core::alignment
