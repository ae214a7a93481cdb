#pragma once
// Keys of observed speaker labels: by these the engine groups, compares and
// records speakers. Line breaks (with the white space around them) fold to
// one space; ends and canonical composition are normalised; case,
// annotations and in-line spacing stay part of the key.
#include "app/leafmill/hash.h"

#include <optional>
#include <string>
#include <string_view>

namespace leafmill::v11 {

struct LabelFacts {
    std::u32string key;
    std::u32string base_key;  // the key with bracketed annotations left out
    bool annotated;
    bool records_hint;
    friend bool operator==(const LabelFacts&, const LabelFacts&) = default;
};

std::u32string label_key(std::u32string_view label);
LabelFacts label_facts(std::u32string_view observed_label);
std::optional<std::u32string> speaker_hint(std::u32string_view observed_label, bool unresolved = false);
// Every run of horizontal white space folded into one space.
std::u32string guidance_key(std::u32string_view key);

std::size_t hash_value(const LabelFacts&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::LabelFacts)
