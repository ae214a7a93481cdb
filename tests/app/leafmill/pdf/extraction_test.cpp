// The guarded layer: active budget, private parser logs, bounded input and
// stream decoding, guarded parser and document, on built and hostile files.
#include "app/leafmill/pdf/extraction.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/leafmill/log.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::deflate_bytes;
using testing::PdfBuilder;

// Runs f and hands back a copy of the PdfIngestionError it throws, so tests can inspect code,
// details and locator afterwards. The result is empty when f finishes normally. Other exception
// types are not caught here, which is why parser, flate and value errors are tested with
// EXPECT_THROW instead.
template <class F>
std::optional<PdfIngestionError> ingestion_error(F&& f) {
    try {
        f();
    } catch (const PdfIngestionError& e) {
        return e;
    }
    return std::nullopt;
}

// Starts from default limits and overrides just the named fields. The cancel callback stays empty,
// so a test that needs cancellation builds its ParseOptions by hand.
ParseOptions with_limits(std::initializer_list<std::pair<std::string_view, LimitValue>> fields) {
    return ParseOptions{ParserLimits().replaced(fields), {}};
}

// Collects what reaches the engine's log while it lives.
class EngineLog {
public:
    EngineLog() {
        // The sink captures this, so the object must stay in place while installed. The lock is
        // needed because parser threads may log at the same time.
        log::set_sink([this](log::Level, std::string_view logger, std::string_view message) {
            std::lock_guard lock(_mutex);
            _lines.push_back(std::string(logger) + ": " + std::string(message));
        });
    }
    // The destructor body runs before the members are destroyed, so the sink is detached while
    // _mutex and _lines still exist. It installs an empty sink rather than the previous one, so
    // two of these cannot be nested.
    ~EngineLog() { log::set_sink({}); }
    // Returns a copy taken under the lock, so the caller can compare it without racing the sink.
    std::vector<std::string> lines() {
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

// ---- active budget ----

TEST(ActiveBudget, NestedScopesRestoreTheOuterBudgetOnEveryWayOut) {
    EXPECT_EQ(ACTIVE_BUDGET.get(), nullptr);
    Budget outer{ParseOptions{}}, inner{ParseOptions{}};
    {
        ActiveBudgetScope a(outer);
        EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
        try {
            ActiveBudgetScope b(inner);
            EXPECT_EQ(ACTIVE_BUDGET.get(), &inner);
            // fail throws here, so b is destroyed by stack unwinding rather than by reaching the
            // end of the block. The check after the catch then shows that this path also puts
            // outer back.
            fail(Code::MALFORMED_PDF);
        } catch (const PdfIngestionError&) {
        }
        EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
    }
    EXPECT_EQ(ACTIVE_BUDGET.get(), nullptr);
    std::string name = ActiveBudgetSlot::NAME;
    EXPECT_EQ(name, "pdf_ingestion_budget");
}

// ---- parser logs ----

TEST(ParserLogs, WarningsAreCountedAndDroppedOnlyWhileABudgetIsActive) {
    EngineLog log;
    ParserLogger& document_log = parser_logger(DOCUMENT_LOGGER);
    // No budget is active yet, so this warning must reach the sink. It is the first line expected
    // at the end.
    document_log.warning("outside");
    Budget b{ParseOptions{}};
    {
        ActiveBudgetScope scope(b);
        document_log.debug("debug");
        document_log.log(LOG_INFO, "info");
        // Debug and info are below the counting threshold. The three calls that follow are
        // warning, error and critical, which gives the count of 3.
        EXPECT_EQ(b.warnings, 0);
        document_log.warning("warning");
        document_log.log(LOG_ERROR, "error");
        document_log.log(LOG_CRITICAL, "critical");
        EXPECT_EQ(b.warnings, 3);
        // The package's own logger and later loggers have no filter.
        parser_logger(PARSER_LOG_PACKAGE).warning("top level");
        // This logger is first requested while the budget is active and sits below the package
        // name, yet its warning is neither counted nor dropped.
        parser_logger(std::string(PARSER_LOG_PACKAGE) + ".registered_later").warning("late");
        EXPECT_EQ(b.warnings, 3);
    }
    // Comparing the whole list checks order as well as absence: none of the five messages sent to
    // the document logger inside the scope may appear.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"pdfobjects.document: outside", "pdfobjects: top level",
                                                     "pdfobjects.registered_later: late"}));
}

