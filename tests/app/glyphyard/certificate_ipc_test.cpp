/*
 * Checks the file that carries certificates from an extraction to its reader, and the registry
 * that holds what was read. An extraction by a scripted engine writes the file, `read` verifies it
 * against a document and retains a collector for it, and `take` hands that collector out once.
 * Sound frames are then altered one at a time to show which streams are refused and with which
 * code. Further tests cover writing a collector back to a file and the wire form of single
 * records. The registered engine and the retained collectors outlive a single call, so the
 * fixtures restore the former and the tests empty the latter.
 */
#include "app/glyphyard/certificate_ipc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/leafmill/pdf/mupdf_ipc.h"
#include "support/fuzz_seeds.h"
#include "tests/app/glyphyard/pdf_worker_fixture.h"
#include "tests/app/glyphyard/scripted_engine.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
using leafmill::pdf::testing::worker_document;
namespace fs = std::filesystem;

// Turns a failure into a string that a table can hold: empty for success, the code alone, or code
// and limit as in "RESOURCE_LIMIT:max_wire_page_bytes". Exceptions of another type pass through
// and fail the test.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const MuPdfProcessError& e) {
        return e.code() + (e.limit() ? ":" + *e.limit() : "");
    }
    return "";
}

// Fixture for reading: it can fetch the frames of a real bridge file, write any frames back under
// the same path, and report how reading them ends.
class CertificateFile : public ::testing::Test {
protected:
    void SetUp() override {
        install_pdf_services();
        // Registering returns the engine that was there before. It is kept so that `TearDown` can
        // put it back for tests that run later in the process.
        saved = register_pdf_extraction_engine(testing::scripted_engine());
        path = dir.path / "certificates.bin";
    }
    void TearDown() override { register_pdf_extraction_engine(saved); }

    // The frames the bridge writes for a document of `pages` pages.
    std::vector<std::pair<std::uint8_t, RecordPtr>> bridge_frames(std::int64_t pages, bool acceptance = false) {
        // The old file goes first, so the frames read below can only come from this extraction.
        fs::remove(path);
        // The number of pages travels in the file name, from which the scripted engine takes it.
        // The content is a bare header.
        extract("%PDF-1.4\n", "pages-" + std::to_string(pages) + ".pdf", MuPdfOptions{}, [](const auto&) {}, path,
                nullptr, acceptance);
        MuPdfBudget budget(MuPdfOptions{});
        Frames frames(budget);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        // The frames start after the ten bytes of the magic, and the frame reader has to stand at
        // the start of a frame.
        std::fseek(f, 10, SEEK_SET);
        std::vector<std::pair<std::uint8_t, RecordPtr>> out;
        while (auto frame = frames.read(f))
            out.emplace_back(frame->kind, std::get<RecordPtr>(decode_record(frame->data).value));
        std::fclose(f);
        return out;
    }
    // Kind and record are written as given, without checking that they fit together, so the tests
    // can produce streams that the reader must refuse.
    void write(const std::vector<std::pair<std::uint8_t, RecordPtr>>& frames, std::string_view magic = MAGIC) {
        // The file is created exclusively, which fails on an existing path, so the one from the
        // previous case has to go.
        fs::remove(path);
        MuPdfBudget budget(MuPdfOptions{});
        Frames writer(budget);
        std::FILE* f = create_exclusive(path);
        std::fwrite(magic.data(), 1, magic.size(), f);
        for (const auto& [kind, record] : frames) writer.write(f, kind, encode_record(GraphValue(record)));
        std::fclose(f);
    }
    std::string read_outcome(const std::shared_ptr<const PdfDocumentIRV4>& doc, bool acceptance = false) {
        MuPdfBudget budget(MuPdfOptions{});
        std::string r = outcome([&] { read(path, doc, budget, acceptance); });
        // The collector of a successful read is dropped here. The document can then serve the next
        // case, and nothing is left in the registry.
        take(doc);
        return r;
    }

    std::shared_ptr<const PdfExtractionEngine> saved;
    testing::ScratchDir dir;
    fs::path path;
};

