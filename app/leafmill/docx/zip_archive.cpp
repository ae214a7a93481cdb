/*
 * Reads and writes ZIP archives held in memory. ZipReader's constructor finds the end record,
 * walks the central directory it points to and collects the entries; open then checks an entry's
 * local header against its directory record and hands the data range to an EntryStream, which
 * inflates or copies it piece by piece while summing the CRC. The reader and its streams only view
 * the archive bytes, so those must outlive both. ZipWriter grows the local entries and the
 * directory side by side, and finish joins them and appends the end record.
 */
#include "app/leafmill/docx/zip_archive.h"

#include "app/leafmill/text.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace leafmill::docx {

namespace {

// ZIP integers are little-endian, so the bytes 50 4B read as 0x4B50. The casts to unsigned char
// keep bytes from 0x80 up from being sign-extended. The caller must have checked that both bytes
// exist.
std::uint16_t u16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::uint32_t u32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(u16(d, at)) | (static_cast<std::uint32_t>(u16(d, at + 2)) << 16);
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Upper half of code page 437, the ZIP default name encoding.
const char32_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Names flagged as UTF-8 are validated and refused when broken. Other names map byte by byte, so
// they cannot fail: ASCII stays as it is, and 0x80 takes the first table slot, U+00C7.
std::string decode_name(std::string_view raw, bool utf8) {
    if (utf8) {
        if (!text::is_valid_utf8(raw)) throw ZipError("entry name is not valid UTF-8");
        return std::string(raw);
    }
    std::u32string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) out.push_back(c < 0x80 ? char32_t(c) : CP437_HIGH[c - 0x80]);
    return text::to_utf8(out);
}

// Two flags track the end: _ended means the entry's data has run out, _done that the CRC has been
// compared. The comparison happens on the read that returns nothing, so a caller has to read until
// it gets an empty piece or damage goes unnoticed. _done is set before a mismatch is thrown, so
// later reads just return empty.
class EntryStream : public ZipEntryStream {
public:
    EntryStream(std::string_view compressed, const ZipEntryInfo& entry, bool capped)
        : _in(compressed), _method(entry.method), _expected_crc(entry.crc32), _capped(capped),
          _left(entry.uncompressed_size) {
        if (_method == 8) {
            _z.zalloc = Z_NULL;
            _z.zfree = Z_NULL;
            _z.opaque = Z_NULL;
            // Negative window bits select raw deflate without a zlib header or trailer, which is
            // how ZIP stores it.
            if (inflateInit2(&_z, -MAX_WBITS) != Z_OK) throw ZipError("cannot start inflate");
            _z_open = true;
        } else if (_method != 0) {
            throw ZipError("unsupported compression method");
        }
    }
    ~EntryStream() override {
        if (_z_open) inflateEnd(&_z);
    }

    std::string read(std::size_t max_bytes) override {
        if (_done || max_bytes == 0) return {};
        if (_capped) {
            // With a cap, the declared size decides the end, not the compressed data. For 10
            // declared bytes read in pieces of 8, the reads give 8 bytes, then 2, and the third
            // lands here and compares the CRC.
            if (_left == 0) {
                _done = true;
                if (_crc != _expected_crc) throw ZipError("CRC-32 mismatch");
                return {};
            }
            max_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, _left));
        }
        std::string out;
        if (_method == 0) {
            const std::size_t n = std::min(max_bytes, _in.size() - _pos);
            out.assign(_in.substr(_pos, n));
            _pos += n;
            if (_pos == _in.size()) _ended = true;
        } else {
            out.resize(max_bytes);
            std::size_t produced = 0;
            while (produced < max_bytes && !_ended) {
                // The pointers are set afresh from _pos in each round, because zlib's counters are
                // narrower than size_t: input is offered in windows of at most 1 GiB, and _pos
                // moves on by what was really consumed.
                _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(_in.data() + _pos));
                _z.avail_in = static_cast<uInt>(std::min<std::size_t>(_in.size() - _pos, 1u << 30));
                _z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
                _z.avail_out = static_cast<uInt>(max_bytes - produced);
                const uInt before_in = _z.avail_in;
                const uInt before_out = _z.avail_out;
                const int rc = inflate(&_z, Z_NO_FLUSH);
                _pos += before_in - _z.avail_in;
                produced += before_out - _z.avail_out;
                if (rc == Z_STREAM_END) {
                    _ended = true;
                } else if (rc == Z_BUF_ERROR || (rc == Z_OK && before_in == _z.avail_in && before_out == _z.avail_out)) {
                    if (_pos >= _in.size()) throw ZipError("entry data ends early");
                    if (_z.avail_out == 0) break;
                    throw ZipError("entry data cannot be decompressed");
                } else if (rc != Z_OK) {
                    throw ZipError("entry data cannot be decompressed");
                }
            }
            out.resize(produced);
        }
        // Sums the decompressed bytes across reads, in the order they are handed out.
        _crc = ::crc32(_crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
        if (_capped) _left -= out.size();
        // The last bytes are returned first, and the check waits for the next read, which finds
        // nothing more to deliver.
        if (_ended && out.empty()) {
            _done = true;
            if (_crc != _expected_crc) throw ZipError("CRC-32 mismatch");
        }
        return out;
    }

