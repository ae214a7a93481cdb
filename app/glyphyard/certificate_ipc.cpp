/*
 * Carries a collector's certificates through a file and keeps them in memory until the document's
 * analysis asks for them. The writer puts out a magic string, one kind 1 frame per source page,
 * then an optional structure frame of kind 2 and acceptance frames of kind 3. The reader expects
 * that same order, checks the contents against the document, rebuilds a collector and retains it.
 * Taking it removes it from a registry that one mutex guards. A single installation step registers
 * the record types, the reader and the hand-over.
 */
#include "app/glyphyard/certificate_ipc.h"

#include <cstdio>
#include <exception>
#include <typeinfo>
#include <type_traits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "app/glyphyard/certificate_handover.h"
#include "app/glyphyard/structure.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/text.h"

namespace glyphyard {

namespace {

using namespace leafmill::pdf;
using leafmill::GraphTuple;
using leafmill::ValueKind;
using V = std::vector<GraphValue>;

// A value of another kind makes std::get throw bad_variant_access, which read() reports as a
// protocol error. The other accessors here rely on the same path.
std::int64_t as_int(const GraphValue& v) { return std::get<std::int64_t>(v.value); }
// Integers are accepted where a real is wanted, so a stored 12 reads as 12.0.
double as_real(const GraphValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.value)) return static_cast<double>(*i);
    return std::get<double>(v.value);
}
const std::string& as_text(const GraphValue& v) { return std::get<std::string>(v.value); }
// The reference points into the tuple held by the value, so the value has to outlive it.
const std::vector<GraphValue>& items(const GraphValue& v) { return *std::get<GraphTuple>(v.value); }
std::optional<std::int64_t> opt_int(const GraphValue& v) {
    return v.kind() == ValueKind::null ? std::nullopt : std::optional<std::int64_t>(as_int(v));
}
std::optional<double> opt_real(const GraphValue& v) {
    return v.kind() == ValueKind::null ? std::nullopt : std::optional<double>(as_real(v));
}
std::vector<std::int64_t> ints(const GraphValue& v) {
    std::vector<std::int64_t> out;
    for (const auto& i : items(v)) out.push_back(as_int(i));
    return out;
}
Strings texts(const GraphValue& v) {
    Strings out;
    for (const auto& i : items(v)) out.push_back(as_text(i));
    return out;
}
Ranges ranges(const GraphValue& v) {
    Ranges out;
    // Reading elements 0 and 1 relies on the declared field type, a sequence of integer pairs.
    for (const auto& i : items(v)) out.emplace_back(as_int(items(i)[0]), as_int(items(i)[1]));
    return out;
}
template <class T>
std::shared_ptr<const T> rec(const GraphValue& v) {
    // The cast is unchecked: it relies on the field being declared with the matching record name
    // in record_types(). Use exactly() where no declaration vouches for the type.
    return std::static_pointer_cast<const T>(std::get<std::shared_ptr<const Record>>(v.value));
}
template <class T>
std::vector<std::shared_ptr<const T>> recs(const GraphValue& v) {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& i : items(v)) out.push_back(rec<T>(i));
    return out;
}

