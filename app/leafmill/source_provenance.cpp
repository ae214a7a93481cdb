/*
 * Ties pieces of text to their place in a PDF document and remembers which objects have already
 * been checked. A segment is cut from the document by page, block, line and span, and is later
 * checked by cutting it again from its own ids and comparing the two. A PDF document's validation
 * is reused only if a walk over its whole graph finds it deeply immutable. That verdict lives in a
 * marker, so retain_pdf_source has to be called first and its result kept. ValidatedObjects
 * remembers verdicts for other objects in its own locked map, together with their partner objects.
 */
#include "app/leafmill/source_provenance.h"

#include <bit>
#include <cmath>
#include <unordered_set>

#include "app/leafmill/text.h"

namespace leafmill {

namespace {

// Folds v into h through shifted copies of h, so the result depends on the order of the calls as
// well as on the values.
void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

}  // namespace

// ---- source context --------------------------------------------------------

std::string to_string(SourceFormat format) { return format == SourceFormat::docx ? "docx" : "pdf"; }

std::size_t SourceContext::hash() const {
    std::hash<std::string> hs;
    std::size_t h = static_cast<std::size_t>(source_format);
    for (const auto* s : {&source_token, &parser_name, &parser_version, &fidelity_profile, &recognition_semantics})
        mix(h, hs(*s));
    mix(h, geometry_policy ? hs(*geometry_policy) : 0x6e6f6e65);
    return h;
}

Json SourceContext::to_dict() const {
    Json out = Json::object();
    out["sourceFormat"] = to_string(source_format);
    out["sourceToken"] = source_token;
    out["parserName"] = parser_name;
    out["parserVersion"] = parser_version;
    out["fidelityProfile"] = fidelity_profile;
    out["recognitionSemantics"] = recognition_semantics;
    // An absent policy is written as null, so the key is present either way.
    out["geometryPolicy"] = geometry_policy ? Json(*geometry_policy) : Json(nullptr);
    return out;
}

std::vector<std::string> SourceContext::tokens() const {
    std::vector<std::string> out{to_string(source_format), source_token,     parser_name,
                                 parser_version,           fidelity_profile, recognition_semantics};
    for (auto& t : option_tokens(geometry_policy)) out.push_back(std::move(t));
    return out;
}

// The leading word keeps an absent value apart from any text: no value gives "none", while the
// text "none" gives "some", "none".
std::vector<std::string> option_tokens(const std::optional<std::string>& value) {
    if (!value) return {"none"};
    return {"some", *value};
}

std::vector<std::string> option_tokens(const std::optional<std::int64_t>& value) {
    if (!value) return {"none"};
    return {"some", std::to_string(*value)};
}

// ---- immutability walk -----------------------------------------------------

bool plain(const GraphValue& value, KindSet leaves) {
    // Looks one level deep: a leaf passes, and so does a tuple whose items are all leaves. A tuple
    // inside a tuple fails unless the leaf set itself includes tuples.
    if (leaves.contains(value.kind())) return true;
    if (const auto* items = value.items()) {
        for (const auto& item : *items)
            if (!leaves.contains(item.kind())) return false;
        return true;
    }
    return value.kind() == ValueKind::tuple;  // an empty (null) tuple handle
}

Shapes frozen_shapes(const std::vector<ShapeSpec>& types) {
    Shapes shapes;
    for (const auto& spec : types) {
        const RecordType& declared = *spec.declared;
        // One unsuitable type stops the whole table from being built, so the mistake surfaces as
        // an exception and not as a wrong verdict later.
        if (!declared.immutable || declared.fields.size() < 2)
            throw ShapeTypeError(declared.name + " cannot hold a remembered verdict");
        std::size_t count = declared.fields.size();
        // The reader holds its own copy of the declared count. With 3 declared fields, a record
        // that reports 5 values yields the first 3, and one that reports 2 yields nullopt, which
        // makes deeply_frozen answer false.
        shapes.emplace(spec.type, [count](const Record& r) -> std::optional<std::vector<GraphValue>> {
            auto values = r.fields();
            if (values.size() < count) return std::nullopt;
            values.resize(count);
            return values;
        });
    }
    return shapes;
}

// Walks the graph with an explicit stack, so deep nesting does not use up the call stack. A node
// passes if it is a leaf, a tuple, or a record whose type has a reader in shapes; the first node
// that is none of these ends the walk with false. A tuple holding one unregistered record
// therefore fails when that record is popped.
bool deeply_frozen(const GraphValue& value, const Shapes& shapes, KindSet leaves) {
    std::unordered_set<const void*> seen;
    // Readers may build the nodes they return afresh, so every node walked is
    // kept alive until the walk ends: a freed node's address could otherwise
    // be reused by a later node, which would then pass as already seen.
    std::vector<GraphValue> walked;
    std::vector<GraphValue> stack{value};
    std::vector<GraphValue> children;
    while (!stack.empty()) {
        walked.push_back(std::move(stack.back()));
        stack.pop_back();
        // This reference stays valid for the rest of the pass because walked grows only at the top
        // of the loop; children go to stack instead.
        const GraphValue& item = walked.back();
        if (item.kind() == ValueKind::tuple) {
            children = item.items() ? *item.items() : std::vector<GraphValue>{};
        } else if (leaves.contains(item.kind())) {
            continue;
        } else {
            const Record* record = item.record();
            if (!record) return false;
            // Looks up the record's dynamic type, so a class derived from a registered type needs
            // its own entry.
            auto reader = shapes.find(std::type_index(typeid(*record)));
            if (reader == shapes.end()) return false;
            auto read = reader->second(*record);
            if (!read) return false;
            children = std::move(*read);
        }
        bool all_leaves = true;
        for (const auto& c : children)
            if (!leaves.contains(c.kind())) {
                all_leaves = false;
                break;
            }
        // Nothing below this node is left to check, so the identity bookkeeping is skipped.
        if (all_leaves) continue;
        for (auto& child : children) {
            if (leaves.contains(child.kind()) || (child.kind() == ValueKind::tuple && plain(child, leaves))) continue;
            const void* id = child.identity();
            // Each identity is pushed once, so a record shared by ten parents is walked once and a
            // cycle comes to an end. A child without an identity cannot be recognised again and is
            // pushed every time.
            if (id == nullptr || seen.insert(id).second) stack.push_back(std::move(child));
        }
    }
    return true;
}

const Shapes& pdf_ir_shapes() {
    using namespace pdf;
    // Built on the first call and shared from then on. A record type missing from this list makes
    // a document that contains it count as not frozen, and validate_pdf_document then validates
    // that document on every call.
    static const Shapes shapes = frozen_shapes({
        shape_of<PdfDocumentIRV4>(),
        shape_of<PdfSource>(),
        shape_of<ParserDescriptor>(),
        shape_of<PdfPageV4>(),
        shape_of<PdfSourceLocator>(),
        shape_of<BBox>(),
        shape_of<Point>(),
        shape_of<PdfTextBlock>(),
        shape_of<PdfLine>(),
        ShapeSpec{std::type_index(typeid(PdfSpanV4)), &PdfSpanV4::TYPE_V4},
        shape_of<FontResource>(),
        shape_of<FontStyleEvidence>(),
        shape_of<FontStyleUsability>(),
        shape_of<PdfImage>(),
        shape_of<PageProvenanceV4>(),
        shape_of<PdfDiagnostic>(),
        shape_of<LimitDetails>(),
    });
    return shapes;
}

// ---- verdicts remembered per object -----------------------------------------

ValidatedObjects::Entry* ValidatedObjects::entry(const ObjectRef& value, const std::vector<ObjectRef>& partners) {
    // Expects the caller to hold the mutex, and the returned pointer is good only while it is
    // held, since a sweep or a new record can remove the entry.
    auto it = _entries.find(value.get());
    if (it == _entries.end()) return nullptr;
    Entry& e = it->second;
    auto live = e.ref.lock();
    // An equal address is not enough, because a new object may occupy the place of a freed one.
    // The remembered reference must still be alive, and neither pointer may order before the other
    // by owner, which means that both share one control block.
    if (!live || live.get() != value.get() || live.owner_before(value) || value.owner_before(live)) return nullptr;
    if (e.partners.size() != partners.size()) return nullptr;
    // Partners are compared by address and in order, so a verdict recorded for A, B is not found
    // for B, A.
    for (std::size_t i = 0; i < partners.size(); ++i)
        if (e.partners[i].get() != partners[i].get()) return nullptr;
    return &e;
}

// Expects the mutex to be held. Expired entries are moved into the caller's vector and not
// destroyed here, because letting go of what they hold may run destructors of other objects, which
// should not happen under the lock.
void ValidatedObjects::sweep(std::vector<Entry>& released) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->second.ref.expired()) {
            released.push_back(std::move(it->second));
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
}

