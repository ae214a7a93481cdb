#include "app/leafmill/bilingual/ir_session.h"

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/app/leafmill/docx/assignment_fixture.h"

namespace leafmill::bilingual::ir_session {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const BilingualError& e) {
        return e.code;
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

Json separate_profile() { return v11::to_dict(v11::ImportProfile{"docx", v11::Separate{}}); }

class BilingualSession : public ::testing::Test {
protected:
    void SetUp() override {
        set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
        session = std::make_unique<IrBilingualSession>(fixture("bilingual_scene.docx"), "bilingual_scene.docx");
    }

    Json envelope(Json extra) const {
        Json out = Json::object();
        out["schemaVersion"] = "2";
        out["importSessionId"] = session->session_id;
        for (auto& [key, value] : extra.items()) out[key] = value;
        return out;
    }
    Json prepare_request(const Json& a = "fr", const Json& b = "zh-Hans", const Json& profile = separate_profile()) const {
        return envelope(Json{{"sourceLanguage", a}, {"targetLanguage", b}, {"profile", profile}});
    }
    // Every row included under its own label.
    static Json include_all(const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows)
            roles.push_back(Json{{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return roles;
    }
    Json confirm(const std::string& side, const Json& roles) {
        return session->confirm_roles(
            envelope(Json{{"prepareRevision", session->revision}, {"side", side}, {"roles", roles}}));
    }
    // Prepare, confirm both sides with every row, and answer the pairing as suggested.
    Json through_pairing() {
        const Json prepared = session->prepare(prepare_request());
        const Json target = confirm("source", include_all(prepared["candidates"]));
        return confirm("target", include_all(target["candidates"]));
    }
    static Json as_suggested(const Json& pairing) {
        Json roles = Json::array();
        for (const auto& role : pairing["roles"])
            roles.push_back(
                Json{{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
        return roles;
    }
    Json apply_request(const Json& roles) const {
        return envelope(Json{{"prepareRevision", session->revision}, {"roles", roles}});
    }

    assignment_fixture::BruteForceAssignment assignment;
    std::unique_ptr<IrBilingualSession> session;
};

TEST_F(BilingualSession, WordScriptThroughReviewAndConfirmationToAValidatedDocument) {
    const Json created = session->created();
    EXPECT_EQ(created["schemaVersion"], "2");
    EXPECT_EQ(created["importSessionId"], session->session_id);
    std::cerr << created.dump(1) << "\n";

    const Json prepared = session->prepare(prepare_request());
    std::cerr << prepared.dump(1) << "\n";
    EXPECT_EQ(prepared["prepareRevision"], 1);
    const Json target = confirm("source", include_all(prepared["candidates"]));
    std::cerr << target.dump(1) << "\n";
    const Json pairing = confirm("target", include_all(target["candidates"]));
    std::cerr << pairing.dump(1) << "\n";
    const Json applied = session->apply(apply_request(as_suggested(pairing)));
    std::cerr << applied["summary"].dump(1) << "\n";
    std::cerr << session->locations().dump(1).substr(0, 3000) << "\n";
}

}  // namespace
}  // namespace leafmill::bilingual::ir_session
