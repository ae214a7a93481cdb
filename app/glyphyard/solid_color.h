#pragma once
// Whether a colour space is plain enough to treat as a solid device colour.
#include <cstdint>
#include <functional>

#include "app/leafmill/pdf/pdf_document.h"

namespace glyphyard::solid_color {

// The colour components of `raw` when it is DeviceGray, DeviceRGB,
// DeviceCMYK or an ICCBased space with a well-formed profile header and tag
// table of that many components; else 0. Malformed input gives 0;
// cancellation, time-out and resource limits pass through.
std::int64_t components(leafmill::pdf::Document& doc, const leafmill::pdf::Object& raw,
                        const std::function<void()>& check);

}  // namespace glyphyard::solid_color
