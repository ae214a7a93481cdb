#pragma once
// Identity of the parsed source of an import: which file, read by which
// reader under which rules. Travels with candidates and review evidence so
// evidence from one source generation is never applied to another.
#include "app/leafmill/hash.h"

#include <optional>
#include <string>

namespace leafmill {

struct SourceContext {
    std::string source_format;  // "docx" or "pdf"
    std::string source_token;
    std::string parser_name;
    std::string parser_version;
    std::string fidelity_profile;
    std::string recognition_semantics;
    std::optional<std::string> geometry_policy;  // absent for a Word source
    friend bool operator==(const SourceContext&, const SourceContext&) = default;
};

inline std::size_t hash_value(const SourceContext& v) {
    return hash_fields(0x52101, v.source_format, v.source_token, v.parser_name, v.parser_version,
                       v.fidelity_profile, v.recognition_semantics, v.geometry_policy);
}

}  // namespace leafmill

LEAFMILL_STD_HASH(leafmill::SourceContext)
