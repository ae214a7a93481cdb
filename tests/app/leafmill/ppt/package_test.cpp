/*
 * Checks the layer that opens a presentation as a ZIP archive, reads its XML parts and resolves
 * the relationships between them. Each test writes an archive in memory with ZipWriter, often with
 * a wrong flag, size or checksum set on a ZipWriteEntry, and opens it as a Package. The outcome
 * helper turns success or failure into a string, so tables of cases can compare both in one
 * column. Helpers build on it in steps: open only constructs the Package, xml_outcome also reads a
 * part, and target_outcome also reads the relationships of a slide.
 */
#include "app/leafmill/ppt/package.h"

#include "app/leafmill/docx/xml_reader.h"
#include "tests/app/leafmill/ppt/ppt_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using leafmill::docx::ZipWriteEntry;
using leafmill::docx::ZipWriter;
using leafmill::ppt::Package;
using leafmill::ppt::ParseOptions;
using leafmill::ppt::PptIngestionError;

// The code and message of the refusal, "ok" when there is none, "low-level"
// for a failure of the package error kinds.
std::string outcome(const std::function<void()>& action) {
    // The refusal type is caught ahead of the general handler so that its code and message reach
    // the result.
    try {
        action();
        return "ok";
    } catch (const PptIngestionError& e) {
        return e.code() + " " + e.message();
    } catch (const std::exception& e) {
        // Failures of the archive or XML reader count as one kind here, whatever their text. Other
        // exceptions keep their message, so an unexpected one shows its cause in the failed
        // comparison.
        if (leafmill::ppt::is_package_error(e)) return "low-level";
        return std::string("other: ") + e.what();
    }
}

// Nothing is read after construction, so each refusal a test expects from this helper has to come
// from the Package constructor itself.
std::string open(const std::vector<ZipWriteEntry>& entries, ParseOptions options = {}) {
    ZipWriter w;
    for (const auto& e : entries) w.add(e);
    const std::string bytes = w.finish();
    fuzz_seeds::keep("pptx_package", bytes);
    return outcome([&] { Package p(bytes, options); });
}

// Expected refusals hold the code, a space and the message, just as outcome joins them, so a
// change to either part breaks the tests.
const std::string UNSAFE = "INVALID_PACKAGE Unsafe ZIP entry name.";
const std::string DUPLICATE = "INVALID_PACKAGE Duplicate ZIP entry.";
const std::string LIMIT = "RESOURCE_LIMIT PPT ingestion resource limit exceeded.";
const std::string BAD_SIZE = "INVALID_PACKAGE Invalid ZIP entry size.";
const std::string ENCRYPTION = "UNSUPPORTED_PROFILE Unsupported ZIP encryption or compression.";

TEST(PptPackage, EntryNamesAreScreenedBeforeAnythingElse) {
    struct Case {
        const char* why;
        std::vector<std::string> names;
        std::string expected;
    };
    // Names are judged after percent-decoding: "%2e%2e/x.xml" becomes "../x.xml" and is refused,
    // while "a%2Fb.xml" becomes "a/b.xml" and passes. Duplicates are found on the decoded name
    // with case folded and the trailing slash dropped, so "ppt/" meets "PPT", and the sharp s
    // folds to "ss" and meets "STRASSE.xml".
    const std::vector<Case> cases = {
        {"escaped dot segments decode to a parent step", {"%2e%2e/x.xml"}, UNSAFE},
        {"an escaped percent decodes to a percent", {"a%25b.xml"}, UNSAFE},
        {"an escaped slash decodes to a plain folder", {"a%2Fb.xml"}, "ok"},
        {"a segment ending in a space", {"a /b.xml"}, UNSAFE},
        {"a segment beginning with a space", {" a/b.xml"}, "ok"},
        {"a segment ending in a dot", {"a./b.xml"}, UNSAFE},
        {"a leading slash is an empty segment", {"/a.xml"}, UNSAFE},
        {"two slashes in a row", {"a//b.xml"}, UNSAFE},
        {"a backslash", {"a\\b.xml"}, UNSAFE},
        {"a drive colon", {"c:/b.xml"}, UNSAFE},
        {"a query mark", {"a?.xml"}, UNSAFE},
        {"a control character", {"a\x01.xml"}, UNSAFE},
        {"a directory and a file differing in the trailing slash and case", {"ppt/", "PPT"}, DUPLICATE},
        {"two files differing in case", {"ppt/slides/Slide1.xml", "ppt/slides/slide1.xml"}, DUPLICATE},
        {"case folding beyond ASCII", {"STRASSE.xml", "stra\xC3\x9F" "e.xml"}, DUPLICATE},
        {"an escape and its plain form", {"a%2Fb.xml", "a/b.xml"}, DUPLICATE},
    };
    for (const auto& c : cases) {
        std::vector<ZipWriteEntry> entries;
        // A name ending in a slash is a directory entry and gets no content. Looking at the last
        // character needs a name that is not empty.
        for (const auto& n : c.names) entries.push_back(ZipWriteEntry{n, n.back() == '/' ? "" : "x"});
        EXPECT_EQ(open(entries), c.expected) << c.why;
    }
}