void ValidatedObjects::record(const ObjectRef& value, std::vector<ObjectRef> partners) {
    std::vector<Entry> released;  // destroyed after the mutex is let go
    std::lock_guard lock(_mutex);
    sweep(released);
    // A matching entry stays as it is, along with any verdict already computed. Otherwise the
    // entry at this address is replaced, so an object has one partner list at a time: after
    // recording X with A and then X with B, holds for X with A answers false.
    if (entry(value, partners)) return;
    auto it = _entries.find(value.get());
    if (it != _entries.end()) released.push_back(std::move(it->second));
    // The verdict starts out empty; the first call to holds fills it in.
    _entries[value.get()] = Entry{value, std::move(partners), std::make_shared<std::optional<bool>>()};
}

// Answers false without calling frozen when the object was not recorded with these partners.
// Otherwise frozen runs at the first request and its result, true or false, is reused. If frozen
// throws, nothing is stored and the next call tries again.
bool ValidatedObjects::holds(const ObjectRef& value, const std::function<bool()>& frozen,
                             const std::vector<ObjectRef>& partners) {
    std::shared_ptr<std::optional<bool>> verdict;
    {
        // Declared before the lock because locals are destroyed in reverse order: the mutex is
        // released first and the swept entries go afterwards. Swapping the two lines would destroy
        // them under the lock.
        std::vector<Entry> released;
        std::lock_guard lock(_mutex);
        sweep(released);
        Entry* e = entry(value, partners);
        if (!e) return false;
        // Shares ownership of the verdict slot, since another thread may sweep or replace the
        // entry once the lock is gone. The result is then written to a slot that is still alive,
        // even if no later lookup reaches it.
        verdict = e->verdict;
        if (verdict->has_value()) return **verdict;
    }
    // Computed without the lock; two threads may both compute the same verdict.
    bool result = frozen();
    // Other threads read the slot under the mutex, so the write has to take it too.
    std::lock_guard lock(_mutex);
    *verdict = result;
    return result;
}

