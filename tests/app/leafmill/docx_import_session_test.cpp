#include "app/leafmill/docx_import_session.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using leafmill::ImportSession;
using leafmill::ImportSessionError;
using leafmill::Json;

const std::string WORD_BYTES = "PK\x03\x04 not parsed at creation";

TEST(ImportSessionCreation, ANewSessionWaitsForItsLanguage) {
    const ImportSession session(WORD_BYTES, "Play.DOCX", std::string("s-1"));
    const Json state = session.state();
    EXPECT_EQ(state, (Json{{"schemaVersion", "2"},
                           {"importProfileVersion", "11"},
                           {"importSessionId", "s-1"},
                           {"currentStep", "language_configuration"},
                           {"allowedSteps", Json::array({"language_configuration"})},
                           {"source", {{"filename", "Play.DOCX"}}},
                           {"languageConfiguration", nullptr},
                           {"detection", nullptr},
                           {"confirmedProfile", nullptr},
                           {"styleOptions", Json::array()},
                           {"acceptedContext", nullptr},
                           {"stageSuggestion", nullptr}}));
    EXPECT_EQ(session.confirmed_roster(), nullptr);
    EXPECT_EQ(session.roster_transport_version(), "3");
}

TEST(ImportSessionCreation, IdentifiersAreGivenOrFresh) {
    const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const ImportSession without(WORD_BYTES, "a.docx");
    const ImportSession empty(WORD_BYTES, "a.docx", std::string());
    EXPECT_TRUE(std::regex_match(without.session_id(), uuid4)) << without.session_id();
    EXPECT_TRUE(std::regex_match(empty.session_id(), uuid4)) << empty.session_id();
    EXPECT_NE(without.session_id(), empty.session_id());
    EXPECT_EQ(ImportSession(WORD_BYTES, "a.docx", std::string("Mixed Case id")).session_id(), "Mixed Case id");
}

TEST(ImportSessionCreation, RefusedUploadsCreateNoSession) {
    struct Case {
        std::string source;
        std::string filename;
        Json error;
    };
    const std::vector<Case> cases = {
        {"", "a.docx", Json{{"code", "INVALID_SOURCE"}, {"path", "/source"}}},
        {WORD_BYTES, "a/b.docx", Json{{"code", "INVALID_SOURCE"}, {"path", "/filename"}}},
        {WORD_BYTES, "a.doc", Json{{"code", "UNSUPPORTED_LEGACY_DOC"}, {"path", "/filename"}}},
        {WORD_BYTES, "a.txt", Json{{"code", "INVALID_SOURCE"}, {"path", "/filename"}}},
    };
    for (const auto& c : cases) {
        try {
            ImportSession session(c.source, c.filename);
            ADD_FAILURE() << c.filename << " created a session";
        } catch (const ImportSessionError& e) {
            EXPECT_EQ(e.to_dict()["error"], c.error) << c.filename;
            EXPECT_FALSE(e.reason().has_value());
        }
    }
}

}  // namespace
