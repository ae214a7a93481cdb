#pragma once
// The pending start retirements file ("live-start-retirements.json",
// beside the start-intent journal): refused start intents whose retirement
// could not be written to the journal yet, by intent id, with the owner
// who was signed in at the refusal. Only the console reads or writes it.
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/utils/ordered_map.h"

namespace tarvo::core {

inline constexpr const char* PENDING_RETIREMENTS_FILE_NAME = "live-start-retirements.json";
// A larger file is refused as unreadable; a few refusals take a few bytes.
inline constexpr std::int64_t MAX_PENDING_RETIREMENTS_BYTES = 1 << 20;

// Members whose name and value are both strings, in file order. A top-level
// value that is not an object gives an empty mapping; text that is not
// UTF-8 JSON (or nests too deep) throws std::runtime_error or the parser's
// error (both std::exception).
utils::OrderedMap<QString, QString> parse_pending_retirements(std::string_view text);
// One line: members in order, ", " and ": " separators, non-ASCII as \u
// escapes, no final line break.
std::string write_pending_retirements(const utils::OrderedMap<QString, QString>& retirements);

}  // namespace tarvo::core