TEST(PptPackage, NulSymlinkAndEncryptionEntries) {
    ZipWriteEntry nul{"a.xml", "x"};
    // The length 7 is given because a string built from the literal alone would stop at the NUL
    // and hold just "a.xml".
    nul.raw_name = std::string("a.xml\0b", 7);
    EXPECT_EQ(open({nul}), UNSAFE) << "a stored name holding NUL";
    ZipWriteEntry link{"a.xml", "x"};
    // The upper 16 bits of the external attributes hold the Unix mode. Octal 0120777 has the file
    // type of a symbolic link, 0100644 below that of a regular file, so the type decides and not
    // the mere presence of a mode.
    link.external_attributes = 0120777u << 16;
    EXPECT_EQ(open({link}), UNSAFE) << "a symbolic link";
    ZipWriteEntry file_mode{"a.xml", "x"};
    file_mode.external_attributes = 0100644u << 16;
    EXPECT_EQ(open({file_mode}), "ok") << "a plain file mode";
    ZipWriteEntry encrypted{"a.xml", "x"};
    // Bit 0 of the ZIP flags marks an encrypted entry.
    encrypted.flags = 1;
    EXPECT_EQ(open({encrypted}), ENCRYPTION);
    // This entry breaks two rules at once, so the answer shows which test runs first.
    ZipWriteEntry encrypted_unsafe{"../a.xml", "x"};
    encrypted_unsafe.flags = 1;
    EXPECT_EQ(open({encrypted_unsafe}), UNSAFE) << "names are tested before flags";
    ZipWriteEntry bzip{"a.xml", "x"};
    // Method 12 is bzip2 in the ZIP format. It gets the same refusal as encryption.
    bzip.method = 12;
    EXPECT_EQ(open({bzip}), ENCRYPTION);
}

