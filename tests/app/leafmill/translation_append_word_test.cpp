// A whole translation append on real Word files: the source play imported
// through the Word road, a translation written by LibreOffice and imported
// the same way, the pairing suggested and used, the alignment applied to
// the source document, and the bilingual result checked by the authoring
// validation.
#include "app/leafmill/translation_append.h"

#include <gtest/gtest.h>

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/docx_import_session.h"
#include "tests/app/leafmill/docx/assignment_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace ta = leafmill::translation_append;
using ta::Json;

const bool backend_root_set = [] {
    leafmill::set_backend_root(std::filesystem::path(TARVO_SOURCE_DIR) / "host" / "backend");
    return true;
}();

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text as a .docx written by LibreOffice in a folder of its own, removed
// afterwards; empty when LibreOffice is missing or fails.
std::string libreoffice_docx(const std::string& text) {
    namespace fs = std::filesystem;
    if (std::system("command -v libreoffice >/dev/null 2>&1") != 0) return "";
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("leafmill_append_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    std::ofstream(dir / "play.txt") << text;
    const std::string cmd = "TMPDIR='" + dir.string() + "' libreoffice -env:UserInstallation=file://" +
                            (dir / "profile").string() + " --headless --convert-to docx --outdir '" + dir.string() +
                            "' '" + (dir / "play.txt").string() + "' >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
    std::string out = read_all(dir / "play.docx");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

// The Word road: language, the detected profile, every candidate a
// character of its own name, application.
Json imported(const std::string& bytes, const std::string& language) {
    leafmill::ImportSession session(bytes, "play.docx");
    const Json configured = session.configure_language(Json{{"sourceLanguage", language}, {"task", "monolingual"}});
    (void)session.confirm_profile(configured["detection"]["proposal"]);
    const Json prepared = session.prepare();
    const leafmill::ReviewContext context{session.session_id(), prepared["context"]["candidateRevision"].get<std::int64_t>(),
                                          prepared["context"]["reviewRevision"].get<std::int64_t>()};
    std::vector<leafmill::v11::DraftCharacter> characters;
    std::vector<leafmill::v11::DraftDisposition> dispositions;
    for (const auto& group : prepared["groups"])
        for (const auto& candidate : group["candidates"]) {
            const std::string id = candidate["candidateId"];
            const std::string label = candidate["labelKey"];
            characters.push_back({label, std::u32string(label.begin(), label.end()), {}, id});
            dispositions.push_back({id, "character", label});
        }
    (void)session.confirm(context, characters, dispositions);
    return session.apply(context)["document"];
}

TEST(TranslationAppendWord, AWordTranslationBecomesABilingualDocument) {
    const std::string french = libreoffice_docx(
        "MARIA: Bonsoir, John.\nJOHN: Bonsoir, Maria.\nMARIA: Le thé est-il prêt ?\nJOHN: Oui, et le gâteau aussi.\n"
        "MARIA: Alors asseyons-nous.\nJOHN: Après vous.\nMARIA: Merci beaucoup.\nJOHN: Je vous en prie.\n");
    if (french.empty()) GTEST_SKIP() << "LibreOffice could not write the translation";
    const assignment_fixture::BruteForceAssignment assignment;

    const Json source = imported(read_all(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/two_voices.docx"), "en");
    const Json translation = imported(french, "fr");
    ASSERT_EQ(source["blocks"].size(), 8u);
    ASSERT_EQ(translation["blocks"].size(), 8u);

    Json request{{"schemaVersion", "1"}, {"sourceLanguage", "en"}, {"language", "fr"}, {"document", source},
                 {"translation", translation}};
    const Json suggested = ta::suggest_roles(ta::parse_request(request, false));
    ASSERT_EQ(suggested["suggestions"].size(), 2u);
    std::map<std::string, std::string> name_of;
    for (const auto& c : source["characters"]) name_of[c["id"]] = c["display_name"];
    for (const auto& c : translation["characters"]) name_of[c["id"]] = c["display_name"];
    for (const auto& s : suggested["suggestions"]) {
        ASSERT_TRUE(s["characterId"].is_string()) << s.dump();
        EXPECT_EQ(name_of[s["characterId"]], name_of[s["translationCharacterId"]]);
    }

    request["roles"] = suggested["suggestions"];
    const Json result = ta::align(ta::parse_request(request, true));
    EXPECT_EQ(result["counts"], (Json{{"dialogueAssigned", 8}, {"stageAssigned", 0}, {"unplaced", 0}, {"sourceMissing", 0}}))
        << result.dump(1);

    // The host's side of the append: each assignment becomes its block's
    // translation, and the document gets its target language.
    Json bilingual = source;
    bilingual["target_language"] = "fr";
    std::map<std::string, std::string> text_of;
    for (const auto& a : result["assignments"]) text_of[a["blockId"]] = a["text"];
    for (auto& b : bilingual["blocks"])
        if (text_of.count(b["id"])) b["translation"] = Json{{"text", text_of[b["id"]]}};
    EXPECT_NO_THROW(leafmill::authoring_validation().validate_document(bilingual));
    EXPECT_EQ(bilingual["blocks"][0]["source_text"], "Good evening, John.");
    EXPECT_EQ(bilingual["blocks"][0]["translation"]["text"], "Bonsoir, John.");
    EXPECT_EQ(bilingual["blocks"][7]["translation"]["text"], "Je vous en prie.");
}

}  // namespace
