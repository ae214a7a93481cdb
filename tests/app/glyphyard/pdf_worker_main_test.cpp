// The worker program as the parent starts it: a directory argument, the
// start signal on standard input, the exit status and the directory's files.
#include "app/leafmill/pdf/mupdf_worker.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/mupdf_ipc.h"
#include "tests/app/glyphyard/pdf_worker_fixture.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
using testing::put;
using testing::slurp;
namespace fs = std::filesystem;

// Gives each test a fresh directory holding a one-page PDF and a request that succeeds as it
// stands. A test then overwrites or removes files before calling run(), and judges the worker by
// its exit status and by the files it left. The directory is deleted with the fixture.
class WorkerMain : public ::testing::Test {
protected:
    void SetUp() override {
        put(dir.path / WORKER_INPUT, testing::tiny_pdf());
        // The page count read back follows the basename and not the input: CompleteRun finds two
        // pages although tiny_pdf() holds one.
        request("{\"basename\": \"pages-2.pdf\", \"limits\": {}}");
    }
    void request(const std::string& text) { put(dir.path / WORKER_REQUEST, text); }
    // An empty signal writes nothing before the pipe is closed, so the worker meets end of input
    // instead of a start byte.
    int run(const std::string& signal = "1") { return testing::run_worker_program(SCRIPTED_PDF_WORKER, dir.path, signal); }
    std::string error() { return slurp(dir.path / WORKER_ERROR); }
    std::string error_of(const std::string& code, const char* limit = nullptr) {
        std::string l = limit ? limit : "";
        return worker_error_json(code, limit ? &l : nullptr);
    }
    testing::ScratchDir dir;
};

TEST_F(WorkerMain, CompleteRun) {
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(fs::exists(dir.path / WORKER_ERROR));
    MuPdfBudget budget(MuPdfOptions{});
    EXPECT_EQ(read_result(dir.path / WORKER_RESULT, budget)->pages.size(), 2u);
    EXPECT_TRUE(fs::exists(dir.path / WORKER_CERTIFICATES));
}

TEST_F(WorkerMain, StartSignal) {
    // A wrong byte and a closed pipe must both stop the worker before it looks at the request. The
    // unparsable request proves this, since reading it would leave a WORKER_FAILED error file.
    for (const std::string& signal : {std::string("0"), std::string()}) {
        put(dir.path / WORKER_REQUEST, "not read");
        EXPECT_EQ(run(signal), 1) << signal;
        EXPECT_FALSE(fs::exists(dir.path / WORKER_ERROR));
        EXPECT_FALSE(fs::exists(dir.path / WORKER_RESULT));
    }
    // The loop replaced the request with junk, so a usable one has to be written again.
    request("{\"basename\": \"pages-1.pdf\", \"limits\": {}}");
    EXPECT_EQ(run("1xyz"), 0);  // only the first byte is read
}