TEST(PptPackage, SizeEntryAndRatioLimitsAreInclusive) {
    ZipWriter w;
    w.add("a.xml", "x");
    w.add("b/", "");
    const std::string bytes = w.finish();
    // The limits are set to just what the archive has, its own byte count and two entries, to show
    // that reaching a limit is allowed and only passing it is refused.
    ParseOptions exact;
    exact.max_file_bytes = static_cast<std::int64_t>(bytes.size());
    exact.max_entries = 2;
    EXPECT_EQ(outcome([&] { Package p(bytes, exact); }), "ok");
    ParseOptions small_file = exact;
    small_file.max_file_bytes -= 1;
    EXPECT_EQ(outcome([&] { Package p(bytes, small_file); }), LIMIT) << "one byte over, before any ZIP structure";
    // The text is 16 bytes long, one over the limit, and is no archive. Getting the limit message
    // and not "low-level" proves that the size is tested first.
    ParseOptions sixteen;
    sixteen.max_file_bytes = 15;
    EXPECT_EQ(outcome([&] { Package p("not a zip at all", sixteen); }), LIMIT) << "the size is held before the archive";
    ParseOptions few_entries = exact;
    few_entries.max_entries = 1;
    EXPECT_EQ(outcome([&] { Package p(bytes, few_entries); }), LIMIT) << "directory entries count";

    // Declared sizes are held against the ratio before any data is read: a
    // stored byte declared as 200 bytes passes the ratio and then fails its
    // count; declared as 201 it is over the ratio.
    struct Case {
        std::string content;
        std::uint64_t declared;
        std::string expected;
    };
    // An entry with no stored bytes is treated like one with a single byte: 200 passes the ratio
    // test and 201 does not, so the ratio is never taken over zero.
    const std::vector<Case> cases = {
        {"x", 200, BAD_SIZE}, {"x", 201, LIMIT}, {"", 200, BAD_SIZE}, {"", 201, LIMIT}, {"x", 1, "ok"}};
    for (const auto& c : cases) {
        ZipWriteEntry e{"a.xml", c.content};
        // Method 0 stores the content as it is, so the stored size equals the content size and the
        // ratio is just the declared number for one byte.
        e.method = 0;
        e.uncompressed_size_override = c.declared;
        EXPECT_EQ(open({e}), c.expected) << c.content.size() << " bytes declared as " << c.declared;
    }
    // The same 1000 bytes are opened under limits of 999 and 1000, one on each side of the border.
    ZipWriteEntry big{"a.xml", std::string(1000, 'a')};
    ParseOptions entry_limit;
    entry_limit.max_entry_bytes = 999;
    EXPECT_EQ(open({big}, entry_limit), LIMIT);
    entry_limit.max_entry_bytes = 1000;
    EXPECT_EQ(open({big}, entry_limit), "ok");
    ParseOptions total_limit;
    // Two entries of 1000 bytes make 2000, one over the total, though neither is refused for its
    // own size.
    total_limit.max_total_bytes = 1999;
    EXPECT_EQ(open({big, ZipWriteEntry{"b.xml", std::string(1000, 'b')}}, total_limit), LIMIT);
}

TEST(PptPackage, EntryDataMustMatchItsDirectory) {
    ZipWriteEntry longer_declared{"a.xml", "hello"};
    // Declaring too much and declaring too little fail in different ways. Here the five bytes are
    // read whole and only the count is wrong, so the package layer refuses with its own message.
    longer_declared.uncompressed_size_override = 9;
    EXPECT_EQ(open({longer_declared}), BAD_SIZE) << "intact data shorter than declared";
    ZipWriteEntry shorter_declared{"a.xml", "hello world"};
    // With 5 declared for 11 bytes, reading ends at "hello" while the checksum covers the whole
    // text, so the failure comes from the archive reader.
    shorter_declared.uncompressed_size_override = 5;
    EXPECT_EQ(open({shorter_declared}), "low-level") << "data beyond the declared size is never counted; the CRC fails";
    ZipWriteEntry bad_crc{"a.xml", "hello"};
    bad_crc.crc_override = 1;
    EXPECT_EQ(open({bad_crc}), "low-level");
    EXPECT_EQ(outcome([] { Package p("", {}); }), "low-level") << "an empty input is no archive";
}

// The depth counts the root too: nested(2) gives "<e><e></e></e>".
std::string nested(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += "<e>";
    for (int i = 0; i < depth; ++i) out += "</e>";
    return out;
}

// The options apply to opening the archive as well as to reading the part. The extra directory
// entry lets a test ask for a name that is in the archive but is not a part.
std::string xml_outcome(const std::string& content, ParseOptions options = {}, const std::string& part = "a.xml") {
    ZipWriter w;
    w.add("a.xml", content);
    w.add("dir/", "");
    const std::string bytes = w.finish();
    fuzz_seeds::keep("pptx_package", bytes);
    return outcome([&] {
        Package p(bytes, options);
        (void)p.xml(part);
    });
}