// The cast is unchecked, so the record must be that of a page frame.
std::shared_ptr<const CertificatePage> page_of(const RecordPtr& r) {
    return std::static_pointer_cast<const CertificatePage>(r);
}

TEST_F(CertificateFile, BridgeFileReadsBackAndIsRetained) {
    auto frames = bridge_frames(2, true);
    auto doc = worker_document(2);
    bool stop = false;
    MuPdfOptions options;
    // The callback reads the flag by reference, so the budget can be cancelled after the read is
    // over.
    options.is_cancelled = [&stop] { return stop; };
    MuPdfBudget budget(options);
    read(path, doc, budget, true);
    auto evidence = take(doc);
    ASSERT_TRUE(evidence);
    // The retained collector no longer answers to the parse's budget.
    stop = true;
    EXPECT_THROW(budget.check(), MuPdfProcessError);
    EXPECT_NO_THROW(evidence->check());
    EXPECT_NO_THROW(evidence->bind_fragments(doc));
    // The collector holds one digest per page, in page order, computed from the page record of the
    // document itself.
    EXPECT_EQ(evidence->source_pages,
              (std::vector<std::string>{glyphyard::evidence::canonical_digest(GraphValue(doc->pages[0])),
                                        glyphyard::evidence::canonical_digest(GraphValue(doc->pages[1]))}));
    EXPECT_EQ(evidence->pages[1].evidence_sha256, "evidence-1");
    EXPECT_EQ(evidence->proofs.size(), 6u);
    EXPECT_EQ(evidence->fragments.size(), 6u);
    EXPECT_EQ(evidence->links.size(), 2u);
    ASSERT_TRUE(evidence->structure);
    ASSERT_TRUE(evidence->acceptance);
    EXPECT_EQ(evidence->acceptance->size(), 2u);
    // The first `take` removed the entry, so a second one gets nothing.
    EXPECT_FALSE(take(doc));
}

