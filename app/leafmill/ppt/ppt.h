#pragma once
// The PowerPoint import's entry point: ParseOptions and PptIngestionError,
// PptDocumentIR and parse_ppt. The application step is reached through
// app/leafmill/ppt/application.h.
#include "app/leafmill/ppt/document_ir.h"
#include "app/leafmill/ppt/package.h"
#include "app/leafmill/ppt/parser.h"
