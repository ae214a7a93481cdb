/*
 * Keeps two slots, one for the manager factory and one for the demo functions, each built on first
 * use so that a registration made during static initialisation finds its slot ready, and turns a
 * cue list into plain lines.
 */
#include "app/core/alignment_manager.h"

#include <utility>

#include "app/utils/registered_services.h"

namespace tarvo::core {

AlignmentManager::~AlignmentManager() = default;

namespace {
utils::RegisteredServices<AlignmentManagerFactory>& registry() {
    static utils::RegisteredServices<AlignmentManagerFactory> factory;
    return factory;
}

utils::RegisteredServices<AlignmentDemoFunctions>& demo_registry() {
    static utils::RegisteredServices<AlignmentDemoFunctions> functions;
    return functions;
}
}  // namespace

AlignmentManagerFactory alignment_manager_factory() { return registry().get(); }

void register_alignment_manager_factory(AlignmentManagerFactory factory) { registry().set(std::move(factory)); }

CueAdapter::CueAdapter(models::CueList cues) : _cues(std::move(cues)) {}

QStringList CueAdapter::cue_lines() const {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(_cues.size()));
    // A null cue still adds an empty line, so line i belongs to cue i: three cues with a null in
    // the middle give three lines.
    for (const models::CuePtr& cue : _cues) lines.append(cue ? cue->line : QString());
    return lines;
}

AlignmentDemoFunctions alignment_demo_functions() { return demo_registry().get(); }

void register_alignment_demo_functions(AlignmentDemoFunctions functions) { demo_registry().set(std::move(functions)); }

}  // namespace tarvo::core