// One sound stream is taken apart and put together again with a single thing wrong in each case,
// so that a refusal can be traced to that defect. The sound variants in the table show that the
// parts themselves are accepted.
TEST_F(CertificateFile, Defects) {
    auto frames = bridge_frames(2, true);  // two pages, structure, two acceptance records
    auto doc = worker_document(2);
    auto pages = std::vector(frames.begin(), frames.begin() + 2);
    auto structure = frames[2];
    auto accept = std::vector(frames.begin() + 3, frames.end());
    auto cert0 = page_of(frames[0].second);
    // Records are shared as const, so the first page is copied, changed and wrapped anew. The
    // second page and the structure stay as they were.
    auto changed = [&](const std::function<void(CertificatePage&)>& change) {
        CertificatePage c = *cert0;
        change(c);
        std::vector<std::pair<std::uint8_t, RecordPtr>> out = {{1, std::make_shared<const CertificatePage>(c)},
                                                               frames[1]};
        out.push_back(structure);
        return out;
    };
    // Goes one level deeper than `changed`: the first fragment is copied and altered, then put in
    // place of the old one in the copied page.
    auto fragment = [&](const std::function<void(Fragment&)>& change) {
        return changed([&](CertificatePage& c) {
            Fragment f = *c.fragments[0];
            change(f);
            c.fragments[0] = std::make_shared<const Fragment>(f);
        });
    };
    auto link = [&](const std::function<void(Link&)>& change) {
        return changed([&](CertificatePage& c) {
            Link l = *c.links[0];
            change(l);
            c.links[0] = std::make_shared<const Link>(l);
        });
    };
    // Without the structure document, whose own page digests would catch a
    // changed fingerprint first.
    auto unstructured = [](std::vector<std::pair<std::uint8_t, RecordPtr>> f) {
        f.pop_back();
        return f;
    };
    // The first list is taken by value, so joining leaves the shared `pages` and `frames` intact
    // for the other cases.
    auto plus = [](std::vector<std::pair<std::uint8_t, RecordPtr>> a,
                   const std::vector<std::pair<std::uint8_t, RecordPtr>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto& sound = static_cast<const StructureDocument&>(*structure.second);
    // An "invalid" document may list issues and is accepted as long as no acceptance goes with it.
    // The next one lists the same issue but claims to be "available", which is a contradiction and
    // is refused.
    auto unavailable = std::make_shared<const StructureDocument>("invalid", Strings{"role_map"}, sound.nodes,
                                                                 sound.references, sound.pages, sound.tolerated);
    auto unsound = std::make_shared<const StructureDocument>("available", Strings{"role_map"}, sound.nodes,
                                                             sound.references, sound.pages, sound.tolerated);
    // An empty `expected` means the stream must be read without failure. `acceptance` is what the
    // reader is told to expect, which may differ from what the file holds.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, RecordPtr>> frames;
        bool acceptance;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"whole file with acceptance", frames, true, ""},
        {"pages and structure", plus(pages, {structure}), false, ""},
        {"pages only", pages, false, ""},
        {"one page missing", {frames[0]}, false, "WORKER_PROTOCOL"},
        {"one page more", plus(pages, {frames[1]}), false, "WORKER_PROTOCOL"},
        {"page of another ordinal", changed([](CertificatePage& c) { c.page = 1; }), false, "WORKER_PROTOCOL"},
        {"proof of another page",
         changed([](CertificatePage& c) {
             // The page record keeps ordinal 0 while its first proof now says 1, so the two
             // disagree.
             LineProof p = *c.proofs[0];
             p.page = 1;
             c.proofs[0] = std::make_shared<const LineProof>(p);
         }),
         false, "WORKER_PROTOCOL"},
        {"source fingerprint not the page's",
         unstructured(changed([](CertificatePage& c) { c.digest = std::string(64, '0'); })), false, "WORKER_PROTOCOL"},
        {"line proof the line does not bear out",
         changed([](CertificatePage& c) {
             // The proof is compared with the line in the document, so a single added character is
             // enough for a refusal.
             LineProof p = *c.proofs[0];
             p.text += "x";
             c.proofs[0] = std::make_shared<const LineProof>(p);
         }),
         false, "WORKER_PROTOCOL"},
        {"fragment text one character off", fragment([](Fragment& f) { f.text[0] = 'x'; }), false, "WORKER_PROTOCOL"},
        {"fragment ordinals off", fragment([](Fragment& f) { f.ordinals[0] += 1; }), false, "WORKER_PROTOCOL"},
        {"fragment of no line", fragment([](Fragment& f) { f.line_id = "pdf:line:0:9.9"; }), false, "WORKER_PROTOCOL"},
        {"fragment twice",
         changed([](CertificatePage& c) { c.fragments.push_back(c.fragments[0]); }), false, "WORKER_PROTOCOL"},
        {"link to no fragment", link([](Link& l) { l.right = "pdf:line:0:7.0"; }), false, "WORKER_PROTOCOL"},
        {"link ordinals off", link([](Link& l) { l.ordinals[1] += 1; }), false, "WORKER_PROTOCOL"},
        {"acceptance not asked", frames, false, "WORKER_PROTOCOL"},
        {"acceptance without structure", plus(pages, accept), true, "WORKER_PROTOCOL"},
        {"acceptance of an unavailable structure", plus(plus(pages, {{2, unavailable}}), accept), true,
         "WORKER_PROTOCOL"},
        {"acceptance asked, none written", plus(pages, {structure}), true, "WORKER_PROTOCOL"},
        {"second structure", plus(pages, {structure, structure}), false, "WORKER_PROTOCOL"},
        {"invalid structure without acceptance", plus(pages, {{2, unavailable}}), false, ""},
        {"unsound structure document", plus(pages, {{2, unsound}}), false, "WORKER_PROTOCOL"},
        {"structure after acceptance", plus(frames, {structure}), true, "WORKER_PROTOCOL"},
        {"page record as structure", plus(pages, {{2, frames[0].second}}), false, "WORKER_PROTOCOL"},
        {"unknown kind", plus(pages, {{7, structure.second}}), false, "WORKER_PROTOCOL"},
    };
    // All cases share one document, which works because `read_outcome` empties the registry after
    // each. The written file is also kept as a fuzzing seed before it is read.
    for (const auto& c : cases) {
        write(c.frames);
        fuzz_seeds::keep("certificate_stream", testing::slurp(path));
        EXPECT_EQ(read_outcome(doc, c.acceptance), c.expected) << c.name;
    }
    // The frames are sound and the magic has the right length, so its content alone causes the
    // refusal.
    write(frames, "PDFCERT23\n");
    EXPECT_EQ(read_outcome(doc, true), "WORKER_PROTOCOL");
    // Here the file ends inside the magic, and below it is absent altogether. Both give the same
    // code as a malformed stream.
    testing::put(path, "PDFCERT");
    EXPECT_EQ(read_outcome(doc), "WORKER_PROTOCOL");
    fs::remove(path);
    EXPECT_EQ(read_outcome(doc), "WORKER_PROTOCOL");
    // A document without pages: the magic alone is a whole file.
    write({});
    EXPECT_EQ(read_outcome(worker_document(std::vector<std::shared_ptr<const PdfPageV4>>{})), "");
    // Neither the successes nor the failures above have left a collector behind.
    EXPECT_EQ(retained_count(), 0u);
}