// The active slot has to be per thread. With one shared slot the counts of 50 and 70 could mix,
// and the different numbers would also reveal a swap.
TEST(ParserLogs, EachThreadCountsIntoItsOwnBudget) {
    EngineLog log;
    Budget a{ParseOptions{}}, b{ParseOptions{}};
    auto run = [](Budget& budget, int n) {
        ActiveBudgetScope scope(budget);
        for (int i = 0; i < n; ++i) parser_logger(DOCUMENT_LOGGER).warning("w");
    };
    // std::thread copies its arguments, so std::ref is required to let each run work on the
    // caller's Budget and leave its count visible after the join.
    std::thread t1(run, std::ref(a), 50), t2(run, std::ref(b), 70);
    t1.join();
    t2.join();
    EXPECT_EQ(a.warnings, 50);
    EXPECT_EQ(b.warnings, 70);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ParserLogs, AStreamLengthRepairIsAWarningOfTheParse) {
    EngineLog log;
    // The declared length is 99, but three bytes stand before endstream. The parser has to find
    // the real end itself and logs one warning for doing so.
    const std::string data = "<< /Length 99 >>\nstream\nabc\nendstream";
    Budget b{ParseOptions{}};
    // The scope must be open before parsing, because the logger counts into the active budget and
    // would otherwise pass the warning on to the sink.
    ActiveBudgetScope scope(b);
    GuardedParser p(data, b);
    ASSERT_TRUE(p.nextobject().second.is_stream());
    EXPECT_EQ(b.warnings, 1);
    EXPECT_TRUE(log.lines().empty());
}

// ---- bounded input ----

TEST(CheckedBytesIO, ChecksTheBudgetBeforeEveryRead) {
    bool cancelled = false;
    // The callback captures the flag by reference, so setting it later cancels a budget that is
    // already in use.
    Budget b{ParseOptions{ParserLimits(), [&] { return cancelled; }}};
    const std::string data = "abcdef";
    CheckedBytesIO io(data, b);
    EXPECT_EQ(io.read(2), "ab");
    EXPECT_EQ(io.read(), "cdef");
    EXPECT_EQ(io.read(), "");
    // Moving back to offset 1 leaves five bytes to read, so the next refusal can only come from
    // the cancellation and not from the end of the data.
    io.seek(1);
    cancelled = true;
    EXPECT_EQ(ingestion_error([&] { io.read(1); })->code(), Code::CANCELLED);
    // The position has not moved, which shows that the check runs before any byte is consumed.
    EXPECT_EQ(io.tell(), 1);
}

// ---- bounded stream decoding ----

std::shared_ptr<BoundedStream> bounded(const std::string& dict_text, std::string raw, Budget& budget) {
    const std::string text = dict_text;
    // Only the dictionary goes through a parser. The raw bytes are attached directly, so cases can
    // use damaged data and need neither a /Length nor the stream keywords.
    ObjectParser p(std::make_unique<ByteReader>(text));
    DictPtr dict = p.nextobject().second.as_dict();
    return std::make_shared<BoundedStream>(Stream(dict, std::move(raw)), budget);
}

struct DecodeCase {
    const char* name;
    std::string dict;
    std::string raw;
    std::string expected;  // decoded bytes, or "!CODE" for an ingestion error, "!value" / "!flate"
};

