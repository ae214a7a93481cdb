#pragma once
// The entry of PDF extraction: every parse runs in an isolated worker.
#include "app/leafmill/pdf/mupdf_process.h"

namespace leafmill::pdf {

inline std::shared_ptr<const PdfDocumentIRV4> parse_pdf(const std::string& data, const std::string& basename,
                                                        const std::optional<MuPdfOptions>& options = std::nullopt) {
    return parse_pdf_mupdf_isolated(data, basename, options);
}

}  // namespace leafmill::pdf
