#pragma once
// Public surface of the engine's PDF side, in this order: Code,
// PdfDocumentIRV4, MuPdfLimits, MuPdfOptions, MuPdfProcessError,
// PdfIngestionError, PdfPreflightResult, ParseOptions, ParserLimits,
// parse_pdf and preflight_pdf. Every name is the one its module defines;
// stages include their own modules, and this header only gathers them.
#include "app/leafmill/pdf/diagnostics.h"     // Code, PdfIngestionError
#include "app/leafmill/pdf/document_ir_v4.h"  // PdfDocumentIRV4
#include "app/leafmill/pdf/mupdf_limits.h"    // MuPdfLimits, MuPdfOptions, MuPdfProcessError
#include "app/leafmill/pdf/parser.h"          // parse_pdf, parse_pdf_mupdf_isolated