// Base-85 turns a final group of n digits into n - 1 bytes, so "87c" gives the two bytes "He".
// Five "u" digits stand for 85^5 - 1 = 4437053124, which exceeds the 32-bit maximum of 4294967295
// and is refused. A lone hex digit is padded with zero, so "A>" gives 0xA0.
TEST(BoundedStream, DecodesTheAdmittedFiltersAndRefusesTheRest) {
    const std::string hello = "Hello, bounded world";
    // A zlib stream is a 2-byte header, deflate data and a 4-byte checksum. Cutting 4 bytes
    // therefore removes just the checksum, cutting 6 also damages the data, and skipping the first
    // 2 leaves raw deflate without its header.
    const std::string z = deflate_bytes(hello);
    // PNG "up" rows of 5 bytes: 1 2 3 4 5, then +1 each.
    const std::string png_rows = std::string("\x02\x01\x02\x03\x04\x05\x02\x01\x01\x01\x01\x01", 12);
    // In the hex PNG case the rows are 00 01 02 and 02 01 01. Tag 0 copies 1 2, and tag 2 adds the
    // row above, giving 1+1=2 and 2+1=3, so the row's own tag counts even though /Predictor says
    // 10. TIFF adds the left neighbour, so 1 1 1 becomes 1 2 3. The huge row is refused for its
    // declared width, with two data bytes present. The "two filters" entry leaves raw empty
    // because the loop fills it in.
    const DecodeCase cases[] = {
        {"no filter", "<< >>", "raw bytes", "raw bytes"},
        {"flate", "<< /Filter /FlateDecode >>", z, hello},
        {"flate abbreviated", "<< /Filter /Fl >>", z, hello},
        {"flate with trailing bytes", "<< /Filter /FlateDecode >>", z + "junk", hello},
        {"flate cut short", "<< /Filter /FlateDecode >>", z.substr(0, z.size() - 6), "!MALFORMED_PDF"},
        {"flate without checksum", "<< /Filter /FlateDecode >>", z.substr(0, z.size() - 4), "!MALFORMED_PDF"},
        {"raw deflate", "<< /Filter /FlateDecode >>", z.substr(2), "!flate"},
        {"base-85 framed", "<< /Filter /ASCII85Decode >>", "<~87cURD]i,\"Ebo80~>", "Hello World!"},
        {"base-85 end marker and white space", "<< /Filter /A85 >>", "87cURD]i,\"Ebo80~> \n", "Hello World!"},
        {"base-85 without end marker", "<< /Filter /A85 >>", "87cURD]i,\"Ebo80", "!value"},
        {"base-85 z", "<< /Filter /A85 >>", "z~>", std::string(4, '\0')},
        {"base-85 z inside a group", "<< /Filter /A85 >>", "87z~>", "!value"},
        {"base-85 final group of three", "<< /Filter /A85 >>", "87c~>", "He"},
        {"base-85 group out of range", "<< /Filter /A85 >>", "uuuuu~>", "!value"},
        {"hex", "<< /Filter /ASCIIHexDecode >>", "48 65 6C>", "Hel"},
        {"hex odd", "<< /Filter /AHx >>", "A>", "\xA0"},
        {"hex white space after marker", "<< /Filter /AHx >>", "41> \n", "A"},
        {"hex without marker", "<< /Filter /AHx >>", "4142", "!MALFORMED_PDF"},
        {"hex letter after marker", "<< /Filter /AHx >>", "41>x", "!MALFORMED_PDF"},
        {"hex leading <", "<< /Filter /AHx >>", "<41>", "!MALFORMED_PDF"},
        {"two filters", "<< /Filter [/ASCIIHexDecode /FlateDecode] >>", "", hello},
        {"predictor 1", "<< /Filter /Fl /DecodeParms << /Predictor 1 >> >>", deflate_bytes("abc"), "abc"},
        {"empty parameters", "<< /Filter /Fl /DecodeParms << >> >>", deflate_bytes("abc"), "abc"},
        {"parameters without a filter", "<< /DecodeParms << /Predictor 12 >> >>", "abc", "abc"},
        {"png predictor", "<< /Filter /Fl /DecodeParms << /Predictor 12 /Columns 5 >> >>", deflate_bytes(png_rows),
         std::string("\x01\x02\x03\x04\x05\x02\x03\x04\x05\x06", 10)},
        {"png predictor after hex", "<< /Filter /AHx /DecodeParms << /Predictor 10 /Columns 2 >> >>", "000102 020101>",
         std::string("\x01\x02\x02\x03", 4)},
        {"tiff predictor", "<< /Filter /Fl /DecodeParms << /Predictor 2 /Colors 1 /Columns 3 >> >>",
         deflate_bytes(std::string("\x01\x01\x01", 3)), std::string("\x01\x02\x03", 3)},
        {"tiff 16 bits", "<< /Filter /AHx /DecodeParms << /Predictor 2 /BitsPerComponent 16 >> >>", "6162>", "!UNSUPPORTED_PDF"},
        {"png 4 bits", "<< /Filter /AHx /DecodeParms << /Predictor 12 /BitsPerComponent 4 >> >>", "6162>", "!UNSUPPORTED_PDF"},
        {"predictor 5", "<< /Filter /AHx /DecodeParms << /Predictor 5 >> >>", "6162>", "!UNSUPPORTED_PDF"},
        {"predictor 0", "<< /Filter /AHx /DecodeParms << /Predictor 0 >> >>", "6162>", "!MALFORMED_PDF"},
        {"columns 0", "<< /Filter /AHx /DecodeParms << /Predictor 12 /Columns 0 >> >>", "6162>", "!MALFORMED_PDF"},
        {"columns real", "<< /Filter /AHx /DecodeParms << /Predictor 12 /Columns 2.0 >> >>", "6162>", "!MALFORMED_PDF"},
        {"columns reference", "<< /Filter /AHx /DecodeParms << /Predictor 12 /Columns 4 0 R >> >>", "6162>", "!MALFORMED_PDF"},
        {"huge row", "<< /Filter /AHx /DecodeParms << /Predictor 12 /Columns 99999999999 >> >>", "6162>", "!RESOURCE_LIMIT"},
        {"DCT", "<< /Filter /DCTDecode >>", "ab", "!UNSUPPORTED_PDF"},
        {"LZW", "<< /Filter /LZWDecode >>", "ab", "!UNSUPPORTED_PDF"},
        {"run length", "<< /Filter /RunLengthDecode >>", "ab", "!UNSUPPORTED_PDF"},
        {"crypt", "<< /Filter /Crypt >>", "ab", "!UNSUPPORTED_PDF"},
    };
    for (const auto& c : cases) {
        // A fresh budget for each case keeps decoded bytes and warnings of one case from affecting
        // the next.
        Budget b{ParseOptions{}};
        std::string raw = c.raw;
        if (std::string(c.name) == "two filters") {
            static const char* digits = "0123456789abcdef";
            // Writes each byte as two hex digits, high half first, so 0x4F becomes "4f". The loop
            // variable must be unsigned, since a negative char would index outside digits.
            for (unsigned char ch : z) raw += std::string{digits[ch >> 4], digits[ch & 15]};
            // The hex filter refuses data without its end marker. Filters run in array order, so
            // hex is undone first and its output is the zlib stream for the second filter.
            raw += '>';
        }
        auto s = bounded(c.dict, raw, b);
        const std::string want = c.expected;
        // The length test keeps a decoded result of a single "!" from being read as an error
        // marker.
        if (want.size() > 1 && want[0] == '!') {
            // Bad base-85 and bad deflate data leave get_data as their own exception types, not as
            // PdfIngestionError, so a caller has to handle all three.
            if (want == "!value") {
                EXPECT_THROW(s->get_data(), std::invalid_argument) << c.name;
            } else if (want == "!flate") {
                EXPECT_THROW(s->get_data(), FlateError) << c.name;
            } else {
                auto e = ingestion_error([&] { s->get_data(); });
                ASSERT_TRUE(e) << c.name;
                EXPECT_EQ(to_string(e->code()), want.substr(1)) << c.name;
            }
            // Decoding must not store partial output: after a failure the raw bytes are still
            // there and data is unset.
            EXPECT_TRUE(s->rawdata && !s->data) << c.name << ": a failed decode leaves the stream raw";
        } else {
            EXPECT_EQ(s->get_data(), want) << c.name;
            // A successful decode releases the raw bytes, so the stream does not hold both forms
            // at once.
            EXPECT_FALSE(s->rawdata) << c.name;
        }
    }
}

