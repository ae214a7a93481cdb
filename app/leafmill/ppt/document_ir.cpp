/*
 * Folds the fields of a record into one hash, from runs up through paragraphs, frames and pages to
 * the whole presentation, so that records that compare equal also hash equal. Each record type
 * starts from its own seed. A field that takes no part in equality must not be mixed in here, or
 * equal records could hash differently.
 */
#include "app/leafmill/ppt/document_ir.h"

namespace leafmill::ppt {

namespace {

// The shifted seed is added in, so the result depends on the order in which values are mixed.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
void mix_all(std::size_t& seed, const std::vector<T>& items) {
    // The length goes in first, so an empty list still leaves its mark before the next field.
    mix(seed, items.size());
    for (const auto& item : items) mix(seed, hash_value(item));
}

}  // namespace

std::size_t hash_value(const Diagnostic& d) {
    std::size_t seed = 0;
    mix(seed, std::hash<std::string>{}(d.code));
    mix(seed, std::hash<std::string>{}(d.message));
    // An absent page mixes a fixed number, so it still contributes a step and differs from page 0.
    mix(seed, d.page ? std::hash<std::int64_t>{}(*d.page) : 0x5bd1e995U);
    return seed;
}

std::size_t hash_value(const PptRun& r) {
    std::size_t seed = 1;
    mix(seed, std::hash<std::string>{}(r.text));
    mix(seed, std::hash<std::string>{}(r.path));
    return seed;
}

std::size_t hash_value(const PptParagraph& p) {
    std::size_t seed = 2;
    mix(seed, std::hash<std::string>{}(p.text));
    mix_all(seed, p.runs);
    return seed;
}

std::size_t hash_value(const PptTextFrame& f) {
    std::size_t seed = 3;
    mix(seed, std::hash<std::string>{}(f.path));
    mix_all(seed, f.paragraphs);
    return seed;
}

std::size_t hash_value(const PptPage& p) {
    std::size_t seed = 4;
    mix(seed, std::hash<std::int64_t>{}(p.number));
    mix(seed, std::hash<std::string>{}(p.native_id));
    mix(seed, std::hash<std::string>{}(p.part));
    mix(seed, p.hidden ? 1 : 0);
    mix_all(seed, p.frames);
    return seed;
}

std::size_t hash_value(const PptDocumentIR& d) {
    std::size_t seed = 5;
    mix(seed, std::hash<std::string>{}(d.basename));
    mix(seed, std::hash<std::int64_t>{}(d.byte_length));
    mix(seed, std::hash<std::int64_t>{}(d.width_emu));
    mix(seed, std::hash<std::int64_t>{}(d.height_emu));
    mix_all(seed, d.pages);
    mix_all(seed, d.diagnostics);
    mix(seed, std::hash<std::string>{}(d.ir_version));
    mix(seed, std::hash<std::string>{}(d.parser));
    mix(seed, std::hash<std::string>{}(d.fidelity_profile));
    return seed;
}

}  // namespace leafmill::ppt
