#pragma once
// Public surface of the Word reader for the import sessions: Code,
// DocumentIR, DocxIngestionError, ParseOptions, ParserLimits and parse_docx.
// Stages that need the diagnostic record, fail, the budget or locators include
// their own modules. The profile detector's names join here once it exists.
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/security.h"