// Each entry joins a record type with its field types and a builder that gets the fields in the
// same order. A field added or moved must change in both places, and v[i] must keep the kind
// declared at position i. Records refer to each other by name, so an entry may mention one that is
// listed further down.
std::vector<IpcRecordType> record_types() {
    auto I = ipc_integer(), F = ipc_float(), S = ipc_text(), B = ipc_boolean();
    auto R = [](const char* n) { return ipc_record(n); };
    auto seq = [](IpcTypePtr t) { return ipc_sequence(std::move(t)); };
    auto opt = [](IpcTypePtr t) { return ipc_optional(std::move(t)); };
    auto lit = [](std::vector<GraphValue> v) { return ipc_literal(std::move(v)); };
    auto R2 = seq(ipc_tuple({I, I}));
    std::vector<IpcRecordType> out;
    out.push_back({&StructureDocument::TYPE,
                   {S, seq(S), seq(R("StructureNode")), seq(R("StructureReference")), seq(R("StructurePage")),
                    seq(R("ToleratedLimit"))},
                   [](const V& v) {
                       return std::make_shared<const StructureDocument>(
                           as_text(v[0]), texts(v[1]), recs<StructureNode>(v[2]), recs<StructureReference>(v[3]),
                           recs<StructurePage>(v[4]), recs<ToleratedLimit>(v[5]));
                   }});
    // The literal kind is the first field but the last constructor argument, hence the order 1, 2,
    // 0.
    out.push_back({&ToleratedLimit::TYPE, {lit({"parent_tree_limits_ignored"}), S, lit({"lower", "upper", "array"})},
                   [](const V& v) { return std::make_shared<const ToleratedLimit>(as_text(v[1]), as_text(v[2]), as_text(v[0])); }});
    // The literals admit nothing but the listed values, so a page made under another policy, or
    // with stroke_facts other than 1, does not fit this type.
    out.push_back({&StructureAcceptancePage::TYPE,
                   {I, S, S, lit({STRUCTURE_ACCEPTANCE_POLICY}), lit({std::int64_t{1}}), lit({"complete", "incomplete"}),
                    lit({"complete", "stopped"}), R2, R2, R2, R2, lit({"accepted", "rejected"}), seq(S),
                    R("AcceptanceCounts")},
                   [](const V& v) {
                       auto p = std::make_shared<StructureAcceptancePage>();
                       p->page = as_int(v[0]);
                       p->source_digest = as_text(v[1]);
                       p->evidence_digest = as_text(v[2]);
                       p->policy = as_text(v[3]);
                       p->stroke_facts = as_int(v[4]);
                       p->partition = as_text(v[5]);
                       p->checks = as_text(v[6]);
                       p->p_owned_ranges = ranges(v[7]);
                       p->artifact_ranges = ranges(v[8]);
                       p->unowned_whitespace_ranges = ranges(v[9]);
                       p->unclassified_ranges = ranges(v[10]);
                       p->verdict = as_text(v[11]);
                       p->reasons = texts(v[12]);
                       p->counts = rec<AcceptanceCounts>(v[13]);
                       return std::shared_ptr<const Record>(std::move(p));
                   }});
    out.push_back({&AcceptanceCounts::TYPE, {I, I, I, I, I, I, I}, [](const V& v) {
                       auto c = std::make_shared<AcceptanceCounts>();
                       // The pointers stand in field order, and the 7 in the loop matches both
                       // this array and the declared integers. As all seven are plain integers,
                       // swapping two of them would mix up the counts without any type error.
                       std::int64_t* f[] = {&c->p_owned_glyphs,      &c->body_glyphs,          &c->artifact_glyphs,
                                            &c->unowned_whitespace_glyphs, &c->unclassified_glyphs, &c->paint_events,
                                            &c->annotations};
                       for (std::size_t i = 0; i < 7; ++i) *f[i] = as_int(v[i]);
                       return std::shared_ptr<const Record>(std::move(c));
                   }});
    out.push_back({&StructureNode::TYPE, {I, I, S, opt(I), seq(S)}, [](const V& v) {
                       return std::make_shared<const StructureNode>(as_int(v[0]), as_int(v[1]), as_text(v[2]),
                                                                    opt_int(v[3]), texts(v[4]));
                   }});
    out.push_back({&StructurePage::TYPE, {I, I, S, seq(S), seq(R("StructureRun"))}, [](const V& v) {
                       return std::make_shared<const StructurePage>(as_int(v[0]), as_int(v[1]), as_text(v[2]),
                                                                    texts(v[3]), recs<StructureRun>(v[4]));
                   }});
    out.push_back({&StructureReference::TYPE, {I, opt(I), I, I, opt(I), I}, [](const V& v) {
                       return std::make_shared<const StructureReference>(as_int(v[0]), opt_int(v[1]), as_int(v[2]),
                                                                         as_int(v[3]), opt_int(v[4]), as_int(v[5]));
                   }});
    out.push_back({&StructureRun::TYPE, {I, seq(I), opt(I), opt(I), I, I, opt(I), opt(I), seq(S)}, [](const V& v) {
                       return std::make_shared<const StructureRun>(as_int(v[0]), ints(v[1]), opt_int(v[2]),
                                                                   opt_int(v[3]), as_int(v[4]), as_int(v[5]),
                                                                   opt_int(v[6]), opt_int(v[7]), texts(v[8]));
                   }});
    out.push_back({&CertificatePage::TYPE,
                   {I, S, S, seq(R("LineProof")), seq(R("Fragment")), seq(R("Link"))}, [](const V& v) {
                       return std::make_shared<const CertificatePage>(as_int(v[0]), as_text(v[1]), as_text(v[2]),
                                                                      recs<LineProof>(v[3]), recs<Fragment>(v[4]),
                                                                      recs<Link>(v[5]));
                   }});
    out.push_back({&LineProof::TYPE, {I, S, S, seq(I), seq(S)}, [](const V& v) {
                       return std::make_shared<const LineProof>(as_int(v[0]), as_text(v[1]), as_text(v[2]), ints(v[3]),
                                                                texts(v[4]));
                   }});
    out.push_back({&Fragment::TYPE, {I, S, seq(I), S, B, seq(S)}, [](const V& v) {
                       return std::make_shared<const Fragment>(as_int(v[0]), as_text(v[1]), ints(v[2]), as_text(v[3]),
                                                               std::get<bool>(v[4].value), texts(v[5]));
                   }});
    // Field 3 is the pair of glyph ordinals where the link joins its fragments: the last of the
    // left one and the first of the right one. read_checked() tests it against the fragments.
    out.push_back({&Link::TYPE, {I, S, S, ipc_tuple({I, I}), F, opt(F), seq(I), F, F, opt(F)}, [](const V& v) {
                       auto o = items(v[3]);
                       return std::make_shared<const Link>(as_int(v[0]), as_text(v[1]), as_text(v[2]),
                                                           std::array<std::int64_t, 2>{as_int(o[0]), as_int(o[1])},
                                                           as_real(v[4]), opt_real(v[5]), ints(v[6]), as_real(v[7]),
                                                           as_real(v[8]), opt_real(v[9]));
                   }});
    return out;
}