std::size_t ValidatedObjects::size() const {
    std::lock_guard lock(_mutex);
    std::size_t n = 0;
    // Expired entries stay in the map until record or holds sweeps them, so they are left out of
    // the count: 3 entries of which 1 has expired give 2.
    for (const auto& [key, e] : _entries)
        if (!e.ref.expired()) ++n;
    return n;
}

// ---- validated PDF documents -------------------------------------------------

std::optional<bool> PdfSourceValidation::state() const {
    // A negative number means no verdict yet, 1 means frozen and 0 not frozen. The value is loaded
    // once so that both tests see the same state even if another thread stores a verdict in
    // between.
    int s = _state.load();
    if (s < 0) return std::nullopt;
    return s == 1;
}

void PdfSourceValidation::set_state(bool frozen) { _state.store(frozen ? 1 : 0); }

namespace {

// Maps a document's address to its marker. The pointers are weak, so the table finds a marker
// without keeping it alive.
struct PdfSources {
    std::mutex mutex;
    std::unordered_map<const void*, std::weak_ptr<PdfSourceValidation>> markers;
};

PdfSources& pdf_sources() {
    // Allocated once and not deleted: a marker held by a static object may be released during
    // program exit, and its deleter still locks this table.
    static PdfSources* sources = new PdfSources();  // outlives every marker
    return *sources;
}

// The live marker of this very document, or none.
std::shared_ptr<PdfSourceValidation> marker_of(const PdfDocumentPtr& document) {
    auto& sources = pdf_sources();
    // Declared outside the locked block on purpose. If the other holders let go meanwhile, this
    // becomes the last reference, and its release runs the deleter from retain_pdf_source, which
    // locks the same non-recursive mutex.
    std::shared_ptr<PdfSourceValidation> marker;
    {
        std::lock_guard lock(sources.mutex);
        auto it = sources.markers.find(document.get());
        if (it != sources.markers.end()) marker = it->second.lock();
    }
    if (marker && marker->document != document) return nullptr;
    return marker;
}

}  // namespace

