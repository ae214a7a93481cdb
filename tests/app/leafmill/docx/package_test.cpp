/*
 * Checks how a ZIP container is opened as a DOCX package and how its XML parts are then read.
 * Constructing Package does the container work: signature, entry names, methods, limits, a
 * verifying read of the contents, and payload warnings. XML is parsed later, when xml or locators
 * is called, so a package can open well and still hold a part that fails. Refusals arrive as
 * DocxIngestionError, while warnings collect in the diagnostics vector handed to the constructor.
 */
#include "app/leafmill/docx/package.h"

#include "tests/app/leafmill/docx/docx_fixture.h"

#include <gtest/gtest.h>
#include <libxml/parserInternals.h>

using namespace leafmill::docx;
using docx_fixture::zip;

namespace {

struct Opened {
    Budget budget;
    std::vector<IRDiagnostic> diagnostics;
    std::string data;
    std::unique_ptr<Package> package;
};

std::unique_ptr<Opened> open(std::string data, ParserLimits limits = {}) {
    // The bytes are moved into the struct first and Package is built from that copy, which lives
    // as long as the returned object.
    auto o = std::make_unique<Opened>(Opened{Budget(ParseOptions{.limits = limits}), {}, std::move(data), nullptr});
    o->package = std::make_unique<Package>(o->data, o->budget, o->diagnostics);
    return o;
}

// For faults found while opening. An unexpected success fails the test and yields a placeholder
// diagnostic, so the caller can go on comparing.
IRDiagnostic open_error(std::string data, ParserLimits limits = {}) {
    try {
        open(std::move(data), limits);
    } catch (const DocxIngestionError& e) {
        return e.diagnostics().front();
    }
    ADD_FAILURE() << "package opened";
    return IRDiagnostic{Severity::Error, Code::INVALID_ZIP, "none"};
}

}  // namespace

TEST(DocxPackage, RefusesNonZipAndUnreadableInput) {
    EXPECT_EQ(open_error("PK").message, "Input is not a DOCX ZIP package.");
    // An archive with no entries begins with the end-of-directory record instead of a local file
    // header, so it is refused like input that is not a ZIP.
    EXPECT_EQ(open_error(ZipWriter().finish()).message, "Input is not a DOCX ZIP package.");
    // The right signature gets past the first check, but the filler after it holds no ZIP
    // directory, hence the different message.
    EXPECT_EQ(open_error(std::string("PK\x03\x04", 4) + std::string(40, 'x')).message,
              "Input is not a readable ZIP package.");
    ZipWriteEntry bad_name{"x", ""};
    bad_name.raw_name = "\xFF.xml";  // flagged as UTF-8, which it is not
    EXPECT_EQ(open_error(zip({bad_name})).message, "Input is not a readable ZIP package.");
    // The input is no ZIP either, so getting the limit error shows that size is checked before the
    // signature. 65 bytes is one above the ceiling.
    const auto big = open_error(std::string(65, 'x'), ParserLimits{.max_file_bytes = 64});
    EXPECT_EQ(big.code, Code::RESOURCE_LIMIT);
    EXPECT_EQ(big.details->limit_name, "max_file_bytes");
}