// Malformed content found here ends in this one error, which read() passes on unchanged.
[[noreturn]] void defect() { throw MuPdfProcessError("WORKER_PROTOCOL"); }

template <class T>
std::shared_ptr<const T> exactly(const GraphValue& value) {
    const Record* r = value.record();
    // Compares the address of the type descriptor, so just the one record type passes, and the
    // static cast after it is sound. A value that holds no record is refused too.
    if (!r || &r->record_type() != &T::TYPE) defect();
    return std::static_pointer_cast<const T>(std::get<std::shared_ptr<const Record>>(value.value));
}

// Closes the file on every way out, including exceptions. Whoever closes it by hand must set the
// pointer to null, or it would be closed twice.
struct Closer {
    std::FILE* f;
    ~Closer() {
        if (f) std::fclose(f);
    }
};

// The collector's check while the file is read; the retained one's does
// nothing, so a parse's time limit cannot reach the document's analysis.
fragment_bridge::Check budget_check(MuPdfBudget& budget) {
    // Holds the budget by reference, so a collector that outlives the budget needs another check
    // in its place.
    return [&budget] { budget.check(); };
}

// Any mismatch throws before the last line, so retain() receives just a collector that has passed
// each step.
void read_checked(const std::filesystem::path& path, const std::shared_ptr<const PdfDocumentIRV4>& document,
                  MuPdfBudget& budget, bool acceptance) {
    Frames frames(budget);
    CertificateEvidence evidence;
    Closer file{std::fopen(path.c_str(), "rbe")};
    if (!file.f) defect();
    std::string magic(MAGIC.size(), '\0');
    // Shrinking the string to the bytes really read makes a short file differ from the magic, so
    // one comparison covers both cases.
    magic.resize(std::fread(magic.data(), 1, magic.size(), file.f));
    if (magic != MAGIC) defect();
    std::set<fragment_bridge::FragmentKey> fragment_keys;
    std::set<fragment_bridge::LinkKey> link_keys;
    for (const auto& page : document->pages) {
        // One kind 1 frame is needed for each document page, in page order. Too few pages fail
        // here, on a missing frame or another kind; one too many remains in the file and fails the
        // leftover test below.
        auto frame = frames.read(file.f);
        if (!frame || frame->kind != 1) defect();
        auto certificate = exactly<CertificatePage>(decode_record(frame->data));
        if (certificate->page != page->ordinal) defect();
        // Digests are gathered in page order, the same order as document->pages, which the
        // validators receive alongside them.
        evidence.source_pages.push_back(certificate->digest);
        evidence.pages.emplace_back(certificate->page, certificate->evidence_digest);
        for (const auto& p : certificate->proofs)
            if (p->page != certificate->page) defect();
        for (const auto& f : certificate->fragments)
            if (f->page != certificate->page) defect();
        for (const auto& l : certificate->links)
            if (l->page != certificate->page) defect();
        evidence.proofs.insert(evidence.proofs.end(), certificate->proofs.begin(), certificate->proofs.end());
        for (const auto& f : certificate->fragments) {
            // A second fragment for the same page and line is an error. Links get the same
            // treatment below, keyed by page and both ends.
            if (!fragment_keys.emplace(f->page, f->line_id).second) defect();
            evidence.fragments.push_back(f);
        }
        for (const auto& l : certificate->links) {
            if (!link_keys.emplace(l->page, l->left, l->right).second) defect();
            evidence.links.push_back(l);
        }
    }
    // This variable always holds the next unread frame. That is how the optional structure frame
    // and the run of acceptance frames are recognised, and how anything after them is noticed.
    auto frame = frames.read(file.f);
    if (frame && frame->kind == 2) {
        evidence.structure = exactly<StructureDocument>(decode_record(frame->data));
        structure::validate(*document, *evidence.structure, evidence.source_pages);
        frame = frames.read(file.f);
    }
    std::vector<std::shared_ptr<const StructureAcceptancePage>> records;
    while (frame && frame->kind == 3) {
        records.push_back(exactly<StructureAcceptancePage>(decode_record(frame->data)));
        frame = frames.read(file.f);
    }
    if (frame) defect();  // left over
    // Acceptance records count only if the caller asked for them and the structure is present and
    // available. Then even an empty list goes to the validator. In all other cases a single record
    // is an error.
    if (acceptance && evidence.structure && evidence.structure->status == "available") {
        std::vector<std::string> evidence_digests;
        for (const auto& [page, digest] : evidence.pages) evidence_digests.push_back(digest);
        structure_acceptance::validate_records(document->pages, evidence.structure->pages, records,
                                               evidence.source_pages, evidence_digests);
        evidence.acceptance = records;
    } else if (!records.empty()) {
        defect();
    }
    std::fclose(file.f);
    // Cleared so that the Closer does not close the file again; the checks that follow work on
    // memory alone.
    file.f = nullptr;

    // The collector as the worker's was, under the budget's check.
    auto collector = std::make_shared<fragment_bridge::Collector>(
        fragment_bridge::Collector::rebuilt(evidence, budget_check(budget)));

    // Line ids are looked up together with the page ordinal, so the same id may occur on different
    // pages.
    std::map<std::pair<std::int64_t, std::string>, std::shared_ptr<const PdfLine>> lines;
    for (const auto& page : document->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) lines[{page->ordinal, line->id}] = line;
    for (const auto& f : collector->fragments.values()) {
        budget.check();
        auto it = lines.find({f->page, f->line_id});
        // A fragment has to repeat its line exactly: the same text as UTF-8 and the same glyph
        // ordinals, span after span. Spans with [4, 5] and [6] require [4, 5, 6] in the fragment.
        if (it == lines.end() || leafmill::text::to_utf8(it->second->text) != f->text) defect();
        std::vector<std::int64_t> ordinals;
        for (const auto& span : it->second->spans)
            ordinals.insert(ordinals.end(), span->glyph_ordinals.begin(), span->glyph_ordinals.end());
        if (ordinals != f->ordinals) defect();
    }
    for (const auto& l : collector->links.values()) {
        budget.check();
        const auto* left = collector->fragments.find({l->page, l->left});
        const auto* right = collector->fragments.find({l->page, l->right});
        // Both fragments must exist and have glyphs before back() and front() are used, which are
        // undefined on an empty vector. With left ordinals [4, 5, 6] and right ordinals [7, 8] the
        // link must state 6 and 7.
        if (!left || !right || (*left)->ordinals.empty() || (*right)->ordinals.empty() ||
            l->ordinals[0] != (*left)->ordinals.back() || l->ordinals[1] != (*right)->ordinals.front())
            defect();
    }
    // Binding proves the source fingerprints and line proofs; the bound
    // record itself is the analysis's to make.
    collector->bind_fragments(document);
    budget.check();
    // Has to come before retain(), because the old check refers to the caller's budget, which need
    // not live as long as the retained collector.
    collector->check = [] {};
    retain(document, std::move(collector));
}

