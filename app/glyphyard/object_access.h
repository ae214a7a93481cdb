#pragma once
// How the structure audit, the marked-content reading and the colour-space
// count read parsed PDF objects: one resolution step of an indirect
// reference at a time, and one rule for which read errors count as a
// malformed document rather than a failure of the parse.
#include <functional>
#include <optional>

#include "app/leafmill/pdf/pdf_objects.h"

namespace leafmill::pdf {
class Document;
}

namespace glyphyard::object_access {

using leafmill::pdf::Object;
using leafmill::pdf::Ref;

// Resolves a reference one level; nullopt when the object does not exist.
// May throw the parser's errors or a PdfIngestionError.
using Resolver = std::function<std::optional<Object>(const Ref&)>;

// One level through the document's cross-reference data.
Resolver resolver_of(leafmill::pdf::Document& document);

// Called inside a catch block: true when the exception being handled comes
// from reading a malformed object (the parser's errors, Flate data, a
// missing key, a wrong type, an invalid value, nesting too deep, or a
// PdfIngestionError coded MALFORMED_PDF or UNSUPPORTED_PDF). Cancellation,
// deadlines and exhausted limits are not.
bool malformed_read();

}  // namespace glyphyard::object_access