private:
    std::string_view _in;
    std::size_t _pos = 0;
    std::uint16_t _method;
    std::uint32_t _expected_crc;
    uLong _crc = ::crc32(0L, Z_NULL, 0);
    z_stream _z{};
    bool _z_open = false;
    bool _ended = false;
    bool _done = false;
    bool _capped;
    std::uint64_t _left;
};

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
    uLong c = ::crc32(0L, Z_NULL, 0);
    c = ::crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(c);
}

// Works backwards from the end of the data, because the end record is the one structure with a
// findable place. Sizes and offsets are range-checked before they are followed, and any bad record
// rejects the whole archive.
ZipReader::ZipReader(std::string_view data) : _data(data) {
    constexpr std::size_t EOCD = 22;
    if (data.size() < EOCD) throw ZipError("no end of central directory");
    std::size_t at = std::string_view::npos;
    // The archive comment after the end record has a 16-bit length, so the record cannot start
    // more than 65535 + 22 bytes before the end. With 100 bytes of data, the loop tries offsets 78
    // down to 0.
    const std::size_t lowest = data.size() >= EOCD + 65535 ? data.size() - EOCD - 65535 : 0;
    for (std::size_t i = data.size() - EOCD + 1; i-- > lowest;) {
        // The comment length must reach exactly to the end of the data. This passes over signature
        // bytes that merely occur inside a comment, and it also refuses archives with bytes
        // appended after them.
        if (u32(data, i) == 0x06054b50 && i + EOCD + u16(data, i + 20) == data.size()) {
            at = i;
            break;
        }
    }
    if (at == std::string_view::npos) throw ZipError("no end of central directory");
    const std::uint16_t disk = u16(data, at + 4);
    const std::uint16_t cd_disk = u16(data, at + 6);
    const std::uint16_t count_here = u16(data, at + 8);
    const std::uint16_t count = u16(data, at + 10);
    const std::uint32_t cd_size = u32(data, at + 12);
    const std::uint32_t cd_offset = u32(data, at + 16);
    if (disk != 0 || cd_disk != 0 || count_here != count) throw ZipError("multi-disk archive");
    // All-ones fields mean that the real value is in a ZIP64 record, so they must not be used as
    // counts or offsets.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) throw ZipError("ZIP64 archive");
    // Summed in 64 bits so that two large 32-bit values cannot wrap around and pass. The directory
    // has to end at or before the end record.
    if (static_cast<std::uint64_t>(cd_offset) + cd_size > at) throw ZipError("central directory out of range");
    std::size_t p = cd_offset;
    const std::size_t end = static_cast<std::size_t>(cd_offset) + cd_size;
    for (std::uint16_t i = 0; i < count; ++i) {
        // 46 is the fixed part of a directory record; its bounds are checked before the fields are
        // read. The name, extra field and comment that follow are checked separately below, once
        // their lengths are known.
        if (p + 46 > end || u32(data, p) != 0x02014b50) throw ZipError("bad central directory record");
        ZipEntryInfo e;
        e.flags = u16(data, p + 8);
        e.method = u16(data, p + 10);
        e.crc32 = u32(data, p + 16);
        e.compressed_size = u32(data, p + 20);
        e.uncompressed_size = u32(data, p + 24);
        const std::uint16_t n = u16(data, p + 28);
        const std::uint16_t x = u16(data, p + 30);
        const std::uint16_t c = u16(data, p + 32);
        e.external_attributes = u32(data, p + 38);
        e.local_header_offset = u32(data, p + 42);
        if (e.compressed_size == 0xFFFFFFFFu || e.uncompressed_size == 0xFFFFFFFFu ||
            e.local_header_offset == 0xFFFFFFFFu) {
            throw ZipError("ZIP64 entry");
        }
        if (p + 46 + n + x + c > end) throw ZipError("central directory record out of range");
        e.raw_name_bytes = std::string(data.substr(p + 46, n));
        e.stored_name = decode_name(e.raw_name_bytes, (e.flags & 0x0800) != 0);
        // When the name holds no NUL, find gives npos and the whole name is kept.
        e.name = e.stored_name.substr(0, e.stored_name.find('\0'));
        if (e.local_header_offset >= cd_offset) throw ZipError("local header out of range");
        _entries.push_back(std::move(e));
        p += 46 + n + x + c;
    }
}