// The document is held weakly, so the registry never keeps one alive; the collector is owned until
// it is taken or swept out.
struct Entry {
    std::weak_ptr<const PdfDocumentIRV4> document;
    std::shared_ptr<fragment_bridge::Collector> collector;
};
std::mutex retained_mutex;
// Call it only with retained_mutex held, and keep no reference into the map after unlocking. The
// key is the document's address, used for comparison and never dereferenced.
std::unordered_map<const void*, Entry>& retained() {
    static std::unordered_map<const void*, Entry> map;
    return map;
}

}  // namespace

void write(const std::filesystem::path& path, const fragment_bridge::Collector& collector, MuPdfBudget& budget) {
    Frames frames(budget);
    Closer file{create_exclusive(path)};
    const auto put = [&](std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.f) != bytes.size())
            throw std::filesystem::filesystem_error("certificate write failed", path,
                                                    std::make_error_code(std::errc::io_error));
    };
    put(MAGIC);
    for (std::size_t n = 0; n < collector.source_pages.size(); ++n) {
        budget.check();
        // The position in source_pages serves as the page number; the reader compares it with the
        // document's page ordinal.
        const auto page = static_cast<std::int64_t>(n);
        // Picks one page's records out of any of the lists and keeps their order. The parameter
        // type is a const reference, so that is stripped to get a container that can be filled.
        auto on_page = [page](const auto& items) {
            std::remove_cvref_t<decltype(items)> out;
            for (const auto& item : items)
                if (item->page == page) out.push_back(item);
            return out;
        };
        // Tested before pages[n] is read: each source page needs its evidence entry.
        if (n >= collector.pages.size()) throw std::invalid_argument("incomplete evidence");
        auto certificate = std::make_shared<const CertificatePage>(
            page, collector.source_pages[n], collector.pages[n].evidence_sha256, on_page(collector.proofs),
            on_page(collector.fragments.values()), on_page(collector.links.values()));
        frames.write(file.f, 1, encode_record(GraphValue(certificate)));
    }
    // Structure goes before acceptance because the reader accepts the frames in this order only.
    if (collector.structure) frames.write(file.f, 2, encode_record(GraphValue(collector.structure)));
    if (collector.acceptance)
        for (const auto& record : *collector.acceptance) frames.write(file.f, 3, encode_record(GraphValue(record)));
    // Buffered data may reach the disk only when the file is closed, so a failing close means a
    // failed write and is reported. The Closer would ignore that result, and it is disarmed first
    // so that the throw does not close the file a second time.
    std::FILE* f = file.f;
    file.f = nullptr;
    if (std::fclose(f) != 0)
        throw std::filesystem::filesystem_error("certificate close failed", path,
                                                std::make_error_code(std::errc::io_error));
}

