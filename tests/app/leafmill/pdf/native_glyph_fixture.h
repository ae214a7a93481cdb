#pragma once
// A horizontal one-byte glyph drawn by one string operand: box 50 wide and
// 100 high from its origin (x, y), text `c`, font F1 (object 5, Helvetica at
// 100), mapped through ToUnicode; byte `byte_start` of operand 0 of show 0.
#include <cstdint>
#include <string>

#include "app/leafmill/pdf/mupdf_native.h"

namespace leafmill::testing {

inline pdf::NativeGlyph native_glyph(std::int64_t ordinal, double x, double y, char32_t c, std::int64_t invocation,
                                     std::int64_t byte_start) {
    pdf::NativeGlyph g;
    g.ordinal = ordinal;
    g.invocation = {invocation};
    g.show = 0;
    g.operand = 0;
    g.byte_start = byte_start;
    g.byte_end = byte_start + 1;
    g.encoded = "a";
    g.text = std::u32string(1, c);
    g.mapping = "to_unicode";
    g.resource_path = {0};
    g.resource_name = U"F1";
    g.font_object = 5;
    g.font_name = U"Helvetica";
    g.nominal_size = 100;
    g.matrix = {100, 0, 0, 100, x, y};
    g.bbox = {x, y, x + 50, y + 100};
    return g;
}

}  // namespace leafmill::testing
