#pragma once
// The bilingual import session's language tags: what every bilingual stage
// compares languages by.
#include <string>
#include <string_view>

namespace leafmill::bilingual::ir_session {

// The primary subtag (before the first "-"), lower-cased; "cmn" and "yue"
// read as "zh". Other subtags are dropped.
std::string iso639(std::string_view tag);

}  // namespace leafmill::bilingual::ir_session