// Returns the document's live marker or makes one with no verdict copied from earlier markers. The
// caller has to keep the pointer: when its last copy goes, the remembered verdict goes too, and
// the document is validated again.
std::shared_ptr<PdfSourceValidation> retain_pdf_source(const PdfDocumentPtr& document) {
    if (auto marker = marker_of(document)) return marker;
    auto& sources = pdf_sources();
    const void* key = document.get();
    auto* raw = new PdfSourceValidation(document);
    // This deleter runs when the last holder lets go, and by then the table's weak pointer to this
    // marker has expired. An entry that is still live therefore belongs to a newer marker and
    // stays.
    std::shared_ptr<PdfSourceValidation> marker(raw, [key](PdfSourceValidation* m) {
        {
            auto& s = pdf_sources();
            std::lock_guard lock(s.mutex);
            auto it = s.markers.find(key);
            // A newer marker may have taken the key.
            if (it != s.markers.end() && (it->second.expired() || it->second.lock().get() == m))
                s.markers.erase(it);
        }
        // Comes after the inner block closes, so whatever the marker's destruction releases is not
        // destroyed under the table's lock.
        delete m;
    });
    std::lock_guard lock(sources.mutex);
    sources.markers[key] = marker;
    return marker;
}

// Skips the validator only for a document whose marker says frozen. Without a marker, or with one
// that says not frozen, each call validates again, since the content may have changed since the
// last check.
void validate_pdf_document(const PdfDocumentPtr& document, const DocumentValidator& validate) {
    auto marker = marker_of(document);
    if (!marker || marker->state() == false) {
        validate(*document);
        return;
    }
    // An empty state equals neither false nor true, so a marker without a verdict passes both
    // tests and goes on to the first validation.
    if (marker->state() == true) return;
    validate(*document);
    // Reached only if validate returned normally. If it throws, the state stays undecided and the
    // next call validates again. What is stored is whether the document is frozen, which decides
    // if this result may be reused.
    marker->set_state(deeply_frozen(GraphValue(std::shared_ptr<const Record>(document)), pdf_ir_shapes(),
                                     PDF_IR_LEAVES));
}

// Also false for a document that passed validation but is not deeply frozen, and for one whose
// marker is gone.
bool pdf_source_validated(const PdfDocumentPtr& document) {
    auto marker = marker_of(document);
    return marker && marker->state() == true;
}

// ---- PDF source segments -----------------------------------------------------

const RecordType PdfSourceSegment::TYPE{
    "PdfSourceSegment",
    true,
    {"page_index", "page_id", "page_object_id", "block_id", "block_ordinal", "line_id", "line_ordinal", "span_id",
     "source_locator", "text_start", "text_end", "text", "bbox", "origin", "matrix", "glyph_ordinals", "provenance",
     "mapping_precision"}};

PdfSourceSegment::PdfSourceSegment(std::int64_t page_index, std::string page_id,
                                   std::optional<std::int64_t> page_object_id, std::string block_id,
                                   std::int64_t block_ordinal, std::string line_id, std::int64_t line_ordinal,
                                   std::string span_id, pdf::PdfSourceLocator source_locator, std::int64_t text_start,
                                   std::int64_t text_end, std::string text, std::optional<std::array<double, 4>> bbox,
                                   std::optional<std::array<double, 2>> origin, std::optional<pdf::Matrix> matrix,
                                   std::vector<std::int64_t> glyph_ordinals, std::string provenance,
                                   std::string mapping_precision)
    : page_index(page_index), page_id(std::move(page_id)), page_object_id(page_object_id),
      block_id(std::move(block_id)), block_ordinal(block_ordinal), line_id(std::move(line_id)),
      line_ordinal(line_ordinal), span_id(std::move(span_id)), source_locator(std::move(source_locator)),
      text_start(text_start), text_end(text_end), text(std::move(text)), bbox(bbox), origin(origin), matrix(matrix),
      glyph_ordinals(std::move(glyph_ordinals)), provenance(std::move(provenance)),
      mapping_precision(std::move(mapping_precision)) {}

