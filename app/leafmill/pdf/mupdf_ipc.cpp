// Frames and the result stream of the extraction worker.
#include "app/leafmill/pdf/mupdf_ipc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <variant>

namespace leafmill::pdf {

namespace {

// The one failure for malformed streams. Being noreturn, it lets callers use a value right after
// the check that guards it.
[[noreturn]] void protocol() { throw MuPdfProcessError("WORKER_PROTOCOL"); }

// The error number is passed in because a cleanup call made before this one may overwrite errno.
[[noreturn]] void os_error(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Low byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. get_u32 must
// mirror this.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint32_t get_u32(const unsigned char* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would
    // overflow at << 24.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void write_all(std::FILE* stream, std::string_view bytes) {
    // fwrite may only fill the stream's buffer, so success here does not mean the bytes reached
    // the file; write_stream checks fclose for that. EIO stands in when errno was left at zero.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        throw std::filesystem::filesystem_error("frame write failed", std::error_code(errno ? errno : EIO,
                                                                                      std::generic_category()));
}

// Reads up to `size` bytes; fewer only at the end of the stream.
std::string read_up_to(std::FILE* stream, std::size_t size) {
    // The whole buffer is allocated before reading, so a size taken from the stream must be
    // checked against the budget first, as Frames::read does.
    std::string out(size, '\0');
    std::size_t got = size ? std::fread(out.data(), 1, size, stream) : 0;
    if (got < size && std::ferror(stream))
        throw std::filesystem::filesystem_error("frame read failed",
                                                std::error_code(errno ? errno : EIO, std::generic_category()));
    out.resize(got);
    return out;
}

// Sums the line texts alone; nothing is added for breaks between lines or blocks.
std::int64_t page_codepoints(const PdfPageV4& page) {
    std::int64_t n = 0;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines) n += static_cast<std::int64_t>(line->text.size());
    return n;
}

// Closes the file when an exception leaves the scope. The normal path closes it by hand and must
// set f to null, or it would be closed twice.
struct FileCloser {
    std::FILE* f;
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

}  // namespace

std::FILE* create_exclusive(const std::filesystem::path& path) {
    // O_EXCL makes the call fail if the path already exists, so an earlier result is not
    // overwritten. The file is accessible to its owner alone, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) os_error("cannot create file", path, errno);
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // Saved before close(), which may change errno.
        int error = errno;
        ::close(fd);
        os_error("cannot open file", path, error);
    }
    return f;
}

// Charges one frame, written or read. The totals live in the budget, so Frames objects sharing it
// go on counting together; raw and wire mirror them. A first frame with 100 payload bytes brings
// the wire total to 8 + FRAME_HEADER_BYTES + 100. The limits are tested after the totals have been
// raised.
void Frames::account(std::int64_t wire_bytes, std::int64_t raw_bytes) {
    _budget.ipc_raw = _budget.ipc_raw.value_or(0) + raw_bytes;
    _budget.ipc_wire = _budget.ipc_wire.value_or(8) + static_cast<std::int64_t>(FRAME_HEADER_BYTES) + wire_bytes;
    raw = *_budget.ipc_raw;
    wire = *_budget.ipc_wire;
    _budget.limit("max_page_result_bytes", raw_bytes);
    _budget.limit("max_result_bytes", raw);
    _budget.limit("max_wire_page_bytes", wire_bytes);
    _budget.limit("max_wire_result_bytes", wire);
}

void Frames::write(std::FILE* stream, std::uint8_t kind, std::string_view data) {
    // Tested before compression so that no work goes into an oversized payload; account() repeats
    // the test with the totals.
    _budget.limit("max_page_result_bytes", static_cast<std::int64_t>(data.size()));
    // The header holds lengths in 32 bits, and read() refuses a raw length of zero.
    if (data.size() > std::numeric_limits<std::uint32_t>::max() || data.empty())
        throw std::length_error("frame payload cannot be described");
    // size goes in as the buffer's capacity and comes back as the packed length, hence the resize
    // below. Level 1 favours speed over compression.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), 1) != Z_OK)
        throw std::runtime_error("frame compression failed");
    packed.resize(size);
    // Charged before the first byte goes to the stream.
    account(static_cast<std::int64_t>(packed.size()), static_cast<std::int64_t>(data.size()));
    // Layout is kind, packed length, raw length, in 1 + 4 + 4 bytes; read() takes the lengths from
    // offsets 1 and 5. A payload of 1000 bytes packed to 300 stores 300, then 1000.
    std::string header;
    header += static_cast<char>(kind);
    put_u32(header, static_cast<std::uint32_t>(packed.size()));
    put_u32(header, static_cast<std::uint32_t>(data.size()));
    write_all(stream, header);
    write_all(stream, packed);
}