TEST(PptPackage, PartsAreParsedUnderBounds) {
    EXPECT_EQ(xml_outcome(nested(128)), "ok");
    EXPECT_EQ(xml_outcome(nested(129)), LIMIT);
    ParseOptions few;
    // The root counts as an element: with nine children the document has ten and passes, with ten
    // it has eleven and is refused.
    few.max_elements = 10;
    EXPECT_EQ(xml_outcome("<r><e/><e/><e/><e/><e/><e/><e/><e/><e/></r>", few), "ok");
    EXPECT_EQ(xml_outcome("<r><e/><e/><e/><e/><e/><e/><e/><e/><e/><e/></r>", few), LIMIT);
    ParseOptions small_xml;
    // The two blanks after the root make the part six bytes long, so the limit holds for the bytes
    // of the part and not just for its markup.
    small_xml.max_xml_bytes = 5;
    EXPECT_EQ(xml_outcome("<r/>  ", small_xml), LIMIT);
    // The document is well formed and its declaration expands nothing, yet the mere presence of a
    // DTD is enough for the refusal.
    EXPECT_EQ(xml_outcome("<!DOCTYPE r [<!ELEMENT r ANY>]><r/>"), "INVALID_PACKAGE DTD declarations are unsupported.");
    EXPECT_EQ(xml_outcome("<r><e></r>"), "low-level");
    // Entity a is 16 characters long and each of the ten entities b to k refers ten times to the
    // one before it. Expanding k would give 16 times ten to the tenth, or 160 thousand million
    // characters.
    std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string refs;
        // Subtracting from a char gives an int, so the cast is needed to append the letter before
        // c and not a number.
        for (int i = 0; i < 10; ++i) refs += std::string("&") + static_cast<char>(c - 1) + ";";
        bomb += std::string("<!ENTITY ") + c + " \"" + refs + "\">";
    }
    // The reference stands in an attribute value, which the parser has to expand while it reads
    // the start tag.
    bomb += "]><r x=\"&k;\"/>";
    // libxml2's own entity safeguards refuse the expansion: a syntax
    // failure, which the reader's entry point reports as a malformed package.
    EXPECT_EQ(xml_outcome(bomb), "low-level")
        << "refused without expanding the entities";
    const std::string unsupported = "UNSUPPORTED_PROFILE Strict or alternate presentation markup is unsupported.";
    // The namespace is arbitrary here, so the local name in some namespace is what counts; the
    // next case has the same name with no namespace and passes.
    EXPECT_EQ(xml_outcome("<r><mc:AlternateContent xmlns:mc=\"urn:any\"/></r>"), unsupported);
    EXPECT_EQ(xml_outcome("<r><AlternateContent/></r>"), "ok") << "no namespace, no alternate content";
    EXPECT_EQ(xml_outcome("<p:presentation xmlns:p=\"http://purl.oclc.org/ooxml/presentationml/main\"/>"), unsupported);
    EXPECT_EQ(xml_outcome("<r x:a=\"1\" xmlns:x=\"http://purl.oclc.org/ooxml/x\"/>"), "ok") << "attributes are not tested";
    const std::string missing = "INVALID_PACKAGE Required presentation part is missing.";
    // Part lookup is exact. The directory entry is no part, with its slash or without, and "A.xml"
    // does not find "a.xml", although names differing in case do count as duplicates when the
    // archive is opened.
    EXPECT_EQ(xml_outcome("<r/>", {}, "dir/"), missing);
    EXPECT_EQ(xml_outcome("<r/>", {}, "dir"), missing);
    EXPECT_EQ(xml_outcome("<r/>", {}, "A.xml"), missing);
}