// The status "unknown" makes the structure record unsound. The caller sees the general protocol
// code, and the particular reason must survive as a nested exception.
TEST_F(CertificateFile, DefectKeepsItsCause) {
    auto frames = bridge_frames(2, true);
    auto doc = worker_document(2);
    const auto& structure = *std::static_pointer_cast<const StructureDocument>(frames[2].second);
    frames[2].second = std::make_shared<const StructureDocument>("unknown", structure.issues, structure.nodes,
                                                                 structure.references, structure.pages);
    // The acceptance frames are left out because the read below does not ask for them and would
    // refuse them for that reason instead.
    write(std::vector(frames.begin(), frames.begin() + 3));
    MuPdfBudget budget(MuPdfOptions{});
    std::string cause;
    try {
        read(path, doc, budget);
        ADD_FAILURE() << "no failure";
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.code(), "WORKER_PROTOCOL");
        try {
            // If nothing is nested this call simply returns, `cause` stays empty and the
            // comparison below fails.
            std::rethrow_if_nested(e);
        } catch (const std::invalid_argument& inner) {
            cause = inner.what();
        }
    }
    EXPECT_EQ(cause, "structure document");
    // A failed read retains nothing.
    EXPECT_FALSE(take(doc));
}

// A stream over its limit is not reported as a protocol error. Ten bytes are too few for a page
// frame, and the limit's own name must reach the caller.
TEST_F(CertificateFile, BudgetFailuresPassUnchanged) {
    bridge_frames(2);
    auto doc = worker_document(2);
    MuPdfLimitValues l;
    l.max_wire_page_bytes = 10;
    MuPdfBudget budget(MuPdfOptions{MuPdfLimits(l)});
    EXPECT_EQ(outcome([&] { read(path, doc, budget); }), "RESOURCE_LIMIT:max_wire_page_bytes");
}

// An entry disappears when its document is destroyed, without a call to `take`. The second
// document checks that a new object, even one placed at the freed address, does not inherit the
// old evidence.
TEST(CertificateRetention, EntriesGoWithTheirDocuments) {
    install_pdf_services();
    auto doc = worker_document(1);
    retain(doc, std::make_shared<fragment_bridge::Collector>());
    EXPECT_EQ(retained_count(), 1u);
    doc.reset();
    EXPECT_EQ(retained_count(), 0u);
    auto other = worker_document(1);
    EXPECT_FALSE(take(other));
}