TEST_F(WorkerMain, RequestDefects) {
    struct Case {
        const char* name;
        std::string request;
        std::string expected;
    };
    // Malformed requests give WORKER_FAILED, except that a structureAcceptance which is not a
    // boolean gives WORKER_PROTOCOL. An exceeded limit is named in the error: three pages against
    // max_pages 2 reports RESOURCE_LIMIT with max_pages.
    std::vector<Case> cases = {
        {"not JSON", "{", error_of("WORKER_FAILED")},
        {"not an object", "[]", error_of("WORKER_FAILED")},
        {"no limits", "{\"basename\": \"pages-1.pdf\"}", error_of("WORKER_FAILED")},
        {"limits not an object", "{\"basename\": \"pages-1.pdf\", \"limits\": []}", error_of("WORKER_FAILED")},
        {"pages 0", "{\"basename\": \"pages-1.pdf\", \"limits\": {\"max_pages\": 0}}", error_of("WORKER_FAILED")},
        {"extra limit", "{\"basename\": \"pages-1.pdf\", \"limits\": {\"max_object_visits\": 5}}",
         error_of("WORKER_FAILED")},
        {"acceptance as 1", "{\"basename\": \"pages-1.pdf\", \"limits\": {}, \"structureAcceptance\": 1}",
         error_of("WORKER_PROTOCOL")},
        {"acceptance as text", "{\"basename\": \"pages-1.pdf\", \"limits\": {}, \"structureAcceptance\": \"true\"}",
         error_of("WORKER_PROTOCOL")},
        {"no basename", "{\"limits\": {}}", error_of("WORKER_FAILED")},
        {"pages over", "{\"basename\": \"pages-3.pdf\", \"limits\": {\"max_pages\": 2}}",
         error_of("RESOURCE_LIMIT", "max_pages")},
        {"native", "{\"basename\": \"native.pdf\", \"limits\": {}}", error_of("DEPENDENCY_UNAVAILABLE")},
    };
#if !defined(__SANITIZE_ADDRESS__)
    // An address-sanitized worker keeps no address-space cap of its own (the
    // parent's resident-size watch ends it), so run alone it would take all
    // the memory of the machine.
    cases.push_back({"memory", "{\"basename\": \"hog.pdf\", \"limits\": {\"max_worker_memory_bytes\": 268435456}}",
                     error_of("RESOURCE_LIMIT", "max_worker_memory_bytes")});
#endif
    for (const auto& c : cases) {
        // The worker refuses to run over an existing result file, so leftovers of the previous
        // case would hide the error this case expects.
        fs::remove(dir.path / WORKER_RESULT);
        fs::remove(dir.path / WORKER_CERTIFICATES);
        fs::remove(dir.path / WORKER_ERROR);
        request(c.request);
        EXPECT_EQ(run(), 1) << c.name;
        EXPECT_EQ(error(), c.expected) << c.name;
    }
    // A request without a basename fails after the result stream was begun.
    fs::remove(dir.path / WORKER_RESULT);
    request("{\"limits\": {}}");
    run();
    EXPECT_EQ(slurp(dir.path / WORKER_RESULT), RESULT_MAGIC);
}

TEST_F(WorkerMain, FilesThatCannotBeUsed) {
    // An existing result is neither overwritten nor removed; the run fails and the old bytes stay.
    put(dir.path / WORKER_RESULT, "keep");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(error(), error_of("DEPENDENCY_UNAVAILABLE"));
    EXPECT_EQ(slurp(dir.path / WORKER_RESULT), "keep");
    fs::remove(dir.path / WORKER_RESULT);
    // With the input gone the result file has already been started, so it holds just the magic.
    fs::remove(dir.path / WORKER_INPUT);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(error(), error_of("DEPENDENCY_UNAVAILABLE"));
    EXPECT_EQ(slurp(dir.path / WORKER_RESULT), RESULT_MAGIC);
    // The error file of the earlier runs is still there, so the change to WORKER_FAILED also shows
    // that a new error replaces an old one.
    fs::remove(dir.path / WORKER_REQUEST);
    fs::remove(dir.path / WORKER_RESULT);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(error(), error_of("WORKER_FAILED"));
}

TEST(WorkerErrorObject, Form) {
    EXPECT_EQ(worker_error_json("NATIVE_ERROR", nullptr), "{\"code\": \"NATIVE_ERROR\", \"limit\": null}");
    EXPECT_EQ(worker_error_json("NATIVE_ERROR", nullptr).size(), 39u);
    const std::string limit = "max_worker_memory_bytes";
    // Against the 39 characters above, the code is 2 longer and the quoted limit takes 25
    // characters where null took 4: 39 + 2 + 21 = 62.
    EXPECT_EQ(worker_error_json("RESOURCE_LIMIT", &limit).size(), 62u);
}

TEST_F(WorkerMain, NativeTextsAreMappedExactly) {
    // The scripted engine raises "NATIVE_ABI_VERSION", which is a dependency fault.
    request("{\"basename\": \"native.pdf\", \"limits\": {}}");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(error(), error_of("DEPENDENCY_UNAVAILABLE"));
}

}  // namespace
}  // namespace glyphyard
