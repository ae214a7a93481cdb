/*
 * Follows an upload from its headers to a filed entry, then checks how failures become answer
 * bodies. Admission judges the content type and name and reserves a place, acceptance writes the
 * body to a file and files it, and release gives the reservation back. The fixture counts
 * reservations and files between these calls, so a refusal that leaves something behind shows up.
 * The error table builds exceptions with nested causes and compares the JSON body and the number
 * of incidents logged.
 */
#include "sheetgate/errors.h"
#include "sheetgate/upload_route.h"

#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/v11/review.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace {

using namespace sheetgate;

// An expected code also proves that the call threw, since a normal return gives "".
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const PdfImportReviewError& e) {
        return e.code();
    }
    return "";
}

std::string pdf_fixture() {
    // A file that cannot be opened yields an empty string here; the caller asserts that it is not
    // empty before using it.
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/fuzz/seeds/pdf_adapter/libreoffice_scene.pdf",
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Upload : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("sheetgate-upload-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::size_t files() const {
        // The `{}` becomes a default directory_iterator, which is the end iterator. Subfolders
        // would count as one and are not entered.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }
    std::filesystem::path dir;
    std::shared_ptr<SheetgateSessions> table = SheetgateSessions::make();
};

TEST(UploadName, DecodedAndJudged) {
    // No `header` means that none was sent; no `name` means that the upload is refused.
    struct Case {
        std::optional<std::string> header;
        std::optional<std::string> name;
    };
    // Names are judged after percent-decoding, so an encoded slash, backslash or control character
    // is refused. A percent sign without two hex digits stays, a plus is not a space, and invalid
    // UTF-8 becomes U+FFFD. Length counts code points: 251 + 4 = 255 passes, while 251 + 1 + 4 =
    // 256 does not, although %C3%A8 is one letter. A missing header gets the default name, but an
    // empty one is refused.
    const std::vector<Case> cases = {
        {std::nullopt, "document.pdf"},
        {"Sc%C3%A8ne+1.PDF", "Sc\xC3\xA8ne+1.PDF"},
        {"100%.pdf", "100%.pdf"},
        {"%FF.pdf", "\xEF\xBF\xBD.pdf"},
        {std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {std::string(252, 'a') + ".pdf", std::nullopt},
        {std::string(251, 'a') + "%C3%A8.pdf", std::nullopt},  // 256 code points
        {"", std::nullopt},
        {"a%2Fb.pdf", std::nullopt},
        {"a%5Cb.pdf", std::nullopt},
        {"a%0D.pdf", std::nullopt},
        {"a%00.pdf", std::nullopt},
        {"a.pdf.exe", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(upload_filename(c.header), c.name) << c.header.value_or("(none)");
}

TEST_F(Upload, ReservesBeforeTheBodyAndFilesAnOwnerOnlyFile) {
    // The media type is matched by case, and a parameter must follow it without a space before the
    // semicolon: "application/pdf; charset=x" passes further down.
    EXPECT_EQ(code_of([&] { admit_upload(*table, "application/PDF", std::nullopt); }), "INVALID_SOURCE");
    EXPECT_EQ(code_of([&] { admit_upload(*table, "application/pdf ;x", std::nullopt); }), "INVALID_SOURCE");
    EXPECT_EQ(code_of([&] { admit_upload(*table, "application/pdf", std::string("a.txt")); }), "INVALID_SOURCE");
    EXPECT_EQ(table->uploads, 0u) << "a refusal reserves nothing";

    const std::string pdf = pdf_fixture();
    ASSERT_FALSE(pdf.empty());
    EXPECT_EQ(admit_upload(*table, "application/pdf; charset=x", std::nullopt), "document.pdf");
    const Json answer = accept_upload(*table, "document.pdf", pdf, dir);
    // The reservation covers only the time until the entry is filed; from then on the entry itself
    // takes the place.
    release_upload(*table);
    EXPECT_EQ(answer["requiresConfirmation"], false);
    // `true` is passed so that the lookup also finds an upload that has not been started.
    const auto entry = table->get(answer["uploadId"], true);
    EXPECT_EQ(entry->path.parent_path(), dir);
    // rfind from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(entry->path.filename().string().rfind("qiv-pdf-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(entry->path.c_str(), &st), 0);
    // The mask drops the file type bits. What remains is read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The signature must lie within the first 1024 bytes; a refusal leaves no file.
    EXPECT_EQ(code_of([&] { accept_upload(*table, "a.pdf", std::string(1020, ' ') + "%PDF-1.7", dir); }),
              "INVALID_SOURCE");
    EXPECT_EQ(code_of([&] { accept_upload(*table, "a.pdf", "", dir); }), "INVALID_SOURCE");
    // 1019 + 5 = 1024, so the signature just fits and the refusal has to come from the broken
    // content after it.
    EXPECT_EQ(code_of([&] { accept_upload(*table, "a.pdf", std::string(1019, ' ') + "%PDF-1.7 broken", dir); }),
              "INVALID_SOURCE");
    EXPECT_EQ(files(), 1u);

    // Entries and reservations together fill the table.
    for (int i = 0; i < 3; ++i) admit_upload(*table, "application/pdf", std::nullopt);
    // One entry and three reservations make four, which is the room of the default policy, so the
    // next is refused until one is released.
    EXPECT_EQ(code_of([&] { admit_upload(*table, "application/pdf", std::nullopt); }), "IMPORT_BUSY");
    release_upload(*table);
    admit_upload(*table, "application/pdf", std::nullopt);
    table->remove(entry->sid);
    EXPECT_EQ(files(), 0u);
}

// With a limit of zero the very first admission is already over it, and the refusal must not leave
// a reservation counted.
TEST(UploadRoom, ATableOfNoRoomRefusesEveryUpload) {
    SheetgatePolicy policy;
    policy.max_sessions = 0;
    const auto table = SheetgateSessions::make(policy);
    EXPECT_EQ(code_of([&] { admit_upload(*table, "application/pdf", std::nullopt); }), "IMPORT_BUSY");
    EXPECT_EQ(table->uploads, 0u);
}

TEST(ErrorMapping, CodesBodiesAndIncidents) {
    int incidents = 0;
    // The id returned here has to reappear as incidentId in the answer body, and the counter shows
    // whether a failure was logged.
    const LogIncident log = [&](const std::exception_ptr&, std::string_view code, std::string_view message) {
        ++incidents;
        EXPECT_EQ(code, "INTERNAL_IMPORT_ERROR");
        EXPECT_EQ(message, "PDF operation failed");
        return std::string("incident-1");
    };
    // `outer` thrown with `inner` as its explicit cause.
    const auto nested = [](auto outer, auto inner) {
        try {
            // An `inner` that is already an exception_ptr is rethrown, not thrown as a pointer
            // value. This lets calls be nested to build chains of several causes.
            if constexpr (std::is_same_v<decltype(inner), std::exception_ptr>) {
                std::rethrow_exception(inner);
            } else {
                throw inner;
            }
        } catch (...) {
            try {
                // Attaches the exception being handled as the cause, so it has to run inside the
                // outer catch block.
                std::throw_with_nested(outer);
            } catch (...) {
                return std::current_exception();
            }
        }
        // Not reached, because the try block always throws and the catch block returns.
        return std::exception_ptr();
    };
    using leafmill::pdf::MuPdfProcessError;
    struct Case {
        // Printed when a check fails, to tell the rows apart.
        const char* why;
        std::exception_ptr failure;
        Json body;
        int incidents;
    };
    // A known worker failure deeper in the chain wins over the outer error: INVALID_SOURCE caused
    // by TIMEOUT answers IMPORT_TIMEOUT. The outer path goes too, so "/x" is absent from the
    // RESOURCE_LIMIT body. Path and issues appear where the error carries them. WORKER_FAILED has
    // no public code of its own and is logged as an incident, just like a foreign exception.
    const std::vector<Case> cases = {
        {"own code", std::make_exception_ptr(PdfImportReviewError("RESOURCE_LIMIT")),
         Json{{"error", {{"code", "RESOURCE_LIMIT"}}}}, 0},
        {"review error", std::make_exception_ptr(leafmill::v11::ReviewError("MALFORMED_REQUEST", "/schemaVersion")),
         Json{{"schemaVersion", "3"}, {"error", {{"code", "MALFORMED_REQUEST"}, {"path", "/schemaVersion"}}}}, 0},
        {"worker time-out under an import error",
         nested(PdfImportReviewError("INVALID_SOURCE"), MuPdfProcessError("TIMEOUT")),
         Json{{"error", {{"code", "IMPORT_TIMEOUT"}}}}, 0},
        {"engine missing two links down",
         nested(std::runtime_error("a"), nested(std::runtime_error("b"), MuPdfProcessError("DEPENDENCY_UNAVAILABLE"))),
         Json{{"error", {{"code", "PDF_ENGINE_UNAVAILABLE"}}}}, 0},
        {"a session error keeps its path", std::make_exception_ptr(PdfImportReviewError("STALE_SESSION", "/revision")),
         Json{{"error", {{"code", "STALE_SESSION"}, {"path", "/revision"}}}}, 0},
        {"a refused profile keeps its issues",
         std::make_exception_ptr(PdfImportReviewError("INVALID_PROFILE", std::nullopt, {{"/speaker", "shape"}})),
         Json{{"error", {{"code", "INVALID_PROFILE"}, {"issues", {{{"path", "/speaker"}, {"reason", "shape"}}}}}}}, 0},
        {"the cause a session error keeps",
         std::make_exception_ptr(PdfImportReviewError("EXTRACTION_FAILED", "/x", {},
                                                      std::make_exception_ptr(MuPdfProcessError("RESOURCE_LIMIT")))),
         Json{{"error", {{"code", "RESOURCE_LIMIT"}}}}, 0},
        {"worker failure", std::make_exception_ptr(MuPdfProcessError("WORKER_FAILED")),
         Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", "incident-1"}}}}, 1},
        {"anything else", std::make_exception_ptr(std::logic_error("x")),
         Json{{"error", {{"code", "INTERNAL_IMPORT_ERROR"}, {"incidentId", "incident-1"}}}}, 1},
    };
    for (const auto& c : cases) {
        // The log callback shares one counter between the rows, so it starts again for each.
        incidents = 0;
        const auto answer = map_error(c.failure, log);
        // Compares the whole body, so an extra key fails as well as a missing one.
        EXPECT_EQ(answer.body, c.body) << c.why;
        EXPECT_EQ(incidents, c.incidents) << c.why;
    }
}

}  // namespace
