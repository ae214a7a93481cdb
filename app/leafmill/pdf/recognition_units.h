#pragma once
// One visual text line of a PDF handed to recognition. Only the members that
// the engine reads so far are declared; the line's geometry joins them when
// its builders land.
#include <cstdint>

namespace leafmill::pdf {

struct PdfRecognitionUnit {
    std::int64_t index;  // also the number by which role observations name units
    friend bool operator==(const PdfRecognitionUnit&, const PdfRecognitionUnit&) = default;
};

}  // namespace leafmill::pdf