TEST(DocxPackage, RefusesDuplicateAndUnsafeNames) {
    struct Case {
        std::vector<std::string> names;
        Code code;
        const char* message;
    };
    // Names are compared after folding case, decoding percent escapes and dropping a trailing
    // slash, so each of the first three pairs is one name written twice. Among the unsafe ones, a
    // path segment may not end in a dot or a space, %25 is refused because it decodes to another
    // percent sign, %zz is not hexadecimal, and %FF is not valid UTF-8.
    const std::vector<Case> cases = {
        {{"a.xml", "A.XML"}, Code::DUPLICATE_ENTRY, "Duplicate or aliased ZIP entry name."},
        {{"a b.xml", "a%20b.xml"}, Code::DUPLICATE_ENTRY, "Duplicate or aliased ZIP entry name."},
        {{"word/", "word"}, Code::DUPLICATE_ENTRY, "Duplicate or aliased ZIP entry name."},
        {{"/a.xml"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a//b.xml"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a/./b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"../b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a./b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a /b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a\\b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"c:b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a?b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a#b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a%25b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a%zzb"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a%FFb"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
        {{"a\x01" "b"}, Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name."},
    };
    for (const auto& c : cases) {
        std::vector<ZipWriteEntry> entries;
        for (const auto& n : c.names) entries.push_back({n, ""});
        const auto d = open_error(zip(entries));
        EXPECT_EQ(d.code, c.code) << c.names.back();
        EXPECT_EQ(d.message, c.message) << c.names.back();
        // The diagnostic leaves part empty for a refused or duplicate name rather than repeating
        // it there.
        EXPECT_FALSE(d.part) << c.names.back();
    }
    // A NUL inside the stored name is unsafe even though the cut name is fine.
    ZipWriteEntry nul{"a.xml", ""};
    // The explicit length of 7 keeps the NUL and the x behind it; without it the string would end
    // at a.xml and the case would test nothing.
    nul.raw_name = std::string("a.xml\0x", 7);
    EXPECT_EQ(open_error(zip({nul})).message, "Unsafe ZIP entry name.");
    // Escapes of an ordinary space and directory entries are safe.
    EXPECT_NO_THROW(open(zip({{"a%20b.xml", ""}, {"word/", ""}})));
    EXPECT_TRUE(safe_name("a%20b"));
    EXPECT_FALSE(safe_name(""));
}

TEST(DocxPackage, RefusesSymlinksEncryptionAndOtherMethods) {
    ZipWriteEntry link{"a.xml", "x"};
    // The upper 16 bits of the external attributes hold the Unix file mode, and this one has the
    // symbolic-link file type.
    link.external_attributes = 0xA1FFu << 16;
    EXPECT_EQ(open_error(zip({link})).message, "Symbolic ZIP entries are unsupported.");
    ZipWriteEntry enc{"a.xml", "x"};
    // Bit 0 of the general-purpose flags marks an encrypted entry in the ZIP format.
    enc.flags = 1;
    EXPECT_EQ(open_error(zip({enc})).code, Code::UNSUPPORTED_PROFILE);
    for (std::uint16_t method : {12, 14}) {
        ZipWriteEntry e{"a.xml", "x", method};
        EXPECT_EQ(open_error(zip({e})).message, "Encrypted or unsupported ZIP compression.");
    }
}

TEST(DocxPackage, LimitsAtAndAboveTheirCeilings) {
    // A ceiling is inclusive: two entries pass under a limit of two, and the third trips it.
    EXPECT_NO_THROW(open(zip({{"a", ""}, {"b", ""}}), ParserLimits{.max_entries = 2}));
    EXPECT_EQ(open_error(zip({{"a", ""}, {"b", ""}, {"c", ""}}), ParserLimits{.max_entries = 2}).details->limit_name,
              "max_entries");
    ZipWriteEntry ratio{"a.bin", std::string(201, 'a'), 0};
    // A declared compressed size of zero must neither divide by zero nor slip past the ratio check
    // when the entry has content. The e.bin entry below is empty on both sides and passes.
    ratio.compressed_size_override = 0;
    const auto r = open_error(zip({ratio}));
    EXPECT_EQ(r.details->limit_name, "max_compression_ratio");
    EXPECT_EQ(r.part, "a.bin");
    EXPECT_NO_THROW(open(zip({{"e.bin", ""}})));
    // Each entry is 4 bytes and within the limit of 7, but together they make 8. The sum belongs
    // to no single entry, so part is empty.
    const auto total = open_error(zip({{"a", "1234"}, {"b", "1234"}}), ParserLimits{.max_total_bytes = 7});
    EXPECT_EQ(total.details->limit_name, "max_total_bytes");
    EXPECT_FALSE(total.part);
    // The upper-case extension still counts as XML, so the smaller ceiling for XML parts applies
    // to its 3 bytes.
    EXPECT_EQ(open_error(zip({{"a.XML", "123"}}), ParserLimits{.max_xml_part_bytes = 2}).details->limit_name,
              "max_xml_part_bytes");
    // The declared size lies, so the read count trips the per-entry ceiling.
    ZipWriteEntry bomb{"a.bin", std::string(200000, 'z')};
    bomb.uncompressed_size_override = 10;
    const auto read = open_error(zip({bomb}), ParserLimits{.max_entry_bytes = 100000});
    EXPECT_EQ(read.details->limit_name, "max_entry_bytes");
    // Reading goes in blocks of 65536 bytes. The first block stays below 100000, the second brings
    // the count to 131072 and stops the read, so the full 200000 bytes are not unpacked. A
    // different block size would change this number.
    EXPECT_EQ(read.details->observed, Number{std::int64_t{65536 * 2}});
}

TEST(DocxPackage, VerificationReadCatchesSizeAndCrcFaults) {
    ZipWriteEntry shorter{"a.xml", "<a/>"};
    // The content is 4 bytes while the directory claims 5, so the size comparison after reading
    // fails.
    shorter.uncompressed_size_override = 5;
    const auto s = open_error(zip({shorter}));
    EXPECT_EQ(s.message, "ZIP entry size does not match its directory.");
    EXPECT_EQ(s.part, "a.xml");
    ZipWriteEntry crc{"a.xml", "<a/>"};
    crc.crc_override = 1234;
    const auto c = open_error(zip({crc}));
    EXPECT_EQ(c.message, "ZIP entry is unreadable or failed CRC validation.");
    EXPECT_EQ(c.part, "a.xml");
    std::string noisy;
    // Pseudo-random bytes from a fixed seed are used because they barely compress. The compressed
    // stream is then far longer than the 200 bytes declared below, and reading ends in the middle
    // of it. Unsigned arithmetic wraps, so the bytes are the same on each run.
    for (unsigned i = 0, x = 7; i < 1000; ++i) noisy.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    ZipWriteEntry truncated{"a.xml", noisy};
    truncated.compressed_size_override = 200;
    const auto t = open_error(zip({truncated}));
    EXPECT_EQ(t.message, "ZIP entry is unreadable or failed CRC validation.");
    EXPECT_EQ(t.part, "a.xml");
    // The third field selects method 0, stored, showing that the CRC is checked even when nothing
    // is decompressed.
    ZipWriteEntry stored_crc{"a.xml", "<a/>", 0};
    stored_crc.crc_override = 99;
    EXPECT_EQ(open_error(zip({stored_crc})).code, Code::CORRUPT_PACKAGE);
}

TEST(DocxPackage, PayloadWarnings) {
    // Entries are recognised by name, by extension regardless of case, or by leading bytes:
    // data.bin and elf.bin have harmless names but start like Windows and ELF executables. For
    // vba.bin inside an embeddings folder the macro rule wins. Warnings follow archive order, and
    // plain.txt produces none.
    auto o = open(zip({{"word/vbaProject.bin", ""},
                       {"word/embeddings/oleObject1.bin", "x"},
                       {"tool.EXE", "x"},
                       {"data.bin", "MZ\x90"},
                       {"elf.bin", "\x7F" "ELFx"},
                       {"word/embeddings/", ""},
                       {"x/embeddings/vba.bin", ""},
                       {"plain.txt", "hello"}}));
    std::vector<std::pair<Code, std::string>> got;
    for (const auto& d : o->diagnostics) got.emplace_back(d.code, *d.part);
    const std::vector<std::pair<Code, std::string>> expected = {
        {Code::MACRO_IGNORED, "word/vbaProject.bin"},
        {Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "word/embeddings/oleObject1.bin"},
        {Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "tool.EXE"},
        {Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "data.bin"},
        {Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "elf.bin"},
        {Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "word/embeddings/"},
        {Code::MACRO_IGNORED, "x/embeddings/vba.bin"},
    };
    EXPECT_EQ(got, expected);
    // A directory entry can cause a warning, but it is not listed as a part.
    EXPECT_EQ(o->package->names().count("word/embeddings/"), 0u);
    EXPECT_EQ(o->diagnostics.front().severity, Severity::Warning);
}

TEST(DocxPackage, XmlParsingUnderLimits) {
    const std::string three = "<a><b/><c/></a>";
    // Several of these parts are invalid, yet opening succeeds because XML is parsed on request.
    // p.xml has exactly three elements and deep.xml exactly three levels, so both sit on the
    // ceilings and must pass.
    auto o = open(zip({{"p.xml", three}, {"empty.xml", ""}, {"open.xml", "<a><b></a>"},
                       {"dtd.xml", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>"},
                       {"deep.xml", "<a><b><c/></b></a>"}, {"dir/", ""}}),
                  ParserLimits{.max_xml_elements = 3, .max_xml_depth = 3});
    const XmlElement& root = o->package->xml("p.xml");
    // The same address twice means the parsed tree is kept by the package and handed out again.
    EXPECT_EQ(&root, &o->package->xml("p.xml"));
    EXPECT_EQ(root.elements().size(), 2u);
    EXPECT_NO_THROW(o->package->xml("deep.xml"));
    // If no error is thrown, the placeholder carries a code and message that match none of the
    // expectations below, so the comparison fails by itself.
    auto err = [&](const std::string& part) {
        try {
            o->package->xml(part);
        } catch (const DocxIngestionError& e) {
            return e.diagnostics().front();
        }
        return IRDiagnostic{Severity::Error, Code::INVALID_ZIP, "none"};
    };
    EXPECT_EQ(err("empty.xml").code, Code::MALFORMED_XML);
    EXPECT_EQ(err("open.xml").message, "Package XML is malformed or exceeds XML parser safeguards.");
    EXPECT_EQ(err("dtd.xml").code, Code::UNSAFE_XML);
    EXPECT_EQ(err("dtd.xml").part, "dtd.xml");
    EXPECT_EQ(err("dir/").code, Code::MISSING_OPC_PART);
    // Lookup is case-sensitive, unlike the duplicate check on names at opening.
    EXPECT_EQ(err("P.xml").message, "Required package part is missing.");

    auto big = open(zip({{"p.xml", "<a><b/><c/><d/></a>"}, {"d.xml", "<a><b><c><d/></c></b></a>"}}),
                    ParserLimits{.max_xml_elements = 3, .max_xml_depth = 3});
    try {
        big->package->xml("p.xml");
        ADD_FAILURE();
    } catch (const DocxIngestionError& e) {
        EXPECT_EQ(e.diagnostics().front().details->limit_name, "max_xml_elements");
        EXPECT_EQ(e.diagnostics().front().part, "p.xml");
    }
    // d.xml has four elements as well as four levels. The element limit is left at its default
    // here so that depth is what trips.
    auto deep = open(zip({{"d.xml", "<a><b><c><d/></c></b></a>"}}), ParserLimits{.max_xml_depth = 3});
    try {
        deep->package->xml("d.xml");
        ADD_FAILURE();
    } catch (const DocxIngestionError& e) {
        EXPECT_EQ(e.diagnostics().front().details->limit_name, "max_xml_depth");
    }
}

TEST(DocxPackage, LocatorsSkipCommentsAndCountPerExpandedName) {
    const std::string xml = std::string("<w:document xmlns:w=\"") + docx_fixture::W_NS +
                            "\" xmlns:x=\"urn:x\"><w:body><w:p/><!-- c --><?pi x?><w:p><w:r/><w:r/></w:p>"
                            "<x:p/><w:tbl/></w:body></w:document>";
    auto o = open(zip({{"word/document.xml", xml}}));
    const auto locs = o->package->locators("word/document.xml");
    // Locators are keyed by element address, so these nodes must come from the same package, whose
    // kept tree makes the lookups match.
    const XmlElement& root = o->package->xml("word/document.xml");
    // Eight elements: document, body, two w:p, two w:r, x:p and tbl. The comment and the
    // processing instruction get no locator.
    EXPECT_EQ(locs.size(), 8u);
    const XmlElement* body = root.elements().at(0);
    const auto kids = body->elements();
    EXPECT_EQ(locs.at(&root).path, "/w:document[1]");
    EXPECT_EQ(locs.at(kids[1]).path, "/w:document[1]/w:body[1]/w:p[2]");
    EXPECT_EQ(locs.at(kids[1]->elements()[1]).path, "/w:document[1]/w:body[1]/w:p[2]/w:r[2]");
    // Positions are counted among siblings with the same namespace and local name, so x:p starts
    // again at 1 after two w:p. Its namespace is written out in the Q{...} form instead of the
    // prefix used in the document.
    EXPECT_EQ(locs.at(kids[2]).path, "/w:document[1]/w:body[1]/Q{urn:x}p[1]");
    EXPECT_EQ(locs.at(kids[3]).path, "/w:document[1]/w:body[1]/w:tbl[1]");
    EXPECT_EQ(locs.at(kids[3]).part, "word/document.xml");
}

TEST(DocxPackage, BasenameOnly) {
    // Both slash styles separate folders and the last of either kind decides; a trailing separator
    // leaves an empty name.
    EXPECT_EQ(basename_only("a\\b/c.docx"), "c.docx");
    EXPECT_EQ(basename_only("a/b\\c.docx"), "c.docx");
    EXPECT_EQ(basename_only("dir/"), "");
    EXPECT_EQ(basename_only("plain.docx"), "plain.docx");
}

namespace {
// The count is global because libxml2 takes a plain function pointer with no room for test state.
int g_entity_loads = 0;
xmlParserInputPtr counting_loader(const char*, const char*, xmlParserCtxtPtr) {
    ++g_entity_loads;
    return nullptr;
}
}  // namespace

TEST(DocxPackage, DoctypeIsRefusedBeforeAnyElementIsRead) {
    const std::string big = docx_fixture::entity_attribute_document();
    struct Case {
        std::string xml;
        ParserLimits limits;
    };
    // A one-element ceiling would be hit first if elements were read before the refusal.
    const std::vector<Case> cases = {
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><b x=\"&e;\"/><c/></a>", ParserLimits{.max_xml_elements = 1}},
        {"<!DOCTYPE a><a><b/><c/></a>", ParserLimits{.max_xml_elements = 1}},
        {big, ParserLimits{.max_xml_elements = 1}},
        {big, ParserLimits{}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto o = open(zip({{"p.xml", cases[i].xml}}), cases[i].limits);
        // The last case runs without the one-element ceiling, so the time bound is what would
        // reveal entities being expanded before the refusal.
        const auto started = monotonic_seconds();
        try {
            o->package->xml("p.xml");
            ADD_FAILURE() << "case " << i << " was read";
        } catch (const DocxIngestionError& e) {
            EXPECT_EQ(e.code(), Code::UNSAFE_XML) << i;
            EXPECT_EQ(e.diagnostics().front().message, "DTD declarations are outside the supported XML profile.") << i;
            EXPECT_EQ(e.diagnostics().front().part, "p.xml") << i;
        }
        EXPECT_LT(monotonic_seconds() - started, 2.0) << i;
    }
}

TEST(DocxPackage, ExternalEntitiesAreNeverLoaded) {
    // The loader is a process-wide setting, so it is saved here and put back after the loop;
    // otherwise later tests would run with the counting one.
    const xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(counting_loader);
    g_entity_loads = 0;
    // The external DTD and the external entity are two separate reasons to call the loader. q.xml
    // has no DOCTYPE, so its undeclared entity is malformed XML rather than unsafe XML.
    const std::string xml = "<!DOCTYPE a SYSTEM \"http://example.org/a.dtd\" [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                            "<a>&x;</a>";
    auto o = open(zip({{"p.xml", xml}, {"q.xml", "<a>&undeclared;</a>"}}));
    std::vector<Code> got;
    for (const char* part : {"p.xml", "q.xml"}) {
        try {
            o->package->xml(part);
        } catch (const DocxIngestionError& e) {
            got.push_back(e.code());
        }
    }
    xmlSetExternalEntityLoader(previous);
    EXPECT_EQ(got, (std::vector<Code>{Code::UNSAFE_XML, Code::MALFORMED_XML}));
    EXPECT_EQ(g_entity_loads, 0);
}