void read(const std::filesystem::path& path, const std::shared_ptr<const PdfDocumentIRV4>& document,
          MuPdfBudget& budget, bool acceptance) {
    // The underlying failure stays attached as the nested cause.
    try {
        read_checked(path, document, budget, acceptance);
    } catch (const MuPdfProcessError&) {
        // Protocol and budget errors of this type go on as they are, without a second wrapping.
        // The four standard types below come from file access, validation and field access. Any
        // other exception, such as bad_alloc, leaves unchanged.
        throw;
    } catch (const std::system_error&) {
        std::throw_with_nested(MuPdfProcessError("WORKER_PROTOCOL"));
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(MuPdfProcessError("WORKER_PROTOCOL"));
    } catch (const std::out_of_range&) {
        std::throw_with_nested(MuPdfProcessError("WORKER_PROTOCOL"));
    } catch (const std::bad_variant_access&) {
        std::throw_with_nested(MuPdfProcessError("WORKER_PROTOCOL"));
    }
}

void retain(const std::shared_ptr<const PdfDocumentIRV4>& document,
            std::shared_ptr<fragment_bridge::Collector> collector) {
    // The lock is held while old entries are destroyed, so destroying a collector must not call
    // back into the registry: the mutex is not recursive.
    std::lock_guard lock(retained_mutex);
    auto& map = retained();
    // Entries of documents that have gone are dropped as new ones arrive, so
    // the registry never outgrows the live documents by much.
    for (auto it = map.begin(); it != map.end();) it = it->second.document.expired() ? map.erase(it) : std::next(it);
    // Retaining again for the same document replaces its earlier collector.
    map[document.get()] = Entry{document, std::move(collector)};
}

