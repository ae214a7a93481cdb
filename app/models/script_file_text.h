#pragma once
// The text form of a script file, written and read in one place: two-space
// indentation, ": " after keys, members in payload order, non-ASCII as is,
// fractional numbers in shortest round-trip form (always with a fraction or
// exponent), non-finite numbers as the tokens NaN, Infinity, -Infinity, and
// no line break at the end. The reader accepts those tokens and keeps the
// last value of a repeated member name.
#include <stdexcept>
#include <string>

#include "app/utils/json_bridge.h"

namespace tarvo::models {

// A syntax error of the script text (as opposed to a limit of the reader).
class ScriptJsonSyntaxError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

std::string encode_script_file_text(const utils::Json& payload);
// The same text from a payload that is freed as it is written (left null).
std::string encode_script_file_text(utils::Json&& payload);
// Throws ScriptJsonSyntaxError for text that is not one JSON value, and
// std::length_error for nesting deeper than the reader accepts.
utils::Json parse_script_file_text(const std::string& text);

}  // namespace tarvo::models