namespace {

template <std::size_t N>
Json numbers_or_null(const std::optional<std::array<double, N>>& values) {
    if (!values) return nullptr;
    Json out = Json::array();
    for (double v : *values) out.push_back(v);
    return out;
}

template <std::size_t N>
GraphValue float_tuple(const std::optional<std::array<double, N>>& values) {
    if (!values) return {};
    std::vector<GraphValue> items(values->begin(), values->end());
    return make_tuple(std::move(items));
}

GraphValue int_tuple(const std::vector<std::int64_t>& values) {
    std::vector<GraphValue> items;
    for (auto v : values) items.emplace_back(v);
    return make_tuple(std::move(items));
}

}  // namespace

// Built from tokens, which leave out bbox, origin and matrix, so segments that differ only in
// those hash alike.
std::size_t PdfSourceSegment::hash() const {
    std::size_t h = 0;
    for (const auto& t : tokens()) mix(h, std::hash<std::string>{}(t));
    return h;
}

PdfSourceSegment::Address PdfSourceSegment::address() const {
    return {page_index, block_ordinal, line_ordinal, text::to_u32(span_id), text_start, text_end};
}

Json PdfSourceSegment::to_dict() const {
    Json locator = Json::object();
    locator["pageIndex"] = source_locator.page_index;
    locator["pageObjectId"] = source_locator.page_object_id ? Json(*source_locator.page_object_id) : Json(nullptr);
    locator["layoutPath"] = source_locator.layout_path;
    Json out = Json::object();
    out["pageIndex"] = page_index;
    out["pageId"] = page_id;
    out["pageObjectId"] = page_object_id ? Json(*page_object_id) : Json(nullptr);
    out["blockId"] = block_id;
    out["blockOrdinal"] = block_ordinal;
    out["lineId"] = line_id;
    out["lineOrdinal"] = line_ordinal;
    out["spanId"] = span_id;
    out["sourceLocator"] = locator;
    out["textStart"] = text_start;
    out["textEnd"] = text_end;
    out["text"] = text;
    out["bbox"] = numbers_or_null(bbox);
    out["origin"] = numbers_or_null(origin);
    out["matrix"] = numbers_or_null(matrix);
    out["glyphOrdinals"] = glyph_ordinals;
    out["provenance"] = provenance;
    out["mappingPrecision"] = mapping_precision;
    return out;
}

Json PdfSourceSegment::detail() const {
    Json full = to_dict();
    Json out = Json::object();
    // Copies from to_dict by name, so the two key lists must agree: indexing a missing key would
    // add it as null and not fail.
    for (const char* key :
         {"pageIndex", "pageId", "blockId", "lineId", "spanId", "textStart", "textEnd", "text", "bbox", "mappingPrecision"})
        out[key] = full[key];
    return out;
}

std::vector<std::string> PdfSourceSegment::tokens() const {
    std::vector<std::string> out;
    auto add = [&out](std::vector<std::string> more) {
        for (auto& t : more) out.push_back(std::move(t));
    };
    out.push_back(std::to_string(page_index));
    out.push_back(page_id);
    add(option_tokens(page_object_id));
    out.push_back(block_id);
    out.push_back(std::to_string(block_ordinal));
    out.push_back(line_id);
    out.push_back(std::to_string(line_ordinal));
    out.push_back(span_id);
    out.push_back(std::to_string(source_locator.page_index));
    add(option_tokens(source_locator.page_object_id));
    // The length goes before the items so that a list cannot run into the next field. Path 3
    // followed by text start 5 gives "1", "3", "5", while path 3, 5 begins with "2", "3", "5". The
    // glyph ordinals below are written the same way.
    out.push_back(std::to_string(source_locator.layout_path.size()));
    for (auto p : source_locator.layout_path) out.push_back(std::to_string(p));
    out.push_back(std::to_string(text_start));
    out.push_back(std::to_string(text_end));
    out.push_back(text);
    out.push_back(provenance);
    out.push_back(mapping_precision);
    out.push_back(std::to_string(glyph_ordinals.size()));
    for (auto g : glyph_ordinals) out.push_back(std::to_string(g));
    return out;
}

