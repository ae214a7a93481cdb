/*
 * Looks up a line's entries or runs without creating the key, and defines the table of opposite
 * sides.
 */
#include "app/leafmill/bilingual/pdf_compare.h"

namespace leafmill::bilingual::pdf_compare {

const std::map<std::string, std::string, std::less<>> OTHER = {{"source", "target"}, {"target", "source"}};

namespace {
// Static, since the lookups return references that must outlive the call.
const std::vector<Entry> NO_ENTRIES;
const std::vector<Run> NO_RUNS;
}  // namespace

const std::vector<Entry>& Facts::entries_of(const std::string& line) const {
    const auto* found = entries.find(line);
    return found == nullptr ? NO_ENTRIES : *found;
}

const std::vector<Run>& Facts::runs_of(const std::string& line) const {
    const auto* found = runs.find(line);
    // Inserting a new line into `runs` may reallocate its items and invalidate this reference.
    return found == nullptr ? NO_RUNS : *found;
}

}  // namespace leafmill::bilingual::pdf_compare