// Records are encoded, and the text is then edited by hand to reach forms the encoder does not
// write. Each search relies on the exact spelling of the encoded record.
TEST(CertificateRecords, WireForms) {
    install_pdf_services();
    auto accept = std::make_shared<StructureAcceptancePage>();
    accept->p_owned_ranges = {{0, 3}, {5, 6}};
    std::string text = encode_record(GraphValue(std::shared_ptr<const Record>(accept)));
    auto back = std::dynamic_pointer_cast<const StructureAcceptancePage>(std::get<RecordPtr>(decode_record(text).value));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->p_owned_ranges, accept->p_owned_ranges);
    // stroke_facts is the integer 1 only.
    for (const char* bad : {"true", "1.0", "2"}) {
        std::string t = text;
        auto at = t.find("\"pdf-structure-acceptance-v1\",1,");
        ASSERT_NE(at, std::string::npos);
        // The quoted name takes 29 characters and the comma one, so offset 30 is the digit 1.
        // Values such as true and 1.0 would compare equal to 1 in a loose check, so the type has
        // to be checked as well.
        t.replace(at + 30, 1, bad);
        EXPECT_THROW(decode_record(t), MuPdfProcessError) << bad;
    }
    // A range of three integers, or a string for a sequence, is refused.
    std::string three = text;
    // The six characters "[[0,3]" become a first range of three numbers, while the rest of the
    // record stays valid.
    three.replace(three.find("[[0,3]"), 6, "[[0,3,4]");
    EXPECT_THROW(decode_record(three), MuPdfProcessError);
    auto link = std::make_shared<const Link>(0, "a", "b", std::array<std::int64_t, 2>{1, 2}, 0.5, std::nullopt,
                                             std::vector<std::int64_t>{}, 1.0, 2.0);
    std::string l = encode_record(GraphValue(std::shared_ptr<const Record>(link)));
    // Absent optionals are written as null, including the last field, which the constructor call
    // leaves out. Whole doubles keep their ".0", which sets them apart from integers.
    EXPECT_EQ(l, "{\"t\":\"Link\",\"v\":[0,\"a\",\"b\",[1,2],0.5,null,[],1.0,2.0,null]}\n");
    auto tolerated = std::make_shared<const ToleratedLimit>("1 0 R", "upper");
    auto t = std::dynamic_pointer_cast<const ToleratedLimit>(
        std::get<RecordPtr>(decode_record(encode_record(GraphValue(std::shared_ptr<const Record>(tolerated)))).value));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, *tolerated);
}

}  // namespace
}  // namespace glyphyard

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
using leafmill::pdf::testing::worker_document;
namespace fs = std::filesystem;

// Fixture for writing, with two files side by side: `bridge` comes from an extraction, `path` from
// writing a collector.
class CertificateWrite : public ::testing::Test {
protected:
    void SetUp() override {
        install_pdf_services();
        saved = register_pdf_extraction_engine(testing::scripted_engine());
        bridge = dir.path / "bridge.bin";
        path = dir.path / "certificates.bin";
    }
    void TearDown() override { register_pdf_extraction_engine(saved); }

    // Reads and takes in one step, so the same document can be used for a second file. The
    // evidence belongs to the caller afterwards, and a failed read leaves by exception.
    std::shared_ptr<fragment_bridge::Collector> read_back(const fs::path& file, const std::shared_ptr<const PdfDocumentIRV4>& doc,
                                                   bool acceptance) {
        MuPdfBudget budget(MuPdfOptions{});
        read(file, doc, budget, acceptance);
        return take(doc);
    }
    std::shared_ptr<const PdfExtractionEngine> saved;
    testing::ScratchDir dir;
    fs::path bridge, path;
};

// Two reads make separate objects, so the records behind the pointers are compared, not the
// pointers. For the structure only its presence is compared, and for the acceptance its presence
// and size. The byte comparison in the test below covers their content.
bool same(const fragment_bridge::Collector& a, const fragment_bridge::Collector& b) {
    auto eq = [](const auto& x, const auto& y) {
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) { return *p == *q; });
    };
    return a.source_pages == b.source_pages && a.pages == b.pages && eq(a.proofs, b.proofs) &&
           a.fragments.keys() == b.fragments.keys() && eq(a.fragments.values(), b.fragments.values()) &&
           a.links.keys() == b.links.keys() && eq(a.links.values(), b.links.values()) && bool(a.structure) == bool(b.structure) &&
           bool(a.acceptance) == bool(b.acceptance) && (!a.acceptance || a.acceptance->size() == b.acceptance->size());
}

