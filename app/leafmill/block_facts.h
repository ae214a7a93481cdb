#pragma once
// The compact per-block facts an import session reports with its locations:
// per side a fingerprint of the text, the speaker hint, and whether the
// import recognised the block as a stage direction.
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill {

using Json = nlohmann::ordered_json;

inline constexpr int BLOCK_FACTS_SCHEMA_VERSION = 1;

class BlockFactsError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The host's blank test; by default the engine's own (empty or whitespace).
using BlankTest = std::function<bool(std::string_view)>;
bool default_blank_test(std::string_view text);

// Lower-case hex SHA-256 of the UTF-8 bytes; refuses a text that is not
// canonical (CR, or not NFC).
std::string fingerprint(std::string_view text);

Json block_facts(const Json& document, const std::vector<std::string>& recognized_stage_directions = {},
                 const BlankTest& is_blank = default_blank_test);

// {"source": [0..n-1], "translation": []} for every block of `locations`
// (an object from block id to its array of source locations).
Json monolingual_sides(const Json& locations);

}  // namespace leafmill
