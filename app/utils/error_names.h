#pragma once
// Names of error types for logs and error records: the class name, never the
// message (which may quote a path or a secret). The message itself only for
// the lines that are meant to show it.
#include <QString>
#include <exception>
#include <string>
#include <typeinfo>

namespace tarvo::utils {

// The demangled, fully qualified name of a type ("std::filesystem::__cxx11::filesystem_error").
std::string demangled_type_name(const std::type_info& type);

// Most-derived class name of the error without namespaces ("filesystem_error").
std::string error_type_name(const std::exception& error);

// The same for the exception being handled; "unknown_error" when it is not a
// std::exception or none is being handled.
QString current_exception_type_name();

// The message of an error, for log and status lines that show it: what()
// of a std::exception, else (or for no error) "unknown error".
QString exception_message(const std::exception_ptr& error);

}  // namespace tarvo::utils