TEST(PptPackage, CancellationComesBeforeTheTimeBudget) {
    ZipWriter w;
    w.add("a.xml", "<r/>");
    const std::string bytes = w.finish();
    // A negative timeout has run out before any work starts. With cancellation set as well, both
    // refusals apply and the cancellation has to win.
    ParseOptions both;
    both.timeout_seconds = -1;
    both.is_cancelled = [] { return true; };
    EXPECT_EQ(outcome([&] { Package p(bytes, both); }), "CANCELLED PPT ingestion cancelled.");
    ParseOptions expired;
    expired.timeout_seconds = -1;
    EXPECT_EQ(outcome([&] { Package p(bytes, expired); }), "TIMEOUT PPT ingestion exceeded its time budget.");
    // The callback reads this flag by reference. The first read succeeds and leaves the part
    // cached; the flag is then turned on, so the second read shows that the callback is asked even
    // when no parsing is left to do.
    bool cancel = false;
    ParseOptions later;
    later.is_cancelled = [&] { return cancel; };
    Package p(bytes, later);
    (void)p.xml("a.xml");
    cancel = true;
    EXPECT_EQ(outcome([&] { (void)p.xml("a.xml"); }), "CANCELLED PPT ingestion cancelled.") << "also for a cached part";
}

// The relationships of ppt/slides/slide1.xml holding one relationship.
std::string target_outcome(const std::string& target, std::string* resolved = nullptr,
                           const std::string& extra_attributes = "") {
    // The archive holds the parts that valid targets may reach. The target goes into the XML as it
    // is, so it must be text that can stand in a quoted attribute.
    ZipWriter w;
    for (const char* n : {"ppt/slides/slide1.xml", "ppt/slides/slide2.xml", "ppt/slides/slide 1.xml",
                          "ppt/media/image1.png", "x.xml"}) {
        w.add(n, "<r/>");
    }
    w.add("ppt/slides/_rels/slide1.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" Type=\"t\" Target=\"" + target + "\"" + extra_attributes + "/></Relationships>");
    const std::string bytes = w.finish();
    fuzz_seeds::keep("pptx_package", bytes);
    return outcome([&] {
        Package p(bytes, {});
        const auto& mapping = p.rels("ppt/slides/slide1.xml");
        // The target of a relationship is optional and empty for an external one, which
        // "(external)" makes visible. On a refusal the caller's string stays as it was.
        if (resolved) *resolved = mapping.at(0).second.second.value_or("(external)");
    });
}

TEST(PptPackage, RelationshipTargetsResolveWithinThePackage) {
    const std::string invalid = "INVALID_PACKAGE Invalid internal relationship target.";
    const std::string missing = "INVALID_PACKAGE Missing or unsafe relationship target.";
    struct Case {
        std::string target;
        std::string expected;  // a part name, or the refusal
    };
    // Relative targets start from ppt/slides, the folder of the source part. "../../x.xml" climbs
    // to the package root and is found; a third step would leave the package. A target with a
    // leading slash is taken from the root and its dot segment is not removed, so it finds
    // nothing. An empty query or fragment is reported as a missing part, not as an invalid target.
    // "%20" is decoded to a space, and letter case must match.
    const std::vector<Case> cases = {
        {"../media/image1.png", "ppt/media/image1.png"},
        {"./slide2.xml", "ppt/slides/slide2.xml"},
        {"/ppt/slides/slide2.xml", "ppt/slides/slide2.xml"},
        {"/ppt/./slides/slide2.xml", missing},
        {"../../../x.xml", missing},
        {"../../x.xml", "x.xml"},
        {"slide1.xml?x=1", invalid},
        {"slide1.xml#top", invalid},
        {"C:/x.xml", invalid},
        {"//host/x.xml", invalid},
        {" \t//host/x.xml", invalid},
        {"slide2.xml#", missing},
        {"slide2.xml?", missing},
        {"slide%201.xml", "ppt/slides/slide 1.xml"},
        {"..\\media\\image1.png", invalid},
        {"Slide2.xml", missing},
        {"//[host/x.xml", "low-level"},
    };
    for (const auto& c : cases) {
        std::string resolved;
        const std::string result = target_outcome(c.target, &resolved);
        // On success the resolved part name is compared and otherwise the refusal, so a single
        // column can expect either.
        EXPECT_EQ(result == "ok" ? resolved : result, c.expected) << c.target;
    }
    std::string external;
    // An absolute address is accepted here only because of the mode; the last check below gives
    // the same target with the mode in lower case and is refused.
    EXPECT_EQ(target_outcome("https://example.org/x", &external, " TargetMode=\"External\""), "ok");
    EXPECT_EQ(external, "(external)");
    EXPECT_EQ(target_outcome("", nullptr, " TargetMode=\"External\""),
              "INVALID_PACKAGE Invalid presentation relationship.")
        << "an empty target is refused even when external";
    EXPECT_EQ(target_outcome("https://example.org/x", nullptr, " TargetMode=\"external\""), invalid)
        << "only the exact mode makes a relationship external";
}

