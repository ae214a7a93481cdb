/*
 * Adds up the bytes a comparison holds and stops it above a budget, and calls a checkpoint at
 * fixed intervals of work. A ticker given a line also calls it when the page changes, and without
 * a checkpoint it does nothing.
 */
#include "app/leafmill/bilingual/pdf_compare.h"

#include <algorithm>
#include <string>

// The work budget and the progress ticker of one comparison.
namespace leafmill::bilingual::pdf_compare {

// The size stays counted when this throws.
void Work::charge(std::int64_t size) {
    used += size;
    if (used > budget) throw WorkLimit("comparison data above " + std::to_string(budget) + " bytes");
}

void Work::release(std::int64_t size) { used = std::max<std::int64_t>(0, used - size); }

void _charge(Work* work, std::int64_t size) {
    if (work) work->charge(size);
}

Ticker::Ticker(Checkpoint checkpoint_, PageMap page_of_)
    : checkpoint(std::move(checkpoint_)), page_of(std::move(page_of_)) {}

void Ticker::operator()() {
    if (!checkpoint) return;
    if (count % CHECK_BLOCKS == 0) checkpoint();
    ++count;
}

void Ticker::operator()(const std::string& line) {
    if (!checkpoint) return;
    std::optional<std::int64_t> now = page;
    // A line missing from the map keeps the current page.
    const auto found = page_of.find(line);
    if (found != page_of.end()) now = found->second;
    // Raising here leaves count and page as they were.
    if (count % CHECK_BLOCKS == 0 || now != page) checkpoint();
    ++count;
    page = now;
}

}  // namespace leafmill::bilingual::pdf_compare
