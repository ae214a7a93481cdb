#pragma once
// A small ZIP archive reader and writer over zlib, working on bytes held in
// memory. The reader exposes the central directory as stored and streams each
// entry's data (stored or raw deflate) in bounded pieces with CRC-32
// verification; the writer produces Deflate entries. ZIP64 is not read.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::docx {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEntryInfo {
    std::string name;  // decoded and cut at its first NUL
    std::string stored_name;  // decoded, uncut
    std::string raw_name_bytes;
    std::uint32_t external_attributes = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t local_header_offset = 0;

    bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class ZipEntryStream {
public:
    virtual ~ZipEntryStream() = default;
    // Up to `max_bytes` decompressed bytes; empty once the entry has ended.
    // Throws ZipError for damaged data or a CRC-32 mismatch.
    virtual std::string read(std::size_t max_bytes) = 0;
};

class ZipReader {
public:
    // Throws ZipError when the central directory cannot be read.
    explicit ZipReader(std::string_view data);

    const std::vector<ZipEntryInfo>& entries() const { return _entries; }
    const ZipEntryInfo* find(std::string_view name) const;
    // Opens the entry from its local header; throws ZipError. With
    // `cap_at_declared` the stream yields at most the declared uncompressed
    // size and checks the CRC-32 of what it yielded once that is reached, so
    // data beyond the declared size is never delivered.
    std::unique_ptr<ZipEntryStream> open(const ZipEntryInfo& entry, bool cap_at_declared = false) const;
    // Reads a whole entry (no size bound: callers have screened the archive).
    std::string read_all(const ZipEntryInfo& entry) const;

private:
    std::string_view _data;
    std::vector<ZipEntryInfo> _entries;
};

// One entry to write. The overrides let tests build damaged archives.
struct ZipWriteEntry {
    std::string name;
    std::string content;
    std::uint16_t method = 8;  // 0 stored, 8 deflate; any other value is written as stored bytes
    std::uint16_t flags = 0;  // bit 11 is added for non-ASCII names
    std::uint32_t external_attributes = 0;
    std::optional<std::uint32_t> crc_override = std::nullopt;
    std::optional<std::uint64_t> uncompressed_size_override = std::nullopt;
    std::optional<std::uint64_t> compressed_size_override = std::nullopt;
    std::optional<std::string> raw_name = std::nullopt;  // name bytes as stored, when given
};

class ZipWriter {
public:
    void add(const ZipWriteEntry& entry);
    void add(std::string name, std::string content) { add(ZipWriteEntry{std::move(name), std::move(content)}); }
    // The complete archive with its central directory.
    std::string finish();

private:
    std::string _out;
    std::string _directory;
    std::uint16_t _count = 0;
};

std::uint32_t crc32_of(std::string_view data);

}  // namespace leafmill::docx
