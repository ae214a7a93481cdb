#pragma once
// What the sheetgate tests share: the code a refused call throws, and a
// folder of the test's own under the temp folder.
#include "sheetgate/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace sheetgate_test {

// The code of the PdfImportReviewError `call` throws, "" when it returns.
inline std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const sheetgate::PdfImportReviewError& e) {
        return e.code();
    }
    return "";
}

// A new folder named by `prefix`, the process and the running test; the
// test removes it.
inline std::filesystem::path test_folder(const std::string& prefix) {
    const auto dir = std::filesystem::temp_directory_path() /
                     (prefix + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace sheetgate_test