// With duplicate names the first in directory order wins. The pointer refers into the reader's own
// list and is valid as long as the reader.
const ZipEntryInfo* ZipReader::find(std::string_view name) const {
    for (const auto& e : _entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// The local header serves to locate the data and to confirm the entry: its method and raw name
// must equal the directory's. Sizes and CRC come from the directory record. The local name and
// extra lengths are read anew, since the extra field may differ between the two places; with
// offset 0, a 5-byte name and no extra field, the data starts at 35.
std::unique_ptr<ZipEntryStream> ZipReader::open(const ZipEntryInfo& entry, bool cap_at_declared) const {
    const std::size_t at = entry.local_header_offset;
    if (at + 30 > _data.size() || u32(_data, at) != 0x04034b50) throw ZipError("invalid local header");
    const std::uint16_t method = u16(_data, at + 8);
    const std::uint16_t n = u16(_data, at + 26);
    const std::uint16_t x = u16(_data, at + 28);
    if (at + 30 + n + x > _data.size()) throw ZipError("local header out of range");
    if (method != entry.method || _data.substr(at + 30, n) != entry.raw_name_bytes) {
        throw ZipError("local header disagrees with the central directory");
    }
    const std::size_t start = at + 30 + n + x;
    if (start + entry.compressed_size > _data.size()) throw ZipError("entry data ends early");
    return std::make_unique<EntryStream>(_data.substr(start, entry.compressed_size), entry, cap_at_declared);
}

// Reads on until an empty piece because that last read is the one that checks the CRC, so damaged
// content throws instead of being returned.
std::string ZipReader::read_all(const ZipEntryInfo& entry) const {
    auto stream = open(entry);
    std::string out;
    for (;;) {
        std::string piece = stream->read(65536);
        if (piece.empty()) break;
        out += piece;
    }
    return out;
}

void ZipWriter::add(const ZipWriteEntry& entry) {
    std::string data;
    if (entry.method == 8) {
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw ZipError("cannot start deflate");
        }
        // Room for the worst case, so that a single deflate call with Z_FINISH can complete the
        // stream.
        data.resize(deflateBound(&z, static_cast<uLong>(entry.content.size())) + 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.content.data()));
        z.avail_in = static_cast<uInt>(entry.content.size());
        z.next_out = reinterpret_cast<Bytef*>(data.data());
        z.avail_out = static_cast<uInt>(data.size());
        const int rc = deflate(&z, Z_FINISH);
        // total_out is read before deflateEnd releases the stream, and the release comes before
        // the throw so that a failure does not leak it.
        data.resize(z.total_out);
        deflateEnd(&z);
        if (rc != Z_STREAM_END) throw ZipError("deflate failed");
    } else {
        data = entry.content;
    }
    const std::string name = entry.raw_name.value_or(entry.name);
    std::uint16_t flags = entry.flags;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        flags |= 0x0800;
    }
    // The overrides change only what the headers claim; the data written stays the same.
    const std::uint32_t crc = entry.crc_override.value_or(crc32_of(entry.content));
    const auto csize = static_cast<std::uint32_t>(entry.compressed_size_override.value_or(data.size()));
    const auto usize = static_cast<std::uint32_t>(entry.uncompressed_size_override.value_or(entry.content.size()));
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // DOS time packs hours, minutes and two-second steps: 13:45:30 becomes 26624 + 1440 + 15 =
    // 28079. The DOS year counts from 1980 and tm_year from 1900, hence the 80; earlier years are
    // raised to 1980. 2 March 2001 becomes 10752 + 96 + 2 = 10850.
    const auto dos_time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    const auto dos_date =
        static_cast<std::uint16_t>(((std::max(tm.tm_year, 80) - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Taken before anything is appended, so it points at this entry's local header, where the
    // directory record will send a reader.
    const auto offset = static_cast<std::uint32_t>(_out.size());

    put32(_out, 0x04034b50);
    put16(_out, 20);
    put16(_out, flags);
    put16(_out, entry.method);
    put16(_out, dos_time);
    put16(_out, dos_date);
    put32(_out, crc);
    put32(_out, csize);
    put32(_out, usize);
    put16(_out, static_cast<std::uint16_t>(name.size()));
    put16(_out, 0);
    _out += name;
    _out += data;

    // The directory record repeats the local header's values from the same variables; open refuses
    // an entry whose name or method differs between the two.
    put32(_directory, 0x02014b50);
    put16(_directory, (3 << 8) | 20);
    put16(_directory, 20);
    put16(_directory, flags);
    put16(_directory, entry.method);
    put16(_directory, dos_time);
    put16(_directory, dos_date);
    put32(_directory, crc);
    put32(_directory, csize);
    put32(_directory, usize);
    put16(_directory, static_cast<std::uint16_t>(name.size()));
    put16(_directory, 0);
    put16(_directory, 0);
    put16(_directory, 0);
    put16(_directory, 0);
    put32(_directory, entry.external_attributes);
    put32(_directory, offset);
    _directory += name;
    ++_count;
}

// Builds on a copy and leaves the writer unchanged, so entries can still be added and finish
// called again. With no entries the result is the 22-byte end record alone, which ZipReader
// accepts as an empty archive.
std::string ZipWriter::finish() {
    std::string out = _out;
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += _directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Written twice, as the count on this disk and the total; ZipReader takes a difference as a
    // multi-disk archive.
    put16(out, _count);
    put16(out, _count);
    put32(out, static_cast<std::uint32_t>(_directory.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace leafmill::docx
