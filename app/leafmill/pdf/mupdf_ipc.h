#pragma once
// What crosses the boundary between the extraction worker and the calling
// process: the tagged record encoding (one line of compact ASCII JSON per
// record, fields by position, type-checked on reading), the frame layer of
// the worker's output files (9-byte header, one zlib stream each, every size
// charged to the parse's budget before it is read or inflated), and the
// result stream of pages closed by a header record.
//
// The reader takes nothing on faith: any defect of what the worker wrote is
// MuPdfProcessError "WORKER_PROTOCOL", a size over a limit "RESOURCE_LIMIT".
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/record_graph.h"

namespace leafmill::pdf {

// ---- Declared field types of the record encoding ----

struct IpcType;
using IpcTypePtr = std::shared_ptr<const IpcType>;

struct IpcType {
    enum class Kind { integer, floating, text, boolean, null, bytes, record, code, literal, one_of, tuple, sequence };
    Kind kind;
    std::string record;                // record: the record type's wire name
    std::vector<GraphValue> literals;  // literal: the admitted values, the first fixing the JSON kind
    std::vector<IpcTypePtr> members;   // one_of: tried in order; tuple: one per item; sequence: the item type
};

IpcTypePtr ipc_integer();
IpcTypePtr ipc_float();
IpcTypePtr ipc_text();
IpcTypePtr ipc_boolean();
IpcTypePtr ipc_null();
IpcTypePtr ipc_bytes();
IpcTypePtr ipc_code();  // a diagnostic Code by its text
IpcTypePtr ipc_record(std::string name);
IpcTypePtr ipc_literal(std::vector<GraphValue> values);
IpcTypePtr ipc_one_of(std::vector<IpcTypePtr> members);
IpcTypePtr ipc_optional(IpcTypePtr type);  // type or null
IpcTypePtr ipc_tuple(std::vector<IpcTypePtr> items);
IpcTypePtr ipc_sequence(IpcTypePtr item);

// One record type the encoding admits: its declared type (whose name is the
// wire tag and whose address identifies the exact C++ kind), the declared
// type of each field in field order, and how to build the record from
// checked values.
struct IpcRecordType {
    const RecordType* type;
    std::vector<IpcTypePtr> fields;
    std::function<std::shared_ptr<const Record>(const std::vector<GraphValue>&)> build;
};

// The PDF model's records and the result header are built in. The module
// that owns the structure and certificate records adds them once, before
// any record of theirs is written or read; a name registered twice raises
// std::logic_error.
void register_ipc_record_types(std::vector<IpcRecordType> types);
bool ipc_record_type_known(std::string_view name);

// The closing record of the result stream: the document without its pages.
struct ResultHeader final : Record {
    ResultHeader(std::int64_t protocol, std::int64_t page_count, std::shared_ptr<const PdfDocumentIRV4> document)
        : protocol(protocol), page_count(page_count), document(std::move(document)) {}
    std::int64_t protocol;  // always 5
    std::int64_t page_count;
    std::shared_ptr<const PdfDocumentIRV4> document;
    static const RecordType TYPE;  // wire name "_ResultHeader"
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};
inline constexpr std::int64_t RESULT_PROTOCOL = 5;

// Unsupported type: a value with no wire form ("unsupported IPC type").
class IpcUnsupportedType : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One record (or plain value) as compact ASCII JSON and a line feed.
// IpcUnsupportedType for a value without wire form, std::invalid_argument
// for a non-finite real.
std::string encode_record(const GraphValue& value);
// The value of one encoded text, every record rebuilt and every field
// checked; MuPdfProcessError "WORKER_PROTOCOL" for any defect.
GraphValue decode_record(std::string_view data);

// The ASCII JSON form of one string, as the record encoding writes it.
std::string ipc_string(std::string_view utf8);
// The shortest decimal that reads back as `value`, positional for decimal
// exponents -4 to 15 ("612.0", "0.0001", "-0.0"), otherwise scientific
// ("1e-05", "1.5e+16"). The value must be finite.
std::string ipc_float_text(double value);

// ---- Frames ----

inline constexpr std::string_view RESULT_MAGIC = "ZYLPDF5\n";
inline constexpr std::size_t FRAME_HEADER_BYTES = 9;

struct Frame {
    std::uint8_t kind;
    std::string data;
};

// The frame layer of one stream. Its totals live on the budget, so every
// stream over one budget adds to the same two totals.
class Frames {
public:
    explicit Frames(MuPdfBudget& budget) : _budget(budget) {}
    // Raises the budget's totals by one frame, then tests the frame's raw
    // size, the raw total, the frame's stored payload and the stored total.
    void account(std::int64_t wire, std::int64_t raw);
    // Refuses, compresses, charges and appends one frame; nothing reaches
    // the stream unless every test passed.
    void write(std::FILE* stream, std::uint8_t kind, std::string_view data);
    // The next frame; none at a clean end (no byte left).
    std::optional<Frame> read(std::FILE* stream);
    std::int64_t raw = 0;
    std::int64_t wire = 8;

private:
    MuPdfBudget& _budget;
};

// ---- Result stream ----

using EmitPage = std::function<void(const std::shared_ptr<const PdfPageV4>&)>;
using ExtractCallback = std::function<std::shared_ptr<const PdfDocumentIRV4>(const EmitPage& emit)>;

std::string encode_page(const std::shared_ptr<const PdfPageV4>& page);
// A validated page, charged to the budget.
std::shared_ptr<const PdfPageV4> decode_page(std::string_view data, MuPdfBudget& budget);

// Creates `path` exclusively, writes every page as the extraction emits it
// and closes the stream with the header. std::filesystem::filesystem_error
// for a path that exists or a failed write.
void write_stream(const std::filesystem::path& path, const ExtractCallback& extract, MuPdfBudget& budget);
void write_result(const std::filesystem::path& path, const std::shared_ptr<const PdfDocumentIRV4>& document,
                  MuPdfBudget& budget);
// The whole validated document, or a failure; never a part of it.
// std::filesystem::filesystem_error for a file that cannot be read.
std::shared_ptr<const PdfDocumentIRV4> read_result(const std::filesystem::path& path, MuPdfBudget& budget);

// Creates a file for writing bytes, failing when it exists
// (std::filesystem::filesystem_error); the caller closes it.
std::FILE* create_exclusive(const std::filesystem::path& path);

}  // namespace leafmill::pdf
