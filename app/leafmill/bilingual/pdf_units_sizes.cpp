/*
 * Weighs cached records and prepared results by adding constants per item to text lengths, so an
 * estimate costs one pass over the data.
 */
#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/text.h"

// Byte estimates of what the session's comparison caches hold: counts and
// code-point lengths, never measured memory.
namespace leafmill::bilingual::pdf_units {

namespace {
// Counts code points, not UTF-8 bytes, so "é" adds 1 although it takes two bytes.
std::int64_t length(const std::string& utf8) { return static_cast<std::int64_t>(text::code_point_length(utf8)); }
}  // namespace

// Grows with groups, example ids, labels and boxes. A record with two groups and nothing else
// weighs RECORD_BYTES plus twice GROUP_BYTES.
std::int64_t _record_size(const Record& record) {
    std::int64_t size = RECORD_BYTES;
    if (record.comparison) size += GROUP_BYTES * static_cast<std::int64_t>(record.comparison->groups.size());
    for (const auto& [line, paragraph] : record.examples) {
        for (const auto& id : line) size += length(id);
        for (const auto& id : paragraph) size += length(id);
    }
    for (const auto& [key, label] : record.labels) size += length(key) + length(label);
    for (const auto& [id, boxes] : record.rects) size += length(id) + BOX_BYTES * static_cast<std::int64_t>(boxes.size());
    return size;
}

// Reads through the source, its inventory and the projection, so all three must be set.
std::int64_t result_size(const ir_session::PreparedBilingualSource& prepared) {
    std::int64_t code_points = 0;
    for (const auto& text : prepared.source->inventory->sources) code_points += text.length();
    return RESULT_BYTES + RESULT_BYTES_PER_CODE_POINT * code_points +
           RESULT_BYTES_PER_UNIT * static_cast<std::int64_t>(prepared.source->units.size()) +
           RESULT_BYTES_PER_LEDGER_ENTRY * static_cast<std::int64_t>(prepared.recognition.projection->ledger.size());
}

}  // namespace leafmill::bilingual::pdf_units