// Evidence makes a full round: from the extraction's file into a collector, out through `write`,
// and back in again.
TEST_F(CertificateWrite, WrittenFileReadsBackTheSameEvidence) {
    extract("%PDF-1.4\n", "pages-3.pdf", MuPdfOptions{}, [](const auto&) {}, bridge, nullptr, true);
    auto doc = worker_document(3);
    auto first = read_back(bridge, doc, true);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->fragments.empty());
    // Items of a page the collector never observed are left out.
    fragment_bridge::Collector held = *first;
    held.fragments.put({7, "stray"}, std::make_shared<const Fragment>(7, "stray", std::vector<std::int64_t>{}, "",
                                                                      false, Strings{"empty"}));
    MuPdfBudget budget(MuPdfOptions{});
    write(path, held, budget);
    fuzz_seeds::keep("certificate_stream", testing::slurp(path));
    auto second = read_back(path, doc, true);
    ASSERT_TRUE(second);
    EXPECT_TRUE(same(*first, *second));

    // The bytes are those of the bridge's own file.
    std::ifstream a(bridge, std::ios::binary), b(path, std::ios::binary);
    std::string ba((std::istreambuf_iterator<char>(a)), {}), bb((std::istreambuf_iterator<char>(b)), {});
    // Equal bytes also show that the stray fragment left no trace in the file.
    EXPECT_EQ(ba, bb);
}

TEST_F(CertificateWrite, ExistingFileIsLeftAlone) {
    { std::ofstream(path) << "keep"; }
    MuPdfBudget budget(MuPdfOptions{});
    // The collector is empty, so the failure comes from creating the file and not from its
    // content. The text read back below shows that the file was not truncated first.
    EXPECT_THROW(write(path, fragment_bridge::Collector{}, budget), fs::filesystem_error);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep");
}

TEST_F(CertificateWrite, EmptyDocumentAndBudget) {
    MuPdfBudget budget(MuPdfOptions{});
    write(path, fragment_bridge::Collector{}, budget);
    // With no page there is no frame, and the magic is all that is written.
    EXPECT_EQ(fs::file_size(path), MAGIC.size());
    auto none = worker_document(0);
    // Acceptance is asked for and none is in the file. For a document with pages that is refused,
    // but without pages there is nothing to accept.
    auto evidence = read_back(path, none, true);
    ASSERT_TRUE(evidence);
    EXPECT_TRUE(evidence->source_pages.empty());
    EXPECT_FALSE(evidence->structure);
    EXPECT_FALSE(evidence->acceptance);

    // A budget that is already over its time fails the first page.
    extract("%PDF-1.4\n", "pages-1.pdf", MuPdfOptions{}, [](const auto&) {}, bridge, nullptr, false);
    // The temporary document lives until the end of this statement, long enough for `read_back` to
    // take the collector. The collector then stays usable without it.
    auto held = read_back(bridge, worker_document(1), false);
    ASSERT_TRUE(held);
    MuPdfOptions cancelled;
    // The callback answers true from the start, so the first check of this budget fails with
    // "CANCELLED".
    cancelled.is_cancelled = [] { return true; };
    MuPdfBudget stop(cancelled);
    // The first part of this test left a file here. Without the removal the write would fail on
    // the existing path before it came to the budget.
    fs::remove(path);
    try {
        write(path, *held, stop);
        ADD_FAILURE() << "no failure";
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.code(), "CANCELLED");
    }
}

// A document has at most one entry: retaining a second collector replaces the first, and taking it
// leaves none.
TEST(CertificateRetention, HandsOutOnceAndOnlyToItsDocument) {
    install_pdf_services();
    auto doc = worker_document(1);
    auto first = std::make_shared<fragment_bridge::Collector>();
    auto second = std::make_shared<fragment_bridge::Collector>();
    EXPECT_FALSE(take(doc));
    retain(doc, first);
    retain(doc, second);
    EXPECT_EQ(take(doc), second);
    EXPECT_FALSE(take(doc));
    // The registry keeps no document alive.
    std::weak_ptr<const PdfDocumentIRV4> watch = doc;
    retain(doc, first);
    doc.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(retained_count(), 0u);
}