std::shared_ptr<fragment_bridge::Collector> take(const std::shared_ptr<const PdfDocumentIRV4>& document) {
    Entry entry;
    {
        std::lock_guard lock(retained_mutex);
        auto it = retained().find(document.get());
        if (it == retained().end()) return nullptr;
        // The entry is moved out and erased under the lock, so of two threads asking for the same
        // document one gets the collector and the other null.
        entry = std::move(it->second);
        retained().erase(it);
    }
    // The entry of a document that has gone went with it: a new document at
    // the same address finds nothing.
    if (entry.document.expired()) return nullptr;
    if (entry.document.lock() != document) throw std::invalid_argument("certificate source identity");
    return entry.collector;
}

std::size_t retained_count() {
    std::lock_guard lock(retained_mutex);
    std::size_t n = 0;
    // Entries whose document has gone may stay in the map until the next retain(), so they are
    // left out of the count.
    for (const auto& [key, entry] : retained()) n += entry.document.expired() ? 0 : 1;
    return n;
}

namespace {

template <class T>
std::shared_ptr<const T> as_record(const RecordPtr& record) {
    auto typed = std::dynamic_pointer_cast<const T>(record);
    // dynamic_pointer_cast would also let a derived class through; the typeid comparison demands
    // the exact type. A null record fails the first test.
    if (!typed || typeid(*typed) != typeid(T)) throw std::invalid_argument("certificate record type");
    return typed;
}

template <class T>
std::vector<std::shared_ptr<const T>> as_records(const std::vector<RecordPtr>& records) {
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(as_record<T>(r));
    return out;
}

}  // namespace

// Gives the engine ways to build and read certificate records while it passes nothing but general
// record pointers. The concrete types are checked on this side, and one record of the wrong type
// makes the whole call throw.
void set_certificate_parts(PdfExtractionEngine& engine) {
    engine.certificate_page = [](std::int64_t page, std::string digest, std::string evidence_digest,
                                 std::vector<RecordPtr> proofs, std::vector<RecordPtr> fragments,
                                 std::vector<RecordPtr> links) -> RecordPtr {
        return std::make_shared<const CertificatePage>(page, std::move(digest), std::move(evidence_digest),
                                                       as_records<LineProof>(proofs), as_records<Fragment>(fragments),
                                                       as_records<Link>(links));
    };
    engine.with_digests = [](const RecordPtr& record, std::string source, std::string evidence) -> RecordPtr {
        // Records are shared as const, so the digests are set on a copy and the record passed in
        // keeps its own.
        auto copy = std::make_shared<StructureAcceptancePage>(*as_record<StructureAcceptancePage>(record));
        copy->source_digest = std::move(source);
        copy->evidence_digest = std::move(evidence);
        return copy;
    };
    engine.acceptance_page = [](const RecordPtr& record) { return as_record<StructureAcceptancePage>(record)->page; };
    // The same constant that write() puts out and read_checked() compares.
    engine.certificate_magic = std::string(MAGIC);
}

void install_pdf_services() {
    static std::once_flag once;
    // Later calls do nothing. If a registration throws, call_once does not count the run as done,
    // and the next call starts again from the first registration.
    std::call_once(once, [] {
        register_ipc_record_types(record_types());
        register_certificate_reader(
            [](const std::filesystem::path& path, const std::shared_ptr<const PdfDocumentIRV4>& document,
               MuPdfBudget& budget, bool acceptance) { read(path, document, budget, acceptance); });
        install_certificate_handover();
    });
}

}  // namespace glyphyard