std::optional<Frame> Frames::read(std::FILE* stream) {
    std::string header = read_up_to(stream, FRAME_HEADER_BYTES);
    // Ending exactly between frames is a normal end of stream, while a partial header is a
    // protocol error.
    if (header.empty()) return std::nullopt;
    if (header.size() < FRAME_HEADER_BYTES) protocol();
    const auto* h = reinterpret_cast<const unsigned char*>(header.data());
    std::uint8_t kind = h[0];
    std::uint32_t wire_length = get_u32(h + 1), raw_length = get_u32(h + 5);
    // Declared sizes are charged before a payload byte is read.
    account(wire_length, raw_length);
    std::string payload = read_up_to(stream, wire_length);
    if (payload.size() < wire_length || raw_length == 0) protocol();

    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    // The spare byte exposes data longer than declared. With raw_length 10, an 11-byte result
    // gives a wrong total_out, and a longer one runs out of room before Z_STREAM_END.
    std::string out(static_cast<std::size_t>(raw_length) + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(payload.data());
    z.avail_in = static_cast<uInt>(payload.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    // The results are copied out so that inflateEnd can free the state before protocol() may
    // throw.
    const bool ended = rc == Z_STREAM_END;
    const auto produced = z.total_out;
    const auto left = z.avail_in;
    inflateEnd(&z);
    // Exactly the declared bytes, the stream's end reached, nothing after it.
    if (!ended || produced != raw_length || left != 0) protocol();
    out.resize(raw_length);
    return Frame{kind, std::move(out)};
}

std::string encode_page(const std::shared_ptr<const PdfPageV4>& page) { return encode_record(GraphValue(page)); }

std::shared_ptr<const PdfPageV4> decode_page(std::string_view data, MuPdfBudget& budget) {
    GraphValue value = decode_record(data);
    std::shared_ptr<const PdfPageV4> page;
    // Turns a wrong record type or failed validation into a protocol error. decode_record runs
    // outside the try, so its exceptions pass through unchanged.
    try {
        const Record* r = value.record();
        // Types are compared by the address of their TYPE object; this check is what makes the
        // static cast below valid.
        if (!r || &r->record_type() != &PdfPageV4::TYPE) throw std::invalid_argument("invalid page type");
        page = std::static_pointer_cast<const PdfPageV4>(std::get<std::shared_ptr<const Record>>(value.value));
        validate_page(*page);
    } catch (const std::invalid_argument&) {
        protocol();
    } catch (const std::out_of_range&) {
        protocol();
    } catch (const std::bad_variant_access&) {
        protocol();
    }
    // page_glyphs is replaced while the other two add up: from zero, pages of 300 and 200 glyphs
    // leave 200 and 500. Only pages that passed validation are counted.
    budget.page_glyphs = page->provenance.native_glyph_count;
    budget.total_glyphs += page->provenance.native_glyph_count;
    budget.codepoints += page_codepoints(*page);
    budget.limit("max_page_glyphs", budget.page_glyphs);
    budget.limit("max_total_glyphs", budget.total_glyphs);
    budget.limit("max_text_codepoints", budget.codepoints);
    for (std::size_t i = 0; i < page->images.size(); ++i) budget.image();
    return page;
}

// Writes the magic, one kind 1 frame per emitted page, then a kind 2 header frame. The header
// comes last because the page count is known only once extract returns. An exception before that
// leaves a file without a header, which read_result refuses.
void write_stream(const std::filesystem::path& path, const ExtractCallback& extract, MuPdfBudget& budget) {
    Frames frames(budget);
    std::int64_t count = 0;
    FileCloser file{create_exclusive(path)};
    write_all(file.f, RESULT_MAGIC);
    EmitPage emit = [&](const std::shared_ptr<const PdfPageV4>& page) {
        budget.check();
        // count is also the next expected ordinal, so pages must arrive as 0, 1, 2 without gaps or
        // repeats.
        if (page->ordinal != count) protocol();
        budget.limit("max_pages", count + 1);
        frames.write(file.f, 1, encode_page(page));
        ++count;
    };
    std::shared_ptr<const PdfDocumentIRV4> document = extract(emit);
    // The shell has everything but the pages, which are already in their own frames; read_result
    // puts them back.
    auto shell = std::make_shared<const PdfDocumentIRV4>(document->source, std::vector<std::shared_ptr<const PdfPageV4>>{},
                                                         document->kind, document->extraction_status,
                                                         document->diagnostics, document->parser, document->ir_version);
    frames.write(file.f, 2, encode_record(GraphValue(std::make_shared<const ResultHeader>(RESULT_PROTOCOL, count, shell))));
    // Taken from the closer so that the result of fclose can be checked: it flushes buffered
    // bytes, and a full disk may show up only here.
    std::FILE* f = file.f;
    file.f = nullptr;
    if (std::fclose(f) != 0) os_error("cannot close file", path, errno);
    budget.check();
}

void write_result(const std::filesystem::path& path, const std::shared_ptr<const PdfDocumentIRV4>& document,
                  MuPdfBudget& budget) {
    // Replays a finished document through the streaming path, so both ways of writing share the
    // same order checks and limits.
    write_stream(
        path,
        [&](const EmitPage& emit) {
            for (const auto& page : document->pages) emit(page);
            return document;
        },
        budget);
}

std::shared_ptr<const PdfDocumentIRV4> read_result(const std::filesystem::path& path, MuPdfBudget& budget) {
    auto size = std::filesystem::file_size(path);
    // Tests the whole file before it is opened. The clamp keeps a size above INT64_MAX from
    // turning negative in the cast.
    budget.limit("max_wire_result_bytes",
                 size > static_cast<std::uintmax_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size));
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    Frames frames(budget);
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if (!file.f) os_error("cannot open file", path, errno);
    if (read_up_to(file.f, RESULT_MAGIC.size()) != RESULT_MAGIC) protocol();
    std::shared_ptr<const ResultHeader> header;
    while (true) {
        budget.check();
        auto frame = frames.read(file.f);
        if (!frame) break;
        if (header) protocol();  // nothing follows the header
        if (frame->kind == 2) {
            GraphValue value = decode_record(frame->data);
            const Record* r = value.record();
            if (!r || &r->record_type() != &ResultHeader::TYPE) protocol();
            header = std::static_pointer_cast<const ResultHeader>(std::get<std::shared_ptr<const Record>>(value.value));
            // Pages must come from their own frames, and an empty document is not a valid result.
            if (!header->document->pages.empty() || header->page_count < 1) protocol();
            continue;
        }
        if (frame->kind != 1) protocol();
        budget.limit("max_pages", static_cast<std::int64_t>(pages.size()) + 1);
        budget.page();
        auto page = decode_page(frame->data, budget);
        // The ordinal must equal the number of pages already read, which refuses missing, repeated
        // and reordered pages.
        if (page->ordinal != static_cast<std::int64_t>(pages.size())) protocol();
        pages.push_back(std::move(page));
    }
    std::fclose(file.f);
    file.f = nullptr;
    // Catches a stream cut between frames, which the loop alone takes for a normal end.
    if (!header || static_cast<std::int64_t>(pages.size()) != header->page_count) protocol();
    const auto& d = *header->document;
    auto document = std::make_shared<const PdfDocumentIRV4>(d.source, std::move(pages), d.kind, d.extraction_status,
                                                            d.diagnostics, d.parser, d.ir_version);
    // Pages were validated one by one; this checks the assembled document and maps the same three
    // exceptions as decode_page.
    try {
        validate_document(*document);
    } catch (const std::invalid_argument&) {
        protocol();
    } catch (const std::out_of_range&) {
        protocol();
    } catch (const std::bad_variant_access&) {
        protocol();
    }
    budget.check();
    return document;
}

}  // namespace leafmill::pdf
