// Error type names as logs and error records show them.
#include "app/utils/error_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tarvo::utils::probe {
// Sits in a nested namespace so that the cases can tell a bare class name from a qualified one.
class TokenRefused : public std::runtime_error {
public:
    TokenRefused() : std::runtime_error("token abc refused") {}
};
}  // namespace tarvo::utils::probe

namespace {

using tarvo::utils::current_exception_type_name;
using tarvo::utils::error_type_name;

TEST(ErrorNames, MostDerivedClassWithoutNamespaces) {
    const tarvo::utils::probe::TokenRefused refused;
    // In libstdc++ this class lives in a further inline namespace, so removing a fixed std prefix
    // would not be enough to get the bare name.
    const std::filesystem::filesystem_error fs_error("x", std::make_error_code(std::errc::permission_denied));
    const std::runtime_error plain("/home/someone/secret path");
    struct Row {
        const std::exception* error;
        const char* name;
    };
    const Row rows[] = {{&refused, "TokenRefused"}, {&fs_error, "filesystem_error"}, {&plain, "runtime_error"}};
    for (const Row& row : rows) EXPECT_EQ(error_type_name(*row.error), row.name);
    // Through a base reference the dynamic type still counts.
    const std::exception& base = refused;
    EXPECT_EQ(error_type_name(base), "TokenRefused");
    // This helper keeps the full qualification; only error_type_name() cuts it down to the class.
    EXPECT_EQ(tarvo::utils::demangled_type_name(typeid(refused)), "tarvo::utils::probe::TokenRefused");
}

TEST(ErrorNames, CurrentExceptionNamesTheOneBeingHandled) {
    try {
        throw std::out_of_range("index 7");
    } catch (...) {
        EXPECT_EQ(current_exception_type_name(), QStringLiteral("out_of_range"));
    }
    try {
        // An int has no std::exception base to take a type from, so the fallback name is used.
        throw 42;
    } catch (...) {
        EXPECT_EQ(current_exception_type_name(), QStringLiteral("unknown_error"));
    }
    // Outside a handler there is no current exception, and the call must give the fallback instead
    // of rethrowing.
    EXPECT_EQ(current_exception_type_name(), QStringLiteral("unknown_error"));
}

TEST(ErrorNames, ExceptionMessageIsWhatOrUnknown) {
    EXPECT_EQ(tarvo::utils::exception_message(std::make_exception_ptr(std::runtime_error("disk full"))),
              QStringLiteral("disk full"));
    // A thrown int has no what() text.
    EXPECT_EQ(tarvo::utils::exception_message(std::make_exception_ptr(42)), QStringLiteral("unknown error"));
    // A null pointer must be caught before any rethrow, because std::rethrow_exception on null is
    // undefined behaviour.
    EXPECT_EQ(tarvo::utils::exception_message(nullptr), QStringLiteral("unknown error"));
}

}  // namespace
