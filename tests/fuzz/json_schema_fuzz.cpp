// The schema validator on hostile schemas and documents: the input is the
// schema's JSON text, NUL, the instance's JSON text. A schema the validator
// cannot use ends in SchemaError; anything else is a finding.
#include "app/leafmill/json_schema.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using leafmill::Json;
    const auto parts = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 2);
    // The documents' own JSON reader is not under test here.
    Json schema = Json::parse(parts[0], nullptr, false);
    if (schema.is_discarded()) return 0;
    Json instance = parts.size() > 1 ? Json::parse(parts[1], nullptr, false) : Json(nullptr);
    if (instance.is_discarded()) return 0;
    try {
        const leafmill::SchemaValidator validator(schema, true);
        const auto issues = validator.errors(instance);
        // One verdict, whichever way it is asked.
        if (validator.is_valid(instance) != issues.empty()) __builtin_trap();
        (void)leafmill::json_equal(schema, instance);
    } catch (const leafmill::SchemaError&) {
    }
    return 0;
}
