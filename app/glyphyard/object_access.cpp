/*
 * Gives readers of PDF objects a one-step reference lookup and a test for errors caused by
 * malformed input. A missing object becomes nullopt, while other exceptions leave the resolver for
 * the caller to sort with malformed_read.
 */
#include "app/glyphyard/object_access.h"

#include <stdexcept>
#include <variant>

#include "app/leafmill/errors.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/pdf_document.h"

namespace glyphyard::object_access {

// The resolver keeps a reference to the document, which must outlive it.
Resolver resolver_of(leafmill::pdf::Document& document) {
    return [&document](const Ref& ref) -> std::optional<Object> {
        try {
            return document.getobj(ref.objid);
        } catch (const leafmill::pdf::PdfObjectNotFound&) {
            return std::nullopt;
        }
    };
}

bool malformed_read() {
    using leafmill::pdf::Code;
    try {
        // Rethrows the exception in flight to sort it by type; with none being handled, this would
        // terminate the program.
        throw;
    } catch (const leafmill::pdf::PdfIngestionError& e) {
        return e.code() == Code::MALFORMED_PDF || e.code() == Code::UNSUPPORTED_PDF;
    } catch (const leafmill::pdf::PdfParserError&) {
        return true;
    } catch (const leafmill::pdf::FlateError&) {
        return true;
    } catch (const leafmill::KeyError&) {
        return true;
    } catch (const std::bad_variant_access&) {
        return true;
    } catch (const std::invalid_argument&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace glyphyard::object_access
