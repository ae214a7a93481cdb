/*
 * Runs a report builder and turns its outcome into a small JSON record, so that a standard
 * exception ends here instead of reaching the caller. The exception is mapped to a fixed name by
 * testing its dynamic type against a list, and that name goes into both the record and the
 * warning.
 */
#include "app/leafmill/pdf/diagnostic_capture.h"

#include "app/leafmill/errors.h"
#include "app/leafmill/log.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/v11/roster.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace leafmill::pdf::diagnostic_capture {

namespace {

// The pointer form of dynamic_cast yields null on a mismatch instead of throwing. It also matches
// derived classes, so the first hit in the list below decides the name.
template <class T>
bool is(const std::exception& error) {
    return dynamic_cast<const T*>(&error) != nullptr;
}

}  // namespace

std::string error_type(const std::exception& error) {
    // Most derived first: a system error also is a standard one.
    if (is<PdfIngestionError>(error)) return "PdfIngestionError";
    if (is<geometric_rows::GeometryBudgetExceeded>(error)) return "GeometryBudgetExceeded";
    if (is<ImportError>(error)) return "ImportError";
    if (is<v11::RosterError>(error)) return "RosterError";
    if (is<KeyError>(error)) return "KeyError";
    if (is<Json::type_error>(error)) return "JsonTypeError";
    if (is<Json::out_of_range>(error)) return "JsonOutOfRange";
    if (is<Json::parse_error>(error)) return "JsonParseError";
    // Catches the library's remaining errors, such as invalid_iterator. These classes derive from
    // std::exception directly, so Json::out_of_range would not match the std::out_of_range test
    // below.
    if (is<Json::exception>(error)) return "JsonError";
    if (is<std::out_of_range>(error)) return "OutOfRange";
    if (is<std::invalid_argument>(error)) return "InvalidArgument";
    if (is<std::domain_error>(error)) return "DomainError";
    if (is<std::length_error>(error)) return "LengthError";
    if (is<std::logic_error>(error)) return "LogicError";
    if (is<std::range_error>(error)) return "RangeError";
    if (is<std::overflow_error>(error)) return "OverflowError";
    if (is<std::underflow_error>(error)) return "UnderflowError";
    // Must precede runtime_error, its base class. A std::filesystem::filesystem_error, for
    // example, is reported as SystemError.
    if (is<std::system_error>(error)) return "SystemError";
    if (is<std::runtime_error>(error)) return "RuntimeError";
    if (is<std::bad_alloc>(error)) return "BadAlloc";
    return "Exception";
}

Json capture_diagnostic(const std::function<Json()>& build) {
    // Cancellation is no std::exception, so it is not caught here.
    try {
        // Built before the record is started, so a failure leaves no half-filled "recorded"
        // object.
        Json report = build();
        Json out = Json::object();
        out["status"] = "recorded";
        out["report"] = std::move(report);
        return out;
    } catch (const std::exception& error) {
        const std::string name = error_type(error);
        // The type name only: the message may quote document text.
        log::warning(logger, "PDF diagnostic capture failed: " + name);
        Json out = Json::object();
        out["status"] = "diagnostic_error";
        out["error_type"] = name;
        return out;
    }
}

}  // namespace leafmill::pdf::diagnostic_capture