// The engine gets its certificate functions from `set_certificate_parts`, and they work on plain
// record pointers. The type of each record is therefore checked when it is used.
TEST(CertificateRecords, EngineParts) {
    PdfExtractionEngine engine;
    set_certificate_parts(engine);
    EXPECT_EQ(engine.certificate_magic, MAGIC);
    RecordPtr fragment =
        std::make_shared<const Fragment>(0, "l", std::vector<std::int64_t>{1}, "a", true, Strings{});
    auto page = std::dynamic_pointer_cast<const CertificatePage>(
        engine.certificate_page(2, "s", "e", {}, {fragment}, {}));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->page, 2);
    EXPECT_EQ(page->evidence_digest, "e");
    EXPECT_EQ(*page->fragments.at(0), *std::static_pointer_cast<const Fragment>(fragment));
    // A record of another type is refused, not reinterpreted.
    EXPECT_THROW(engine.certificate_page(0, "s", "e", {fragment}, {}, {}), std::invalid_argument);
    auto accept = std::make_shared<StructureAcceptancePage>();
    accept->page = 4;
    // `with_digests` returns a new record with both digests filled in. The page number 4 is
    // carried over, and the original keeps its empty digest, as the last check shows.
    auto replaced = std::dynamic_pointer_cast<const StructureAcceptancePage>(engine.with_digests(accept, "src", "ev"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->source_digest, "src");
    EXPECT_EQ(replaced->evidence_digest, "ev");
    EXPECT_EQ(engine.acceptance_page(replaced), 4);
    EXPECT_TRUE(accept->source_digest.empty());
}

TEST(CertificateRecords, FieldTypesOnTheWire) {
    install_pdf_services();
    auto link = std::make_shared<const Link>(0, "a", "b", std::array<std::int64_t, 2>{1, 2}, 0.5, std::nullopt,
                                             std::vector<std::int64_t>{4}, 1.0, 2.0);
    EXPECT_FALSE(link->word_spacing);
    auto back = [](const std::string& text) {
        return std::get<RecordPtr>(decode_record(text).value);
    };
    const std::string wire = encode_record(GraphValue(std::shared_ptr<const Record>(link)));
    EXPECT_EQ(*std::dynamic_pointer_cast<const Link>(back(wire)), *link);
    // The integer 0 is accepted for `gap` and read as 0.0, so a double field does not insist on a
    // decimal point.
    auto gap_zero = back("{\"t\":\"Link\",\"v\":[0,\"a\",\"b\",[1,2],0,null,[],1.0,2.0,null]}\n");
    EXPECT_EQ(std::dynamic_pointer_cast<const Link>(gap_zero)->gap, 0.0);
    // In turn: a number too large for a double, three ordinals instead of two, a boolean as page
    // number, an integer as boolean, and a record with its last field missing. Each line has one
    // defect.
    for (const char* bad : {"{\"t\":\"Link\",\"v\":[0,\"a\",\"b\",[1,2],1e999,null,[],1.0,2.0,null]}\n",
                            "{\"t\":\"Link\",\"v\":[0,\"a\",\"b\",[1,2,3],0.5,null,[],1.0,2.0,null]}\n",
                            "{\"t\":\"Link\",\"v\":[true,\"a\",\"b\",[1,2],0.5,null,[],1.0,2.0,null]}\n",
                            "{\"t\":\"Fragment\",\"v\":[0,\"l\",[],\"\",1,[]]}\n",
                            "{\"t\":\"Fragment\",\"v\":[0,\"l\",[],\"\",true]}\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(back(bad), MuPdfProcessError);
    }
    // A fragment without ordinals or text is a valid record, and its empty list and string must
    // come back as such.
    auto fragment = std::make_shared<const Fragment>(0, "l", std::vector<std::int64_t>{}, "", false, Strings{"empty"});
    EXPECT_EQ(*std::dynamic_pointer_cast<const Fragment>(
                  back(encode_record(GraphValue(std::shared_ptr<const Record>(fragment))))),
              *fragment);
}

}  // namespace
}  // namespace glyphyard