// The order must match the names in TYPE, and plain_repr_equal pairs two segments by position. The
// locator is copied into a new record on each call, so two calls return different objects for it.
std::vector<GraphValue> PdfSourceSegment::fields() const {
    return {page_index,
            page_id,
            page_object_id ? GraphValue(*page_object_id) : GraphValue(),
            block_id,
            block_ordinal,
            line_id,
            line_ordinal,
            span_id,
            GraphValue(std::shared_ptr<const Record>(std::make_shared<const pdf::PdfSourceLocator>(source_locator))),
            text_start,
            text_end,
            text,
            float_tuple(bbox),
            float_tuple(origin),
            float_tuple(matrix),
            int_tuple(glyph_ordinals),
            provenance,
            mapping_precision};
}

PdfSourceSegment pdf_segment(const pdf::PdfDocumentIRV4& document, std::int64_t page_index,
                             const std::string& block_id, const std::string& line_id, const std::string& span_id,
                             std::int64_t start, std::int64_t end) {
    // Checked before the cast to an unsigned index, which would turn a negative page number into a
    // huge one.
    if (page_index < 0 || page_index >= static_cast<std::int64_t>(document.pages.size()))
        throw ProvenanceError("unknown PDF page");
    const pdf::PdfPageV4& page = *document.pages[static_cast<std::size_t>(page_index)];
    const pdf::PdfTextBlock* block = nullptr;
    const pdf::PdfLine* line = nullptr;
    const pdf::PdfSpan* span = nullptr;
    // Each id is looked up only inside the parent found before it, and the first match wins. A
    // block that is not found leaves line and span null as well, so the single test of span below
    // covers a miss at any level.
    for (const auto& b : page.blocks)
        if (b->id == block_id) {
            block = b.get();
            break;
        }
    if (block)
        for (const auto& l : block->lines)
            if (l->id == line_id) {
                line = l.get();
                break;
            }
    if (line)
        for (const auto& s : line->spans)
            if (s->id == span_id) {
                span = s.get();
                break;
            }
    if (!span) throw ProvenanceError("unknown PDF source reference");
    // The range is half open and must lie inside the span without being empty. For a span from 4
    // to 9, the ranges 4 to 9 and 5 to 7 pass, while 4 to 4, 3 to 6 and 6 to 10 are refused.
    if (start < span->text_start || start >= end || end > span->text_end) throw ProvenanceError("invalid PDF source range");
    // Offsets beyond the line's own text cannot be cut from it.
    if (end > static_cast<std::int64_t>(line->text.size())) throw ProvenanceError("invalid PDF source range");
    std::optional<std::array<double, 4>> bbox;
    if (span->bbox) bbox = std::array<double, 4>{span->bbox->x0, span->bbox->y0, span->bbox->x1, span->bbox->y1};
    std::optional<std::array<double, 2>> origin;
    if (span->origin) origin = std::array<double, 2>{span->origin->x, span->origin->y};
    // Offsets count code points from the start of the line, not of the span, so the text is cut
    // from the line: with "Hello world", 6 to 11 takes 5 code points and gives "world". The
    // precision is "span" if the span has a box and "none" otherwise.
    return PdfSourceSegment(page_index, page.id, page.source_locator.page_object_id, block->id, block->ordinal,
                            line->id, line->ordinal, span->id, span->source_locator, start, end,
                            text::to_utf8(std::u32string_view(line->text).substr(start, end - start)), bbox, origin,
                            span->matrix, span->glyph_ordinals, span->provenance,
                            span->bbox ? "span" : "none");
}

