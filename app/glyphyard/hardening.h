#pragma once
// Self-contained readers of embedded font programs that need no outside
// component. Every read stays inside the given bytes.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/security.h"

#include <cstdint>
#include <string>

#include <string_view>

namespace glyphyard::hardening {

// Bold and italic evidence of an sfnt program from its head and OS/2 tables,
// with the two cross-checked; the unknown evidence for anything it cannot
// vouch for (collections, variable fonts, damaged directories and tables).
leafmill::pdf::FontStyleEvidence sfnt_style(std::string_view data);

// The page's preparation counters, bound to the parse budget.
class PreparationBudget {
public:
    explicit PreparationBudget(leafmill::pdf::Budget& budget) : _budget(budget) {}
    std::int64_t scopes = 0, bindings = 0, packet_bytes = 28;
    // Checks the budget, then adds; RESOURCE_LIMIT (no details) when the new
    // value is above `maximum`, the counter keeping its old value.
    void add(const std::string& field, std::int64_t amount, std::int64_t maximum);

private:
    leafmill::pdf::Budget& _budget;
};

}  // namespace glyphyard::hardening
