#pragma once
// Source provenance: which parsed source a recognition belongs to (its
// context and identity tokens), addressed segments of PDF text that can be
// proved unchanged against their document model, and the registry of PDF
// document models that validated once and are deeply immutable.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/record_graph.h"

namespace leafmill {

using Json = nlohmann::ordered_json;

// ---- source context --------------------------------------------------------

enum class SourceFormat { docx, pdf };
std::string to_string(SourceFormat format);

struct SourceContext {
    SourceFormat source_format;
    std::string source_token;
    std::string parser_name;
    std::string parser_version;
    std::string fidelity_profile;
    std::string recognition_semantics;
    std::optional<std::string> geometry_policy;

    bool operator==(const SourceContext&) const = default;
    std::size_t hash() const;
    Json to_dict() const;
    std::vector<std::string> tokens() const;
};

struct SourceContextHash {
    std::size_t operator()(const SourceContext& c) const { return c.hash(); }
};

// "none" for an absent value, else "some" and the value's text form.
std::vector<std::string> option_tokens(const std::optional<std::string>& value);
std::vector<std::string> option_tokens(const std::optional<std::int64_t>& value);

// ---- immutability walk -----------------------------------------------------

// A failure of the provenance checks; the whole content is one fixed message.
class ProvenanceError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Refusal of a record type that cannot hold a remembered verdict.
class ShapeTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Reads the declared fields of one record; none when the record lacks one.
using FieldReader = std::function<std::optional<std::vector<GraphValue>>(const Record&)>;

struct ShapeSpec {
    std::type_index type;
    const RecordType* declared;
};

template <class T>
ShapeSpec shape_of() {
    return ShapeSpec{std::type_index(typeid(T)), &T::TYPE};
}

using Shapes = std::unordered_map<std::type_index, FieldReader>;

inline constexpr KindSet LEAVES{ValueKind::null, ValueKind::boolean, ValueKind::integer, ValueKind::floating,
                                ValueKind::text};
inline constexpr KindSet PDF_IR_LEAVES = LEAVES.with(ValueKind::code);

// A leaf, or an immutable sequence whose items are all leaves.
bool plain(const GraphValue& value, KindSet leaves = LEAVES);
// Throws ShapeTypeError for a mutable type or one of fewer than two fields.
Shapes frozen_shapes(const std::vector<ShapeSpec>& types);
// True when the graph holds only leaves, immutable sequences and records
// whose exact type is in `shapes`.
bool deeply_frozen(const GraphValue& value, const Shapes& shapes, KindSet leaves = LEAVES);
// The shapes of the revision-4 PDF model.
const Shapes& pdf_ir_shapes();

// ---- verdicts remembered per object -----------------------------------------

using ObjectRef = std::shared_ptr<const void>;

// Remembers, by object identity, a lazily computed verdict about an object
// and the partners it was recorded with. An entry never keeps its object
// alive and is gone once the object is destroyed.
class ValidatedObjects {
public:
    void record(const ObjectRef& value, std::vector<ObjectRef> partners = {});
    bool holds(const ObjectRef& value, const std::function<bool()>& frozen, const std::vector<ObjectRef>& partners = {});
    std::size_t size() const;  // live entries

private:
    struct Entry {
        std::weak_ptr<const void> ref;
        std::vector<ObjectRef> partners;
        std::shared_ptr<std::optional<bool>> verdict;
    };
    // Both with _mutex held.
    Entry* entry(const ObjectRef& value, const std::vector<ObjectRef>& partners);
    void sweep(std::vector<Entry>& released);

    mutable std::mutex _mutex;
    std::unordered_map<const void*, Entry> _entries;
};

// ---- validated PDF documents -------------------------------------------------

using PdfDocumentPtr = std::shared_ptr<const pdf::PdfDocumentIRV4>;

// Kept by a holder for as long as its document is to count as validated.
class PdfSourceValidation {
public:
    explicit PdfSourceValidation(PdfDocumentPtr document) : document(std::move(document)) {}
    const PdfDocumentPtr document;
    // Absent until the verdict is known.
    std::optional<bool> state() const;
    void set_state(bool frozen);

private:
    std::atomic<int> _state{-1};
};

std::shared_ptr<PdfSourceValidation> retain_pdf_source(const PdfDocumentPtr& document);

using DocumentValidator = std::function<void(const pdf::PdfDocumentIRV4&)>;
// Validates the model unless a retained marker already holds a positive
// verdict; errors of the model's validation propagate unchanged.
void validate_pdf_document(const PdfDocumentPtr& document,
                           const DocumentValidator& validate = pdf::validate_document);
bool pdf_source_validated(const PdfDocumentPtr& document);

// ---- PDF source segments -----------------------------------------------------

struct PdfSourceSegment final : Record {
    PdfSourceSegment(std::int64_t page_index, std::string page_id, std::optional<std::int64_t> page_object_id,
                     std::string block_id, std::int64_t block_ordinal, std::string line_id, std::int64_t line_ordinal,
                     std::string span_id, pdf::PdfSourceLocator source_locator, std::int64_t text_start,
                     std::int64_t text_end, std::string text, std::optional<std::array<double, 4>> bbox,
                     std::optional<std::array<double, 2>> origin, std::optional<pdf::Matrix> matrix,
                     std::vector<std::int64_t> glyph_ordinals, std::string provenance, std::string mapping_precision);

    std::int64_t page_index;
    std::string page_id;
    std::optional<std::int64_t> page_object_id;
    std::string block_id;
    std::int64_t block_ordinal;
    std::string line_id;
    std::int64_t line_ordinal;
    std::string span_id;
    pdf::PdfSourceLocator source_locator;
    std::int64_t text_start;
    std::int64_t text_end;
    std::string text;  // UTF-8
    std::optional<std::array<double, 4>> bbox;
    std::optional<std::array<double, 2>> origin;
    std::optional<pdf::Matrix> matrix;
    std::vector<std::int64_t> glyph_ordinals;
    std::string provenance;
    std::string mapping_precision;

    bool operator==(const PdfSourceSegment&) const = default;
    std::size_t hash() const;

    struct Address {
        std::int64_t page_index, block_ordinal, line_ordinal;
        std::u32string span_id;
        std::int64_t text_start, text_end;
        auto operator<=>(const Address&) const = default;
    };
    Address address() const;
    Json to_dict() const;
    Json detail() const;
    std::vector<std::string> tokens() const;

    static const RecordType TYPE;
    const RecordType& record_type() const override { return TYPE; }
    std::vector<GraphValue> fields() const override;
};

PdfSourceSegment pdf_segment(const pdf::PdfDocumentIRV4& document, std::int64_t page_index,
                             const std::string& block_id, const std::string& line_id, const std::string& span_id,
                             std::int64_t start, std::int64_t end);
// Throws ProvenanceError unless the segment is exactly what pdf_segment
// builds from the document for its own address.
void validate_pdf_segment(const PdfSourceSegment& segment, const pdf::PdfDocumentIRV4& document);

struct PdfSourceSpan {
    std::int64_t page_ordinal;
    std::string block_id;
    std::shared_ptr<const pdf::PdfLine> line;
    std::shared_ptr<const pdf::PdfSpan> span;
};
std::vector<PdfSourceSpan> pdf_source_spans(const pdf::PdfDocumentIRV4& document);

}  // namespace leafmill
