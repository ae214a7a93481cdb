/*
 * Calls the host's answer functions in process, with no socket and no running program, and checks
 * the status and error each input gets. The fixture points the backend root at the source tree
 * once, before the first test of the suite runs. One test sends a real presentation and broken
 * variants of the same request; the other checks which HTTP status belongs to an error code.
 */
#include "host/import_routes.h"

#include "host/error_envelope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

class ImportRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        importhost::use_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    }
};

TEST_F(ImportRoutes, PptAnswersCarryTheirStatus) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/ppt/fixtures/three_scenes.pptx",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    struct Case {
        const char* why;
        std::string body;
        std::string filename;
        std::string language;
        int status;
        Json error;  // null for a result
    };
    // The byte FF cannot occur in UTF-8 at all, while C3 opens a two-byte character that the
    // string then cuts off, so both an invalid and an incomplete sequence are covered.
    const std::vector<Case> cases = {
        {"a presentation", bytes.str(), "s.pptx", "en", 200, nullptr},
        {"a name that is not UTF-8", bytes.str(), "\xFF.pptx", "en", 400,
         Json{{"code", "MALFORMED_REQUEST"}, {"path", "/filename"}}},
        {"a language that is not UTF-8", bytes.str(), "s.pptx", "e\xC3", 400,
         Json{{"code", "MALFORMED_REQUEST"}, {"path", "/sourceLanguage"}}},
        {"a rejected language", bytes.str(), "s.pptx", "", 400,
         Json{{"code", "INVALID_REQUEST"}, {"message", "Choose a valid source language."}}},
        {"an empty upload", "", "s.pptx", "en", 400,
         Json{{"code", "INVALID_PACKAGE"}, {"message", "The PPTX package is malformed or unreadable."}}},
    };
    for (const auto& c : cases) {
        const importhost::Answer a = importhost::answer_ppt_import(c.body, c.filename, c.language);
        EXPECT_EQ(a.status, c.status) << c.why;
        if (c.error.is_null()) {
            EXPECT_EQ(a.body["version"], "0") << c.why;
        } else {
            // Json keeps its members in order and compares them in order, so a reordered or
            // additional member fails here too.
            EXPECT_EQ(a.body["error"], c.error) << c.why;
        }
    }
}

TEST_F(ImportRoutes, ErrorStatuses) {
    struct Case {
        const char* code;
        int status;
    };
    for (const auto& c : std::vector<Case>{{"RESOURCE_LIMIT", 413}, {"TIMEOUT", 504}, {"IMPORT_TIMEOUT", 504},
                                           {"CANCELLED", 503}, {"SESSION_UNAVAILABLE", 404}, {"INVALID_PACKAGE", 400},
                                           {"INTERNAL_IMPORT_ERROR", 500}}) {
        EXPECT_EQ(importhost::status_for(c.code), c.status) << c.code;
    }
}

}  // namespace
