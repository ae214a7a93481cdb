/*
 * Turns exceptions and type information into text by rethrowing the exception and reading its
 * dynamic type or message. Whatever is not a std::exception ends in a fixed fallback text.
 */
#include "app/utils/error_names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace tarvo::utils {

QString exception_message(const std::exception_ptr& error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is returned instead.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string error_type_name(const std::exception& error) {
    std::string name = demangled_type_name(typeid(error));
    const auto cut = name.rfind("::");
    return cut == std::string::npos ? name : name.substr(cut + 2);
}

QString current_exception_type_name() {
    // A bare throw with no exception in flight would call std::terminate, so this check must come
    // first.
    if (!std::current_exception()) return QStringLiteral("unknown_error");
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromStdString(error_type_name(error));
    } catch (...) {
        return QStringLiteral("unknown_error");
    }
}

}  // namespace tarvo::utils
