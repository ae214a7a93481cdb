#pragma once
// Public surface of the Word reader for the import sessions: Code,
// DocumentIR, DocxIngestionError, ParseOptions, ParserLimits and parse_docx,
// and of the profile detector: DetectorOptions, DocxProfileDetectionResult,
// DocxProfileDetectorError, the result records and detect_docx_profile.
// Stages that need the diagnostic record, fail, the budget or locators include
// their own modules; the sessions detect through the structure-search bridge.
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/security.h"
#include "app/leafmill/docx/profile_detector.h"
