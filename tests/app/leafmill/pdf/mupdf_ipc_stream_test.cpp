/*
 * Checks the binary result file: a magic string, one compressed frame per page, then a closing
 * header frame with the page count and the document without its pages. The fixture gives each test
 * a fresh directory and builds frames by hand, so that a single length, kind or payload can be
 * made wrong. Reading and writing both run against a budget that holds the limits and running
 * totals, and the tests compare error codes, limit names and those totals. Hand-built and mutated
 * streams exercise the reader, while the writer is driven with whole documents or with pages
 * emitted one at a time.
 */
#include "app/leafmill/pdf/mupdf_ipc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"

namespace leafmill::pdf {
namespace {

using testing::worker_document;
using testing::worker_page;
namespace fs = std::filesystem;

class ResultStream : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // A random number in the name keeps tests that run at the same time from sharing a
        // directory.
        dir = fs::temp_directory_path() / ("result-stream-" + std::to_string(rd()));
        fs::create_directories(dir);
        // Only the path is set; no file is created, because the writer refuses a path that already
        // exists.
        path = dir / "result.bin";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole file, so one test can try many streams on the same path.
    void put(const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string deflate(const std::string& data) {
        // compressBound gives the largest size the output can need. compress2 then stores the real
        // size in the same variable, and the string is cut to it.
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string out(size, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 6);
        out.resize(size);
        return out;
    }
    // Layout: one kind byte, the payload length and the inflated length as 32-bit little-endian
    // numbers, then the payload, which makes the header 9 bytes. A length of 300 is written as 2C
    // 01 00 00. The inflated length comes from the caller, so a test can declare a false one.
    static std::string frame(std::uint8_t kind, const std::string& payload, std::uint32_t raw) {
        std::string out(1, static_cast<char>(kind));
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put32(static_cast<std::uint32_t>(payload.size()));
        put32(raw);
        return out + payload;
    }
    static std::string record_frame(std::uint8_t kind, const std::string& record) {
        // Both lengths are true here; tests that need a false one call frame directly.
        return frame(kind, deflate(record), static_cast<std::uint32_t>(record.size()));
    }
    static std::string header(std::int64_t count) {
        auto doc = worker_document(std::vector<std::shared_ptr<const PdfPageV4>>{});
        return encode_record(GraphValue(std::make_shared<const ResultHeader>(5, count, doc)));
    }
    // A valid stream of `pages` pages, in parts.
    static std::string stream(std::int64_t pages) {
        std::string out(RESULT_MAGIC);
        for (std::int64_t i = 0; i < pages; ++i) out += record_frame(1, encode_page(worker_page(i, i == 1)));
        auto doc = worker_document(pages);
        // The pages have already gone out in their own frames, so the closing header carries a
        // copy of the document with an empty page list.
        auto shell = std::make_shared<const PdfDocumentIRV4>(doc->source, std::vector<std::shared_ptr<const PdfPageV4>>{},
                                                             doc->kind, doc->extraction_status, doc->diagnostics);
        return out + record_frame(2, encode_record(GraphValue(std::make_shared<const ResultHeader>(5, pages, shell))));
    }
    std::string read_outcome(MuPdfLimitValues limits = {}) {
        // Each call gets a new budget, so totals from an earlier read cannot count against this
        // one.
        MuPdfBudget budget(MuPdfOptions{MuPdfLimits(limits)});
        try {
            read_result(path, budget);
        } catch (const MuPdfProcessError& e) {
            // The result is the bare code, or code and limit name joined by a colon, as in
            // RESOURCE_LIMIT:max_pages.
            return e.code() + (e.limit() ? ":" + *e.limit() : "");
        }
        return "";
    }

    fs::path dir, path;
};

TEST_F(ResultStream, WriteAndReadBack) {
    auto doc = worker_document(3);
    MuPdfBudget writer(MuPdfOptions{});
    write_result(path, doc, writer);
    EXPECT_EQ(slurp(path).substr(0, 8), "ZYLPDF5\n");
    // The wire total covers the whole file, including the magic and the frame headers.
    EXPECT_EQ(*writer.ipc_wire, static_cast<std::int64_t>(fs::file_size(path)));
    MuPdfBudget reader(MuPdfOptions{});
    auto back = read_result(path, reader);
    EXPECT_EQ(*back, *doc);
    // The fixture's pages have 11 glyphs each, so three pages give 33. The reader adds up these
    // totals as it goes.
    EXPECT_EQ(reader.total_glyphs, 3 * 11);
    EXPECT_EQ(reader.total_images, 1);
    EXPECT_EQ(*reader.ipc_wire, *writer.ipc_wire);
    EXPECT_EQ(*reader.ipc_raw, *writer.ipc_raw);
}

TEST_F(ResultStream, StructuralDefects) {
    const std::string good = stream(2);
    const std::string magic(RESULT_MAGIC);
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    std::string more = encode_page(worker_page(0));
    // A whole valid stream whose first page frame is `first`: only its defect can fail it.
    const std::string rest = good.substr(8 + record_frame(1, more).size());
    auto first_page = [&](const std::string& first) { return magic + first + rest; };
    // Shows that cutting and rejoining gives the valid stream again, so the cut points are right
    // before defects are put in.
    ASSERT_EQ(first_page(record_frame(1, more)), good);
    // Compressing an empty string gives a well-formed zlib stream whose inflated length really is
    // 0, so the lengths agree and the zero itself is what is refused.
    std::string zero_raw = first_page(frame(1, deflate(""), 0));
    // After the closing header nothing may follow. A complete stray frame header still has its
    // lengths checked first: one declaring 0x7FFFFFFF inflated bytes reports the page size limit,
    // while one declaring 5 is an ordinary protocol error. A count of 0 is refused even though it
    // matches a stream without pages. The declared inflated length must be exact: one byte less or
    // more fails, as does a byte left in the payload after the zlib data ends.
    const std::vector<Case> cases = {
        {"valid", good, ""},
        {"empty file", "", "WORKER_PROTOCOL"},
        {"magic only", magic, "WORKER_PROTOCOL"},
        {"other magic", "ZYLPDF4\n" + good.substr(8), "WORKER_PROTOCOL"},
        {"one stray byte", good + "x", "WORKER_PROTOCOL"},
        {"eight stray bytes", good + "12345678", "WORKER_PROTOCOL"},
        {"stray header beyond a limit", good + frame(1, "", 0x7FFFFFFF).substr(0, 9), "RESOURCE_LIMIT:max_page_result_bytes"},
        {"stray small header", good + frame(1, "", 5).substr(0, 9), "WORKER_PROTOCOL"},
        {"header only", magic + record_frame(2, header(1)), "WORKER_PROTOCOL"},
        {"header count 0", magic + record_frame(2, header(0)), "WORKER_PROTOCOL"},
        {"second header", good + record_frame(2, header(2)), "WORKER_PROTOCOL"},
        {"kind 0", magic + record_frame(0, encode_page(worker_page(0))), "WORKER_PROTOCOL"},
        {"kind 3", magic + record_frame(3, encode_page(worker_page(0))), "WORKER_PROTOCOL"},
        {"raw length 0", zero_raw, "WORKER_PROTOCOL"},
        {"inflates beyond", first_page(frame(1, deflate(more), static_cast<std::uint32_t>(more.size() - 1))), "WORKER_PROTOCOL"},
        {"inflates short", first_page(frame(1, deflate(more), static_cast<std::uint32_t>(more.size() + 1))), "WORKER_PROTOCOL"},
        {"byte after zlib", first_page(frame(1, deflate(more) + "x", static_cast<std::uint32_t>(more.size()))), "WORKER_PROTOCOL"},
        {"cut payload", good.substr(0, good.size() - 3), "WORKER_PROTOCOL"},
        {"cut zlib declared", first_page(frame(1, deflate(more).substr(0, 20), static_cast<std::uint32_t>(more.size()))), "WORKER_PROTOCOL"},
        {"corrupt zlib", first_page(frame(1, std::string("\x78\x01garbage"), static_cast<std::uint32_t>(more.size()))), "WORKER_PROTOCOL"},
        {"ordinals 0 and 2", magic + record_frame(1, encode_page(worker_page(0))) + record_frame(1, encode_page(worker_page(2))) + record_frame(2, header(2)), "WORKER_PROTOCOL"},
        {"count mismatch", magic + record_frame(1, encode_page(worker_page(0))) + record_frame(2, header(2)), "WORKER_PROTOCOL"},
        {"page not a page", magic + record_frame(1, encode_record(GraphValue(std::make_shared<const Point>(1, 2)))), "WORKER_PROTOCOL"},
        {"header not a header", magic + record_frame(1, encode_page(worker_page(0))) + record_frame(2, encode_page(worker_page(1))), "WORKER_PROTOCOL"},
    };
    for (const auto& c : cases) {
        fuzz_seeds::keep("mupdf_result", c.bytes);
        put(c.bytes);
        EXPECT_EQ(read_outcome(), c.expected) << c.name;
    }
}

TEST_F(ResultStream, PageRecordsAreValidated) {
    // A page whose declared glyph count disagrees with its spans.
    auto p = worker_page(0);
    PdfPageV4 broken = *p;
    broken.provenance.native_glyph_count += 1;
    std::string bytes = std::string(RESULT_MAGIC) + record_frame(1, encode_page(std::make_shared<const PdfPageV4>(broken)));
    put(bytes);
    EXPECT_EQ(read_outcome(), "WORKER_PROTOCOL");
}

TEST_F(ResultStream, ReaderLimits) {
    put(stream(2));
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    // Each limits object changes one field and leaves the rest at their defaults, so the limit
    // named in the result is the one under test.
    MuPdfLimitValues l;
    l.max_wire_result_bytes = size;
    EXPECT_EQ(read_outcome(l), "");
    // Limits are inclusive: a file of exactly the permitted size is read, and one byte less in the
    // limit refuses it.
    l.max_wire_result_bytes = size - 1;
    EXPECT_EQ(read_outcome(l), "RESOURCE_LIMIT:max_wire_result_bytes");
    MuPdfLimitValues pages;
    pages.max_pages = 1;
    EXPECT_EQ(read_outcome(pages), "RESOURCE_LIMIT:max_pages");
    MuPdfLimitValues glyphs;
    // The total runs across pages: two pages of 11 make 22, so 21 fails at the second page and 22
    // passes.
    glyphs.max_total_glyphs = 21;  // 11 a page
    EXPECT_EQ(read_outcome(glyphs), "RESOURCE_LIMIT:max_total_glyphs");
    glyphs.max_total_glyphs = 22;
    EXPECT_EQ(read_outcome(glyphs), "");
    MuPdfLimitValues cp;
    cp.max_text_codepoints = 21;  // 11 code points a page, the astral character counting one
    EXPECT_EQ(read_outcome(cp), "RESOURCE_LIMIT:max_text_codepoints");
    MuPdfLimitValues page_glyphs;
    // This limit applies to a single page, so 10 is already too small for the 11 glyphs of the
    // first.
    page_glyphs.max_page_glyphs = 10;
    EXPECT_EQ(read_outcome(page_glyphs), "RESOURCE_LIMIT:max_page_glyphs");
    MuPdfLimitValues wire_page;
    wire_page.max_wire_page_bytes = 50;
    EXPECT_EQ(read_outcome(wire_page), "RESOURCE_LIMIT:max_wire_page_bytes");
    MuPdfLimitValues images;
    images.max_total_images = 0 + 1;
    EXPECT_EQ(read_outcome(images), "");
}

TEST_F(ResultStream, WriterRefusesBeforeWriting) {
    auto doc = worker_document(2);
    // The limit is compared with the encoded record before compression, so the size is taken from
    // encode_page and not from the file.
    const auto page_size = static_cast<std::int64_t>(encode_page(doc->pages[1]).size());
    MuPdfLimitValues exact;
    exact.max_page_result_bytes = std::max<std::int64_t>(page_size, encode_page(doc->pages[0]).size());
    // The limit ends up as the largest of both page records and 4096 bytes, so neither page can
    // exceed it.
    exact.max_page_result_bytes = std::max<std::int64_t>(exact.max_page_result_bytes, 4096);
    MuPdfBudget ok(MuPdfOptions{MuPdfLimits(exact)});
    EXPECT_NO_THROW(write_result(path, doc, ok));
    // The next write needs the path to be free again.
    fs::remove(path);

    MuPdfLimitValues tight;
    tight.max_page_result_bytes = page_size - 1;  // page 0 fits, page 1 does not
    // Strictly smaller means page 0 is at most page_size - 1, which is the limit, so the refusal
    // must come from page 1.
    ASSERT_LT(static_cast<std::int64_t>(encode_page(doc->pages[0]).size()), page_size);
    MuPdfBudget budget(MuPdfOptions{MuPdfLimits(tight)});
    try {
        write_result(path, doc, budget);
        FAIL();
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.limit(), "max_page_result_bytes");
    }
    // The file ends after the first page's frame.
    std::string bytes = slurp(path);
    MuPdfBudget reader(MuPdfOptions{});
    Frames frames(reader);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Steps over the magic, since Frames reads frames only.
    std::fseek(f, 8, SEEK_SET);
    auto first = frames.read(f);
    ASSERT_TRUE(first);
    // The second read finds a clean end of file. Even part of a frame header left by the refused
    // page would keep the file from ending there.
    EXPECT_FALSE(frames.read(f));
    std::fclose(f);
}

TEST_F(ResultStream, WriterOrdinalsAndPages) {
    auto outcome = [&](std::vector<std::int64_t> ordinals, std::int64_t max_pages) {
        // Several outcomes are computed in one test, and the writer will not open an existing
        // file.
        fs::remove(path);
        MuPdfLimitValues l;
        l.max_pages = max_pages;
        MuPdfBudget budget(MuPdfOptions{MuPdfLimits(l)});
        try {
            // The callback emits pages one by one and returns the document for the closing header.
            // It returns a one-page document whatever was emitted; the {0, 1} case still succeeds,
            // so the writer does not compare the two counts.
            write_stream(
                path,
                [&](const EmitPage& emit) {
                    for (auto o : ordinals) emit(worker_page(o));
                    return worker_document(1);
                },
                budget);
        } catch (const MuPdfProcessError& e) {
            return e.code() + (e.limit() ? ":" + *e.limit() : "");
        }
        // Both return statements must have the same type for the lambda's return type to be
        // deduced, so a plain "" would not compile here.
        return std::string();
    };
    EXPECT_EQ(outcome({0, 1}, 2), "");
    // Ordinals must start at 0 and rise by one, so both a gap and a first page numbered 1 are
    // refused.
    EXPECT_EQ(outcome({0, 2}, 5), "WORKER_PROTOCOL");
    EXPECT_EQ(outcome({1}, 5), "WORKER_PROTOCOL");
    EXPECT_EQ(outcome({0, 1, 2}, 2), "RESOURCE_LIMIT:max_pages");
    EXPECT_EQ(outcome({0, 1, 3}, 2), "WORKER_PROTOCOL");  // the ordinal is tested first
}

TEST_F(ResultStream, ExistingFileIsLeftAlone) {
    put("keep");
    MuPdfBudget budget(MuPdfOptions{});
    // A path that is taken is a file system error, not a MuPdfProcessError, and it must be raised
    // before the old content is touched.
    EXPECT_THROW(write_result(path, worker_document(1), budget), fs::filesystem_error);
    EXPECT_EQ(slurp(path), "keep");
    fs::remove(path);
    MuPdfBudget reader(MuPdfOptions{});
    // A missing file is reported in the same way on the reading side.
    EXPECT_THROW(read_result(path, reader), fs::filesystem_error);
}

}  // namespace
}  // namespace leafmill::pdf
