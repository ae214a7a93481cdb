#pragma once
// The document of our PDF object parser: it reads the chain of
// cross-reference sections (tables and streams) from the trailer's
// startxref, and looks objects up by number, from the file or from object
// streams, caching them. Its reading steps are virtual so that a guarded
// document can check and charge each one.
//
// Open a document with `open()` after construction (a constructor cannot
// dispatch to the overrides of a derived class).
#include "app/leafmill/pdf/object_parser.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace leafmill::pdf {

// A plain literal: the loggers are registered during static initialisation.
inline constexpr const char* DOCUMENT_LOGGER = "pdfobjects.document";

// Lookup of an object number that no cross-reference section lists.
class PdfObjectNotFound : public PdfParserError {
public:
    explicit PdfObjectNotFound(std::int64_t objid)
        : PdfParserError("object not found: " + std::to_string(objid)), objid(objid) {}
    std::int64_t objid;
};

struct XrefEntry {
    bool in_object_stream = false;
    std::int64_t offset_or_stream = 0;  // file offset, or object number of the object stream
    std::int64_t genno_or_index = 0;    // generation, or index inside the object stream
};

struct XrefSection {
    std::unordered_map<std::int64_t, XrefEntry> entries;
    DictPtr trailer;
    bool is_stream = false;
};

struct DocumentOptions {
    std::string password;
    bool caching = true;
    // Rebuilding broken cross-reference data by scanning the file; this
    // parser has no such repair, so it must stay off.
    bool fallback = false;
};

// Deepest chain of lookups inside lookups (object streams, indirect stream
// lengths) and of references to references that the document follows.
inline constexpr int MAX_LOOKUP_DEPTH = 32;

class Document {
public:
    Document(ObjectParser& parser, DocumentOptions options = {});
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Reads the cross-reference sections and the catalog; calls
    // `_initialize_password` when a trailer declares encryption.
    void open();

    // The object of that number; every reference resolution goes through it.
    virtual Object getobj(std::int64_t objid);
    // Follows references until a direct object; a reference to an object
    // that does not exist resolves to null.
    Object resolve(const Object& value);
    // The value of an indirect stream length; none when it cannot be looked
    // up yet (while the cross-reference data is being read).
    std::optional<Object> resolve_length(const Ref& ref);

    ObjectParser* parser() const { return _parser; }
    const std::vector<XrefSection>& xrefs() const { return _xrefs; }
    const DictPtr& catalog() const { return _catalog; }
    const std::vector<DictPtr>& trailers() const { return _trailers; }

protected:
    virtual void read_xref_from(ObjectParser& parser, std::int64_t start, std::vector<XrefSection>& xrefs);
    virtual Object _getobj_parse(std::int64_t pos, std::int64_t objid);
    virtual void _initialize_password(const std::string& password);

    ObjectParser* _parser;

private:
    std::int64_t find_startxref();
    XrefSection load_xref_table(ObjectParser& parser);
    XrefSection load_xref_stream(ObjectParser& parser);
    Object getobj_from_object_stream(std::int64_t strmid, std::int64_t index, std::int64_t objid);
    const XrefEntry* find_entry(std::int64_t objid) const;

    DocumentOptions _options;
    std::vector<XrefSection> _xrefs;
    std::vector<DictPtr> _trailers;
    DictPtr _catalog;
    std::unordered_map<std::int64_t, Object> _cache;
    // Offsets of the objects of each object stream read so far.
    struct ObjectStreamIndex {
        StreamPtr stream;
        std::int64_t first = 0;
        std::vector<std::int64_t> offsets;
    };
    std::unordered_map<std::int64_t, ObjectStreamIndex> _object_streams;
    int _depth = 0;
    bool _reading_xrefs = false;
};

}  // namespace leafmill::pdf