TEST(PptPackage, RelationshipPartsAndSelection) {
    const std::string rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    // The body goes into _rels/.rels, which describes the package itself and not one of its parts.
    // The root name can be changed to write a part with the wrong root.
    auto build = [&](const std::string& body, const std::string& root = "Relationships") {
        ZipWriter w;
        w.add("a.xml", "<r/>");
        w.add("b.xml", "<r/>");
        w.add("_rels/.rels", "<" + root + " xmlns=\"" + rel_ns + "\">" + body + "</" + root + ">");
        return w.finish();
    };
    const std::string kind = ppt_fixture::R_NS + "/officeDocument";
    auto rel = [&](const std::string& id, const std::string& target, const std::string& more = "") {
        return "<Relationship Id=\"" + id + "\" Type=\"" + kind + "\" Target=\"" + target + "\"" + more + "/>";
    };
    // Opening alone is enough to fail in these three cases, so the constructor reads the package
    // relationships and does not wait for a caller to ask.
    const std::string wrong_root = build("", "Rels");
    EXPECT_EQ(outcome([&] { Package p(wrong_root, {}); }), "INVALID_PACKAGE Invalid relationships root.");
    // The ids must be unique even when the targets differ.
    const std::string repeated = build(rel("rId1", "a.xml") + rel("rId1", "b.xml"));
    EXPECT_EQ(outcome([&] { Package p(repeated, {}); }), "INVALID_PACKAGE Invalid presentation relationship.");
    // All three attributes are present, so the element name alone causes the refusal.
    const std::string stranger = build("<Other Id=\"x\" Type=\"t\" Target=\"a.xml\"/>");
    EXPECT_EQ(outcome([&] { Package p(stranger, {}); }), "INVALID_PACKAGE Invalid presentation relationship.");

    const std::string ambiguous = "INVALID_PACKAGE Ambiguous or external presentation part.";
    struct Case {
        std::string body;
        std::string expected;
    };
    // Having no relationship of the wanted type gives an empty result and no refusal, which leaves
    // the decision to the caller. Two of them are refused even when both name the same part, and
    // so is a single external one.
    const std::vector<Case> cases = {
        {rel("rId1", "a.xml"), "a.xml"},
        {"", "(none)"},
        {rel("rId1", "a.xml") + rel("rId2", "a.xml"), ambiguous},
        {rel("rId1", "https://x/", " TargetMode=\"External\""), ambiguous},
    };
    for (const auto& c : cases) {
        const std::string bytes = build(c.body);
        std::string got;
        const std::string result = outcome([&] {
            Package p(bytes, {});
            // The empty source name stands for the package itself, and only the last piece of the
            // relationship type is passed.
            got = p.related("", "officeDocument").value_or("(none)");
            EXPECT_EQ(p.relationships().size(), 1u) << "the package relationships were discovered at opening";
        });
        EXPECT_EQ(result == "ok" ? got : result, c.expected) << c.body;
    }
}

TEST(PptPackage, RelationshipsPartNames) {
    // The name is the source's folder, then "_rels/", then its file name with ".rels" added. An
    // empty source follows the same rule and leaves just ".rels" in the folder.
    EXPECT_EQ(leafmill::ppt::rels_name(""), "_rels/.rels");
    EXPECT_EQ(leafmill::ppt::rels_name("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
    EXPECT_EQ(leafmill::ppt::rels_name("top.xml"), "_rels/top.xml.rels");
}

}  // namespace