TEST(BoundedStream, ChargesDecodedBytesPerStageAcrossTheParse) {
    Budget b{ParseOptions{}};
    // A stream without filters is still charged for its bytes, here 5.
    bounded("<< >>", "12345", b)->get_data();
    EXPECT_EQ(b.decoded_bytes, 5);
    const std::string data(1000, 'x');
    const std::string z = deflate_bytes(data);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char ch : z) hex += std::string{digits[ch >> 4], digits[ch & 15]};
    bounded("<< /Filter [/AHx /Fl] >>", hex + ">", b)->get_data();
    // The hex stage yields z.size() bytes and the flate stage 1000. Both are charged, on top of
    // the 5 from the earlier stream, so intermediate output counts as well as the final result.
    EXPECT_EQ(b.decoded_bytes, 5 + static_cast<std::int64_t>(z.size()) + 1000);
}

TEST(BoundedStream, StreamAndDecodedCapsHoldAtTheirEdges) {
    // Raw size at the cap passes, one more fails before any filter.
    {
        Budget b{with_limits({{"max_stream_bytes", std::int64_t{10}}})};
        EXPECT_EQ(bounded("<< >>", std::string(10, 'a'), b)->get_data().size(), 10u);
        // DCTDecode alone would give UNSUPPORTED_PDF. Getting RESOURCE_LIMIT instead proves that
        // the raw size is checked before the filter is looked at.
        auto e = ingestion_error([&] { bounded("<< /Filter /DCTDecode >>", std::string(11, 'a'), b)->get_data(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), Code::RESOURCE_LIMIT);
        // The details hold the limit's name, the allowed value and the value that broke it.
        EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_stream_bytes", std::int64_t{10}, std::int64_t{11}));
    }
    // Flate output at the cap passes; a bomb stops at cap + 1.
    {
        Budget b{with_limits({{"max_stream_bytes", std::int64_t{100000}}})};
        EXPECT_EQ(bounded("<< /Filter /FlateDecode >>", deflate_bytes(std::string(100000, 'a')), b)->get_data().size(),
                  100000u);
        const std::string bomb = deflate_bytes(std::string(50'000'000, '\0'));
        // The compressed form must fit under the raw cap, or the test would fail at the input
        // check and never exercise the output check.
        ASSERT_LT(bomb.size(), 100000u);
        auto e = ingestion_error([&] { bounded("<< /Filter /FlateDecode >>", bomb, b)->get_data(); });
        ASSERT_TRUE(e);
        // The reported value is 100001 rather than 50000000, so inflation stops one byte past the
        // cap instead of producing the whole output first.
        EXPECT_EQ(e->diagnostics()[0].details,
                  LimitDetails("max_stream_bytes", std::int64_t{100000}, std::int64_t{100001}));
    }
    // The running total across streams.
    {
        Budget b{with_limits({{"max_decoded_bytes", std::int64_t{25}}})};
        bounded("<< >>", std::string(20, 'a'), b)->get_data();
        // Both streams share one budget: 20 bytes are already charged, and 6 more make 26 against
        // a cap of 25, though each stream alone would fit.
        auto s = bounded("<< >>", std::string(6, 'a'), b);
        auto e = ingestion_error([&] { s->get_data(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_decoded_bytes", std::int64_t{25}, std::int64_t{26}));
        EXPECT_TRUE(s->rawdata);
    }
}

TEST(BoundedStream, RefusesStreamsWithoutRawBytesOrWithDecryption) {
    Budget b{ParseOptions{}};
    Stream encrypted(std::make_shared<Dict>(), std::string("x"), true);
    // The refusal comes from the constructor, so no BoundedStream exists that would need
    // decryption or lacks raw bytes.
    EXPECT_EQ(ingestion_error([&] { BoundedStream s(encrypted, b); })->code(), Code::UNSUPPORTED_PDF);
    Stream empty(std::make_shared<Dict>(), std::nullopt);
    EXPECT_EQ(ingestion_error([&] { BoundedStream s(empty, b); })->code(), Code::UNSUPPORTED_PDF);
    auto s = bounded("<< >>", "x", b);
    s->get_data();
    // The locator is set after the stream was built, yet the error carries it, so the budget's
    // current locator is read at the moment of failure.
    b.locator = PdfSourceLocator(0, 3);
    // get_data has already released the raw bytes, so an explicit second decode has nothing to
    // work on and reports an error.
    auto e = ingestion_error([&] { s->decode(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), Code::MALFORMED_PDF);
    EXPECT_EQ(e->diagnostics()[0].source_locator, PdfSourceLocator(0, 3));
}

// ---- guarded parser and document ----

struct Opened {
    // Declaration order matters: parser and document are built from data and budget, and members
    // are destroyed in reverse, so the document goes first and the bytes last.
    std::string data;
    Budget budget;
    std::unique_ptr<GuardedParser> parser;
    std::unique_ptr<GuardedDocument> document;
    Opened(std::string file, ParseOptions options = {}) : data(std::move(file)), budget(std::move(options)) {
        // Runs before the parser is built, so files whose opening throws are handed over too. The
        // size test leaves out large inputs such as the compressed bombs.
        if (data.size() < 16384) fuzz_seeds::keep("pdf_objects", data);
        parser = std::make_unique<GuardedParser>(data, budget);
        document = std::make_unique<GuardedDocument>(*parser, budget);
    }
};

// Opens the file and discards it at once, so the result covers errors raised while opening, not
// those of later lookups.
std::optional<PdfIngestionError> open_error(const std::string& file, ParseOptions options = {}) {
    return ingestion_error([&] { Opened o(file, std::move(options)); });
}

TEST(GuardedDocument, OpensAClassicFileAndCountsEveryLookup) {
    Opened o(testing::simple_pdf(1));
    EXPECT_EQ(o.document->xref_offsets().size(), 1u);
    // Opening may already use visits, so the test compares against this value instead of a fixed
    // total.
    const auto before = o.budget.object_visits;
    o.document->getobj(3);
    o.document->getobj(3);
    // Asking for the same object twice costs two visits; a repeated lookup is not free.
    EXPECT_EQ(o.budget.object_visits, before + 2);
    const Object s = o.document->getobj(3);
    ASSERT_TRUE(s.is_stream());
    // The cast yields null for a plain Stream, so this proves that the document hands out the
    // bounded kind.
    EXPECT_NE(dynamic_cast<BoundedStream*>(s.as_stream().get()), nullptr);
    EXPECT_TRUE(s.as_stream()->rawdata) << "decoded only when asked";
}

TEST(GuardedDocument, ObjectVisitCapServesTheNthLookupAndRefusesTheNext) {
    Opened o(testing::simple_pdf(1), with_limits({{"max_object_visits", std::int64_t{10}}}));
    while (o.budget.object_visits < 10) o.document->getobj(1);
    auto e = ingestion_error([&] { o.document->getobj(1); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->diagnostics()[0].details, LimitDetails("max_object_visits", std::int64_t{10}, std::int64_t{11}));
    // The refused lookup is counted too, so the counter ends one above the cap.
    EXPECT_EQ(o.budget.object_visits, 11);
}

// A file of `count` chained cross-reference tables, newest last; with
// `loop_back` the oldest links to the newest again.
std::string with_sections(int count, bool loop_back, std::int64_t prev_override = 0) {
    std::string file = testing::simple_pdf(1);
    const auto first = static_cast<std::int64_t>(file.find("xref\n"));
    // The original ending is cut off so that more sections can follow. A new startxref is written
    // once the newest offset is known.
    file.erase(file.find("startxref"));
    const auto placeholder = file.find(">>", file.find("trailer", static_cast<std::size_t>(first)));
    // The ten zeros reserve room for an offset that is not known yet. Inserting them now, before
    // later offsets are taken, keeps those offsets right, and the table at first lies before the
    // insertion point and does not move.
    if (loop_back) file.insert(placeholder, "/Prev 0000000000 ");
    std::vector<std::int64_t> offsets{first};
    for (int i = 1; i < count; ++i) {
        offsets.push_back(static_cast<std::int64_t>(file.size()));
        // The section's own offset was just pushed, so the one before it is at size - 2. An
        // override of 0 means none, so offset 0 itself cannot be requested.
        const std::int64_t prev = prev_override ? prev_override : offsets[offsets.size() - 2];
        // Holds just the free entry for object 0, so the section lengthens the chain without
        // redefining an object. The entry is exactly 20 bytes with its line end, as classic tables
        // require.
        file += "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 1 /Prev " + std::to_string(prev) + " >>\n";
    }
    // Skips the 6 characters of "/Prev " and overwrites exactly the ten reserved digits, so no
    // byte moves. With count 3 the chain runs third, second, first and back to third.
    if (loop_back) file.replace(placeholder + 6, 10, PdfBuilder::pad10(static_cast<std::size_t>(offsets.back())));
    return file + "startxref\n" + std::to_string(offsets.back()) + "\n%%EOF\n";
}

TEST(GuardedDocument, CrossReferenceChainsAreCheckedSectionBySection) {
    Opened two(with_sections(2, false));
    EXPECT_EQ(two.document->xref_offsets().size(), 2u);
    auto loop = open_error(with_sections(3, true));
    ASSERT_TRUE(loop);
    // MALFORMED_PDF rather than RESOURCE_LIMIT shows that the repeated section is recognised as
    // such, not merely stopped by the visit cap.
    EXPECT_EQ(loop->code(), Code::MALFORMED_PDF);
    EXPECT_FALSE(loop->diagnostics()[0].source_locator);
    EXPECT_EQ(open_error(with_sections(2, false, -5))->code(), Code::MALFORMED_PDF);
    EXPECT_EQ(open_error(with_sections(2, false, 3))->code(), Code::MALFORMED_PDF) << "offset 3 is inside the header";
    // Each section in the chain costs a visit, so with a cap of 5 the sixth section is the one
    // refused.
    auto many = open_error(with_sections(6, false), with_limits({{"max_object_visits", std::int64_t{5}}}));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->diagnostics()[0].details, LimitDetails("max_object_visits", std::int64_t{5}, std::int64_t{6}));
}

TEST(GuardedDocument, EncryptedDocumentsAreRefused) {
    PdfBuilder b;
    b.add("<< /Type /Catalog >>");
    b.add("<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    // The second object added is the encryption dictionary. The refusal happens during opening,
    // before any object is asked for.
    auto e = open_error(b.build(1, "/Encrypt 2 0 R"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), Code::ENCRYPTED_PDF);
    EXPECT_FALSE(e->diagnostics()[0].source_locator);
}

TEST(GuardedDocument, ObjectHeadersAreChecked) {
    struct Case {
        // The cases show what is compared: the object number, an integer generation and the
        // keyword. A generation of 7 passes although the header originally said 0.
        const char* header;
        bool passes;
    } cases[] = {{"3 0 obj", true}, {"3 7 obj", true}, {"1 0 obj", false}, {"3 x obj", false}, {"3 0 xyz", false}};
    for (const auto& c : cases) {
        std::string file = testing::simple_pdf(1);
        // Every replacement is 7 characters long, like the original header, so the offsets in the
        // cross-reference table stay valid.
        file.replace(file.find("3 0 obj"), 7, c.header);
        // Opening succeeds even with a damaged header, because object 3 is not read until getobj
        // asks for it.
        Opened o(file);
        o.budget.locator = PdfSourceLocator(0, 4);
        auto e = ingestion_error([&] { o.document->getobj(3); });
        EXPECT_EQ(!e, c.passes) << c.header;
        if (e) {
            EXPECT_EQ(e->code(), Code::MALFORMED_PDF) << c.header;
            EXPECT_EQ(e->diagnostics()[0].source_locator, PdfSourceLocator(0, 4)) << c.header;
        }
    }
}

TEST(GuardedDocument, CrossReferenceAndObjectStreamsAreReadThroughTheBoundedDecoder) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    b.add_stream("/Filter /FlateDecode", deflate_bytes("BT ET"));
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 3 0 R >>");
    Opened o(b.build_with_xref_stream(1, true));
    EXPECT_TRUE(dict_get(*o.document->catalog(), "Type").is_name("Catalog"));
    EXPECT_EQ(o.document->resolve(Ref{4, 0}).as_dict()->at("Contents").as_ref().objid, 3);
    EXPECT_EQ(o.document->getobj(3).as_stream()->get_data(), "BT ET");
    // The page content accounts for just 5 decoded bytes, so anything above that was charged for
    // the file's own structure.
    EXPECT_GT(o.budget.decoded_bytes, 5) << "the xref and object streams were charged too";

    // A bomb as the cross-reference stream, then as the object stream.
    const std::string bomb = deflate_bytes(std::string(200'000'000, '\0'));
    // The cap of 1048576 bytes lies above the compressed size of the zeros and far below their
    // 200000000 decoded bytes, so it is the output that breaks it.
    auto limits = with_limits({{"max_stream_bytes", std::int64_t{1 << 20}}});
    auto e = open_error(b.build_with_xref_stream(1, true, &bomb), limits);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), Code::RESOURCE_LIMIT);
    // open_error performs no lookup of its own, so this failure shows that opening already decodes
    // the object stream.
    e = open_error(b.build_with_xref_stream(1, true, nullptr, &bomb), limits);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), Code::RESOURCE_LIMIT);
    EXPECT_EQ(e->diagnostics()[0].details->name, "max_stream_bytes");
}

TEST(GuardedDocument, AnIndirectCrossReferenceStreamLengthIsNoWarning) {
    PdfBuilder b;
    b.add("<< /Type /Catalog >>");
    std::string file = b.build_with_xref_stream(1, false);
    // Point the stream's length at an object placed before it.
    const auto length_at = file.find("/Length ", file.find("/Type /XRef"));
    const auto length_end = file.find(" >>", length_at);
    // This stream supplies the table used to look up objects, so an indirect length cannot be
    // resolved while reading it. The edit lies behind the start of the stream object, so startxref
    // still points to the right place.
    file.replace(length_at, length_end - length_at, "/Length 9 0 R");
    Budget budget{ParseOptions{}};
    // Opened activates no scope, so this test builds its parts by hand. Without an active budget
    // the count would stay 0 whatever was logged.
    ActiveBudgetScope scope(budget);
    GuardedParser parser(file, budget);
    GuardedDocument document(parser, budget);
    EXPECT_TRUE(dict_get(*document.catalog(), "Type").is_name("Catalog"));
    EXPECT_EQ(budget.warnings, 0);
}

TEST(GuardedDocument, HugeDeclaredLengthsAreNotAllocated) {
    PdfBuilder b;
    b.add("<< /Type /Catalog >>");
    // This length does not fit in 32 bits, while the next one still fits in a signed 32-bit
    // integer, so both number ranges are covered.
    b.add("<< /Length 999999999999 >>\nstream\nBT ET\nendstream");
    b.add("<< /Length 2000000000 >>\nstream\nBT ET\nendstream");
    Opened o(b.build(1), with_limits({{"max_stream_bytes", std::int64_t{100}}}));
    // The cap of 100 applies to the bytes really present, not to the declared length: five bytes
    // are found before endstream and accepted.
    EXPECT_EQ(o.document->getobj(2).as_stream()->get_data(), "BT ET");
    EXPECT_EQ(o.document->getobj(3).as_stream()->get_data(), "BT ET");
}

TEST(GuardedDocument, CancellationWhileOpeningLeavesNoDocument) {
    int reads = 0;
    // The callback returns false for the first three checks and true from the fourth on, so
    // cancellation strikes while opening is under way. The counter is captured by reference and so
    // survives copies of the options.
    ParseOptions options{ParserLimits(), [&] { return ++reads > 3; }};
    auto e = open_error(testing::simple_pdf(3), options);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), Code::CANCELLED);
}

TEST(GuardedDocument, TruncatedCrossReferenceIsAParserError) {
    std::string file = testing::simple_pdf(2);
    const auto xref = file.find("xref\n");
    // Keeps 30 bytes from the start of the table, which loses the trailer, then adds a valid
    // ending. The table's offset is unchanged, so the parser finds it and fails inside it.
    file = file.substr(0, xref + 30) + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    Budget b{ParseOptions{}};
    GuardedParser p(file, b);
    // Broken syntax leaves the constructor as PdfParserError. Code that opens documents has to
    // expect this type besides PdfIngestionError.
    EXPECT_THROW(GuardedDocument d(p, b), PdfParserError);
}

}  // namespace
}  // namespace leafmill::pdf