namespace {

// An undecided result means that the field comparison met a value it does not handle, and
// same_segment_repr then falls back to comparing dumps.
enum class Verdict { same, different, undecided };

// Compares printed forms because == would call 0.0 and -0.0 equal and would find NaN unequal to
// itself.
bool same_float(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return shortest_float(a) == shortest_float(b);
}

bool leaf_match(const GraphValue& a, const GraphValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValueKind::floating: return same_float(std::get<double>(a.value), std::get<double>(b.value));
        case ValueKind::tuple: {
            const auto* x = a.items();
            const auto* y = b.items();
            // A null tuple handle counts as length 0 and so matches a tuple with no items.
            std::size_t nx = x ? x->size() : 0, ny = y ? y->size() : 0;
            if (nx != ny) return false;
            for (std::size_t i = 0; i < nx; ++i)
                if (!leaf_match((*x)[i], (*y)[i])) return false;
            return true;
        }
        case ValueKind::null: return true;
        case ValueKind::boolean: return std::get<bool>(a.value) == std::get<bool>(b.value);
        case ValueKind::integer: return std::get<std::int64_t>(a.value) == std::get<std::int64_t>(b.value);
        case ValueKind::text: return std::get<std::string>(a.value) == std::get<std::string>(b.value);
        case ValueKind::code: return std::get<CodeValue>(a.value) == std::get<CodeValue>(b.value);
        // A kind not listed above matches by identity alone, so two equal copies of such a value
        // count as different.
        default: return a.identity() == b.identity();
    }
}

Verdict plain_repr_equal(const PdfSourceSegment& a, const PdfSourceSegment& b) {
    auto fa = a.fields();
    auto fb = b.fields();
    std::vector<std::pair<GraphValue, GraphValue>> pairs;
    for (std::size_t i = 0; i < fa.size(); ++i) {
        const Record* ra = fa[i].record();
        const Record* rb = fb[i].record();
        // Locators are opened up and compared field by field, because fields wraps a fresh copy
        // each time and the two records would not share an identity.
        if (ra && rb && typeid(*ra) == typeid(pdf::PdfSourceLocator) && typeid(*rb) == typeid(pdf::PdfSourceLocator)) {
            auto la = ra->fields();
            auto lb = rb->fields();
            for (std::size_t j = 0; j < la.size(); ++j) pairs.emplace_back(la[j], lb[j]);
        } else {
            pairs.emplace_back(fa[i], fb[i]);
        }
    }
    for (const auto& [x, y] : pairs) {
        // The first pair that settles the matter ends the loop: a difference ahead of a value that
        // is not plain gives different, while one behind it is not reached and the result is
        // undecided.
        if (!plain(x) || !plain(y)) return Verdict::undecided;
        if (x.kind() != y.kind()) return Verdict::different;
        if (!leaf_match(x, y)) return Verdict::different;
    }
    return Verdict::same;
}

bool same_segment_repr(const PdfSourceSegment& a, const PdfSourceSegment& b) {
    // The quick path needs the exact type on both sides, since a derived class may report other
    // fields and the pairing by position would no longer hold.
    if (typeid(a) == typeid(PdfSourceSegment) && typeid(b) == typeid(PdfSourceSegment)) {
        Verdict v = plain_repr_equal(a, b);
        if (v != Verdict::undecided) return v == Verdict::same;
    }
    auto dump = [](const PdfSourceSegment& s) {
        // The empty owner makes this a pointer that neither counts nor deletes. It is valid only
        // as long as s is, which covers this call.
        return dump_graph_value(GraphValue(std::shared_ptr<const Record>(std::shared_ptr<const Record>{}, &s)));
    };
    return dump(a) == dump(b);
}

}  // namespace

// Looks the segment up again through its own ids and offsets and compares it with what the
// document yields now. If the text was changed from "a" to "b", the lookup still gives "a" and the
// check throws. Ids or ranges that the document does not have already throw inside pdf_segment.
void validate_pdf_segment(const PdfSourceSegment& segment, const pdf::PdfDocumentIRV4& document) {
    PdfSourceSegment expected = pdf_segment(document, segment.page_index, segment.block_id, segment.line_id,
                                            segment.span_id, segment.text_start, segment.text_end);
    // Integer fields are integers by type here; what remains is value
    // equality and the exact representation (signed zeros, NaN).
    if (!(segment == expected) || !same_segment_repr(segment, expected))
        throw ProvenanceError("mutated PDF source provenance");
}

// Lists the spans in stored order, page by page, then by block and line, without sorting. A line
// without spans adds no entry.
std::vector<PdfSourceSpan> pdf_source_spans(const pdf::PdfDocumentIRV4& document) {
    std::vector<PdfSourceSpan> out;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& span : line->spans) out.push_back({page->ordinal, block->id, line, span});
    return out;
}

}  // namespace leafmill
