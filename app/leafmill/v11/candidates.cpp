/*
 * Finds speaker labels in a prepared source, groups them into candidates and proves a candidate
 * set against its source. extract_candidates matches headers in ordinary units, selects those that
 * the speaker layout accepts, turns them into occurrences and groups these by label key.
 * validate_candidates then derives the same facts again from the source and compares them, so both
 * paths must go through _header_matches and occurrence. Ids are hashes of framed tokens:
 * provenance feeds the occurrence id, and occurrence ids feed the candidate id. Changing the order
 * or format of tokens thus changes the ids built on them.
 */
#include "app/leafmill/v11/candidates.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/classification.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/verification.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace leafmill::v11 {

namespace {

// Puts the length in bytes before the token, so token borders survive joining: "a" and "bc" give
// "1:a2:bc", while "ab" and "c" give "2:ab1:c".
void frame(std::string& stream, std::string_view token) {
    stream += std::to_string(token.size());
    stream += ':';
    stream += token;
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
    for (auto& t : more) out.push_back(std::move(t));
}

}  // namespace

// The token count is framed first, so "ab" and "c" give "1:22:ab1:c". A token that is not valid
// UTF-8 throws, which leaves no id for broken text.
std::string identity_stream(const std::vector<std::string>& tokens) {
    std::string stream;
    frame(stream, std::to_string(tokens.size()));
    for (const auto& token : tokens) {
        if (!text::is_valid_utf8(token)) throw text::EncodingError("identity token is not UTF-8");
        frame(stream, token);
    }
    return stream;
}

// The prefix is put before the digest and is not hashed itself; callers add their own leading
// token to keep the kinds of id apart.
std::string identity(std::string_view prefix, const std::vector<std::string>& tokens) {
    return std::string(prefix) + sha256_hex(identity_stream(tokens));
}

// The order of these tokens is part of the occurrence id. The segment count goes before the pairs
// so that the list's length is fixed in the stream.
std::vector<std::string> DocxProvenance::tokens() const {
    std::vector<std::string> out{"docx", block_id, std::to_string(ordinal), locator.part, locator.path};
    append(out, option_tokens(locator.native_para_id));
    out.push_back(std::to_string(start));
    out.push_back(std::to_string(end));
    out.push_back(std::to_string(base_segments.size()));
    for (const auto& [s, e] : base_segments) {
        out.push_back(std::to_string(s));
        out.push_back(std::to_string(e));
    }
    return out;
}

// An absent native paragraph id is written as null, so the key is present either way.
Json DocxProvenance::to_dict() const {
    Json out = Json::object();
    out["sourceFormat"] = "docx";
    out["blockId"] = block_id;
    out["ordinal"] = ordinal;
    Json where = Json::object();
    where["part"] = locator.part;
    where["path"] = locator.path;
    where["nativeParaId"] = locator.native_para_id ? Json(*locator.native_para_id) : Json(nullptr);
    out["sourceLocator"] = std::move(where);
    out["rawHeaderStart"] = start;
    out["rawHeaderEnd"] = end;
    Json segments = Json::array();
    for (const auto& [s, e] : base_segments) {
        Json segment = Json::object();
        segment["textStart"] = s;
        segment["textEnd"] = e;
        segments.push_back(std::move(segment));
    }
    out["baseLabelSegments"] = std::move(segments);
    return out;
}

// Each list is preceded by its length, so moving a segment from the header list to the base list
// yields different tokens.
std::vector<std::string> PdfProvenance::tokens() const {
    std::vector<std::string> out{"pdf", std::to_string(visual_order.first), std::to_string(visual_order.second)};
    for (const auto* segments : {&header_segments, &base_segments}) {
        out.push_back(std::to_string(segments->size()));
        for (const auto& segment : *segments) append(out, segment.tokens());
    }
    return out;
}

// The visual order becomes an array of two numbers, and both segment lists are written even when
// empty.
Json PdfProvenance::to_dict() const {
    Json out = Json::object();
    out["sourceFormat"] = "pdf";
    out["visualOrder"] = Json::array({visual_order.first, visual_order.second});
    Json header = Json::array(), base = Json::array();
    for (const auto& s : header_segments) header.push_back(s.to_dict());
    for (const auto& s : base_segments) base.push_back(s.to_dict());
    out["rawHeaderSegments"] = std::move(header);
    out["baseLabelSegments"] = std::move(base);
    return out;
}

// Works for each kind of provenance that has a tokens method; a new kind without one would not
// compile.
std::vector<std::string> provenance_tokens(const Provenance& provenance) {
    return std::visit([](const auto& p) { return p.tokens(); }, provenance);
}

Json to_dict(const Provenance& provenance) {
    return std::visit([](const auto& p) { return p.to_dict(); }, provenance);
}

// Word occurrences sort by paragraph ordinal and then by header range, PDF ones by the first
// segment's page, the visual order and the segment addresses. The id comes last and settles ties,
// so the order does not depend on input order.
OrderKey Occurrence::order_key() const {
    if (const auto* word = std::get_if<DocxProvenance>(&provenance))
        return DocxOrderKey{word->ordinal, word->start, word->end, id};
    const auto& pdf = std::get<PdfProvenance>(provenance);
    // The page is read from the first segment, and front on an empty vector would be undefined.
    if (pdf.header_segments.empty()) throw std::out_of_range("a PDF occurrence without header segments has no order");
    std::vector<PdfSourceSegment::Address> addresses;
    for (const auto& s : pdf.header_segments) addresses.push_back(s.address());
    return PdfOrderKey{pdf.header_segments.front().page_index, pdf.visual_order, std::move(addresses), id};
}

// The unit id and the matched header are left out of the JSON, although validation relies on both.
Json Occurrence::to_dict() const {
    Json out = Json::object();
    out["occurrenceId"] = id;
    out["observedLabel"] = text::to_utf8(observed_label);
    out["baseLabel"] = text::to_utf8(base_label);
    out["trailing"] = trailing;
    // The namespace is spelled out because the member to_dict hides the free function of the same
    // name.
    out["provenance"] = v11::to_dict(provenance);
    return out;
}

// The occurrences are written in stored order, which is the order the candidate id was hashed in.
Json Candidate::to_dict() const {
    Json out = Json::object();
    out["candidateId"] = id;
    out["labelKey"] = text::to_utf8(label_key);
    out["baseKey"] = text::to_utf8(base_key);
    out["occurrenceCount"] = occurrences.size();
    Json list = Json::array();
    for (const auto& o : occurrences) list.push_back(o.to_dict());
    out["occurrences"] = std::move(list);
    return out;
}

Json CandidateSet::to_dict() const {
    Json out = Json::object();
    out["version"] = "3";
    out["context"] = context.to_dict();
    Json list = Json::array();
    for (const auto& c : candidates) list.push_back(c.to_dict());
    out["candidates"] = std::move(list);
    return out;
}

// The hash functions here each pass their own leading constant, which helps to keep values of
// different types apart.
std::size_t hash_value(const DocxProvenance& v) {
    return hash_fields(0x44505256ULL, v.block_id, v.ordinal, docx::SourceLocatorHash{}(v.locator), v.start, v.end,
                       v.base_segments, v.source_format);
}
std::size_t hash_value(const PdfProvenance& v) {
    // Mixes both list sizes into the seed, so two header segments and one base segment start from
    // 63, while one and two start from 33. The segments themselves follow, headers first.
    std::size_t segments = v.header_segments.size() * 31 + v.base_segments.size();
    for (const auto* list : {&v.header_segments, &v.base_segments})
        for (const auto& s : *list) hash_combine(segments, s.hash());
    return hash_fields(0x50505256ULL, v.visual_order, segments, v.source_format);
}
// Covers the unit id and header too, which the JSON form leaves out.
std::size_t hash_value(const Occurrence& v) {
    std::size_t where = std::visit([](const auto& p) { return hash_value(p); }, v.provenance);
    return hash_fields(0x4f434355ULL, v.id, v.observed_label, v.base_label, v.trailing, where, v.unit_id,
                       hash_value(v.header));
}
std::size_t hash_value(const Candidate& v) {
    return hash_fields(0x43414e44ULL, v.id, v.label_key, v.base_key, v.occurrences);
}
std::size_t hash_value(const CandidateSet& v) { return hash_fields(0x43534554ULL, v.context.hash(), v.candidates); }

// ---- header matching and occurrences ----------------------------------------------------

namespace {

// Gives matchers that find at most one header the same return type as those that find several.
std::vector<Header> one(std::optional<Header> header) {
    std::vector<Header> out;
    if (header) out.push_back(std::move(*header));
    return out;
}

// A mapped-view unit that the route judged not to be a separate speaker name.
bool structure_gate(const Unit& unit) {
    // Units without a structure pass, and so does a structure whose separate_header is not false.
    return !(unit.structure && unit.structure->separate_header == false);
}

// Inline headers of a mapped-view unit count only when their colon lies on the
// unit's first row, with no line feed between the label's start and the colon.
std::vector<Header> first_row(const Unit& unit, std::vector<Header> headers) {
    // The caller must make sure that the unit has a structure. With a single row the limit is the
    // end of the text.
    const auto& starts = unit.structure->row_starts;
    auto limit = starts.size() > 1 ? starts[1] : static_cast<std::int64_t>(unit.text.size());
    std::vector<Header> out;
    for (auto& h : headers) {
        // The end lies one past the colon. With a second row at 14, a colon at 13 gives 14 and
        // passes, while a colon at 14 gives 15 and fails.
        std::int64_t end = _separator_end(unit.text, h);
        auto stretch = std::u32string_view(unit.text).substr(h.start, end - h.start);
        if (end <= limit && stretch.find(U'\n') == std::u32string_view::npos) out.push_back(std::move(h));
    }
    return out;
}

// std::visit picks the overload for the source's speaker layout, so a new layout needs its own
// overload here. The matcher only refers to the unit and must not outlive it.
struct LayoutMatcher {
    const Unit& unit;
    std::vector<Header> operator()(const SeparateColon&) const { return one(separate_colon_header(unit.text)); }
    std::vector<Header> operator()(const Separate&) const {
        if (!structure_gate(unit)) return {};
        return one(separate_header(unit.text));
    }
    // The text is parsed only if the paragraph's style is one of the speaker styles; a unit
    // without a style gives no header.
    std::vector<Header> operator()(const SpeakerStyle& layout) const {
        if (!structure_gate(unit)) return {};
        const auto& style = unit.facts.paragraph_style_id;
        if (!style || std::find(layout.speaker_style_ids.begin(), layout.speaker_style_ids.end(), *style) ==
                          layout.speaker_style_ids.end())
            return {};
        return one(separate_header(unit.text));
    }
    // Only units with a structure go through first_row, which reads that structure without
    // checking it.
    std::vector<Header> operator()(const Inline& layout) const {
        auto headers = inline_headers(unit.text, layout.continuation, unit.numbered());
        return unit.structure ? first_row(unit, std::move(headers)) : headers;
    }
    std::vector<Header> operator()(const LineHead&) const { return one(line_head(unit.text, unit.numbered())); }
    std::vector<Header> operator()(const RoleNames& layout) const {
        return role_name_heads(unit.text, layout.names, unit.numbered(), unit.facts.formatting);
    }
};

}  // namespace

// Heads fixed by a plan take precedence over the layout's own matching. Validation calls this
// again and expects the same headers, so the result must depend on the source and unit alone.
std::vector<Header> _header_matches(const PreparedSource& source, const Unit& unit) {
    if (auto plan = plan_for(source, unit); plan && plan->heads) return *plan->heads;
    return std::visit(LayoutMatcher{unit}, source.profile.speaker);
}

// Searches from the end of the label and returns the position after the first colon: in "ANNA :
// hi" the label ends at 4, the colon is at 5 and the result is 6. A text without a colon there
// breaks the caller's assumption and throws.
std::int64_t _separator_end(std::u32string_view text, const Header& head) {
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(head.end, 0)); i < text.size(); ++i)
        if (COLON.count(text[i])) return static_cast<std::int64_t>(i) + 1;
    throw InvariantError();
}

// Records where the header sits in the document and derives the id from that place, the labels and
// the source context. The trailing flag is stored but is not hashed, so the id is the same with
// either value.
Occurrence occurrence(const PreparedSource& source, const Unit& unit, const Header& header, bool trailing) {
    Provenance provenance;
    if (const auto& p = unit.paragraph) {
        std::vector<std::pair<std::int64_t, std::int64_t>> base;
        for (const auto& s : header.base_segments) base.emplace_back(s.start, s.end);
        provenance = DocxProvenance{p->id, p->ordinal, p->source_locator, header.start, header.end, std::move(base)};
    } else if (unit.structure) {
        const auto* document = std::get_if<PdfDocumentPtr>(&source.document);
        if (!document || !*document || !unit.structure->index) throw InvariantError();
        PdfProvenance pdf{{unit.structure->page_index, *unit.structure->index},
                          structure_segments(**document, unit, header.start, header.end),
                          {}};
        // One base segment of the label may map to several segments of the page, so they are all
        // appended in order.
        for (const auto& s : header.base_segments)
            for (auto& segment : structure_segments(**document, unit, s.start, s.end))
                pdf.base_segments.push_back(std::move(segment));
        provenance = std::move(pdf);
    } else if (unit.pdf) {
        PdfProvenance pdf{{unit.pdf->region_index, unit.pdf->line_index},
                          unit.pdf->map_range(header.start, header.end),
                          {}};
        for (const auto& s : header.base_segments)
            for (auto& segment : unit.pdf->map_range(s.start, s.end)) pdf.base_segments.push_back(std::move(segment));
        provenance = std::move(pdf);
    } else {
        throw InvariantError();
    }

    std::vector<std::string> tokens{"character-label-occurrence-v3"};
    // The context tokens make the same label at the same place get different ids in sources with
    // different contexts.
    if (source.context) append(tokens, source.context->tokens());
    tokens.push_back(text::to_utf8(header.observed_label));
    tokens.push_back(text::to_utf8(header.base));
    append(tokens, provenance_tokens(provenance));
    return Occurrence{identity("occl3:", tokens), header.observed_label, header.base, trailing, std::move(provenance),
                      unit.id, header};
}

// ---- extraction and validation -------------------------------------------------------

namespace {

constexpr std::int64_t MIN_REPEATS = 2;  // of a Separate or LineHead label before it counts

[[noreturn]] void refuse(const char* message) { throw std::invalid_argument(message); }

// Points into the source's units, so the source must outlive it; the header is a copy.
struct Selected {
    const Unit* unit;
    Header header;
    bool trailing;
};

// Occurrences are grouped by this full key, while repeats are counted by the base key below.
// Labels that differ in full key can thus support each other and still become separate candidates.
std::u32string key_of(const Header& h) { return label_facts(h.observed_label).key; }
std::u32string base_key_of(const Header& h) { return label_facts(h.observed_label).base_key; }

bool has_style(const std::optional<std::string>& style, const std::vector<std::string>& ids) {
    return style && std::find(ids.begin(), ids.end(), *style) != ids.end();
}

// A unit that a later recognition unit continues.
bool continued(const Unit& unit) { return !unit.pdf || unit.pdf->following.has_value(); }

// The occurrence ids are hashed in the order given, so the list must be sorted before this is
// called.
std::string candidate_id(const std::u32string& key, const std::vector<Occurrence>& occurrences) {
    std::vector<std::string> tokens{"character-candidate-v3", text::to_utf8(key)};
    for (const auto& o : occurrences) tokens.push_back(o.id);
    return identity("cand3:", tokens);
}

bool by_order_key(const Occurrence& a, const Occurrence& b) { return a.order_key() < b.order_key(); }

}  // namespace

// Needs a source with a context. Matching runs once per ordinary unit, then one branch per speaker
// layout decides which matches count, and the finished set is validated before it is returned.
std::shared_ptr<const CandidateSet> extract_candidates(const std::shared_ptr<const PreparedSource>& source) {
    std::unordered_map<std::string, UnitRole> roles;
    for (auto& [id, role] : classify_units(*source)) roles.emplace(id, role);
    // A unit without a role yields an empty string, which is neither "ordinary" nor "blank" in the
    // tests below.
    auto role_of = [&](const Unit& u) {
        auto found = roles.find(u.id);
        return found == roles.end() ? std::string() : found->second;
    };

    std::unordered_map<std::string, std::vector<Header>> headers;
    std::vector<std::vector<const Unit*>> sequences;
    std::map<std::int64_t, std::size_t> sequence_index;
    for (const auto& unit : source->units) {
        // emplace stores the index that the next sequence will have, and keeps the old one when
        // the sequence is known. Sequences are thus listed in order of first appearance.
        auto [it, fresh] = sequence_index.emplace(unit.sequence, sequences.size());
        if (fresh) sequences.emplace_back();
        sequences[it->second].push_back(&unit);
        if (role_of(unit) == "ordinary") headers[unit.id] = _header_matches(*source, unit);
    }
    // Returns a reference so that later code can hold pointers to single headers; this works
    // because the map is not changed after the loop above.
    auto heads = [&](const Unit& u) -> const std::vector<Header>& {
        static const std::vector<Header> none;
        auto found = headers.find(u.id);
        return found == headers.end() ? none : found->second;
    };

    std::vector<Selected> selected;
    const Speaker& speaker = source->profile.speaker;
    if (std::holds_alternative<Separate>(speaker) && source->nomination) {
        // An extended source keeps what its base source chose.
        const std::map<std::string, std::vector<Header>> found(headers.begin(), headers.end());
        for (auto& [unit, header, trailing] : select_separate(*source, found)) selected.push_back({unit, header, trailing});
    } else if (std::holds_alternative<Separate>(speaker)) {
        // A header is positional if its unit is continued and is not the last non-blank one of its
        // sequence. The others are trailing, since no text is known to follow them.
        std::vector<std::pair<const Unit*, const Header*>> positional, trailing;
        for (const auto& sequence : sequences) {
            const Unit* last = nullptr;
            for (const Unit* u : sequence)
                if (!u->blank()) last = u;
            for (const Unit* u : sequence)
                for (const auto& h : heads(*u))
                    (u != last && continued(*u) ? positional : trailing).emplace_back(u, &h);
        }
        // Only positional headers are counted. Two labels with different full keys but one base
        // key count as two repeats, which reaches MIN_REPEATS for both.
        std::map<std::u32string, std::int64_t> counts;
        for (const auto& [u, h] : positional) ++counts[base_key_of(*h)];
        std::set<std::u32string> keys;
        for (const auto& [u, h] : positional)
            if (counts[base_key_of(*h)] >= MIN_REPEATS) {
                selected.push_back({u, *h, false});
                keys.insert(key_of(*h));
            }
        // A trailing header is accepted only if its full key was already selected above; it can
        // never bring in a new name.
        for (const auto& [u, h] : trailing)
            if (keys.count(key_of(*h))) selected.push_back({u, *h, true});
    } else if (std::holds_alternative<SeparateColon>(speaker)) {
        for (const auto& unit : source->units)
            // Trailing unless a later recognition unit continues it; Word units always trail.
            for (const auto& h : heads(unit))
                selected.push_back({&unit, h, !(unit.pdf && unit.pdf->following.has_value())});
    } else if (const auto* style = std::get_if<SpeakerStyle>(&speaker)) {
        for (const auto& sequence : sequences)
            for (std::size_t i = 0; i < sequence.size(); ++i)
                for (const auto& h : heads(*sequence[i]))
                    for (std::size_t j = i + 1; j < sequence.size(); ++j) {
                        const Unit& next = *sequence[j];
                        if (has_style(next.facts.paragraph_style_id, style->speaker_style_ids)) break;
                        if (role_of(next) == "ordinary" &&
                            has_style(next.facts.paragraph_style_id, style->dialogue_style_ids)) {
                            selected.push_back({sequence[i], h, false});
                            break;
                        }
                    }
    } else if (std::holds_alternative<LineHead>(speaker)) {
        // Base keys of embedded headers are collected over the whole source, while the repeats
        // below are counted within one sequence.
        std::set<std::u32string> embedded;
        for (const auto& unit : source->units)
            for (const auto& h : heads(unit))
                if (h.embedded) embedded.insert(base_key_of(h));
        for (const auto& sequence : sequences) {
            std::map<std::u32string, std::int64_t> counts;
            for (const Unit* u : sequence)
                for (const auto& h : heads(*u)) ++counts[base_key_of(h)];
            for (std::size_t i = 0; i < sequence.size(); ++i) {
                // A plain line head needs something after it to speak, so one followed only by
                // blank units does not count.
                bool following = std::any_of(sequence.begin() + static_cast<std::ptrdiff_t>(i) + 1, sequence.end(),
                                             [&](const Unit* u) { return role_of(*u) != "blank"; });
                for (const auto& h : heads(*sequence[i])) {
                    auto base = base_key_of(h);
                    // An embedded header is taken at once. The rest need a following unit and a
                    // base key that is embedded somewhere or occurs twice in this sequence: a
                    // label seen once in each of two sequences fails the count in both.
                    if (h.embedded || (following && (embedded.count(base) || counts[base] >= MIN_REPEATS)))
                        selected.push_back({sequence[i], h, false});
                }
            }
        }
    } else if (const auto* inline_layout = std::get_if<Inline>(&speaker);
               inline_layout && inline_layout->continuation == "blank_separated") {
        for (const auto& sequence : sequences) {
            // The first header after the start or a heading opens a scope; further headers count
            // only after a blank unit. The units header, header, blank, header thus select the
            // first and the last.
            bool open_scope = false, blank = false;
            for (const Unit* u : sequence) {
                auto role = role_of(*u);
                if (role == "heading") {
                    open_scope = blank = false;
                } else if (role == "blank") {
                    // The flag stays set over units without a header until one is selected, so the
                    // blank need not stand directly before the header.
                    blank = true;
                } else if (!heads(*u).empty() && (!open_scope || blank)) {
                    for (const auto& h : heads(*u)) selected.push_back({u, h, false});
                    open_scope = true;
                    blank = false;
                }
            }
        }
    } else {
        // The remaining layouts have no further condition, so their matches are all selected.
        for (const auto& unit : source->units)
            for (const auto& h : heads(unit)) selected.push_back({&unit, h, false});
    }

    std::map<std::string, std::pair<std::u32string, std::vector<Occurrence>>> grouped;  // UTF-8 order is code-point order
    for (const auto& s : selected) {
        auto key = key_of(s.header);
        auto& group = grouped[text::to_utf8(key)];
        group.first = key;
        group.second.push_back(occurrence(*source, *s.unit, s.header, s.trailing));
    }
    std::vector<Candidate> candidates;
    for (auto& [utf8, group] : grouped) {
        auto& [key, occurrences] = group;
        // Must come before candidate_id, which hashes the ids in this order, and validation
        // refuses a list that is not sorted.
        std::stable_sort(occurrences.begin(), occurrences.end(), by_order_key);
        candidates.push_back(Candidate{candidate_id(key, occurrences), key, label_facts(key).base_key, occurrences});
    }
    auto set = std::make_shared<const CandidateSet>(CandidateSet{*source->context, std::move(candidates)});
    validate_candidates(set, source, source->context);
    return set;
}

// Throws on the first mismatch and returns nothing on success. It trusts no stored value by
// itself: headers, occurrences, keys and ids are derived again and compared.
void validate_candidates(const std::shared_ptr<const CandidateSet>& candidates,
                         const std::shared_ptr<const PreparedSource>& source,
                         const std::shared_ptr<const SourceContext>& expected_context) {
    // These two checks stand before the stored verdict, so they run on each call, even when the
    // rest is skipped.
    validate_nomination(*source);
    validate_mixed(*source);
    std::vector<ObjectRef> partners{source, expected_context};
    // The set and its records are const values; the source decides.
    if (candidate_verdicts().holds(candidates, [&] { return immutable_source(source); }, partners)) return;

    // The set, the caller and the source must agree on one context; otherwise the occurrence ids
    // would belong to another source.
    if (!(candidates->context == *expected_context) || !source->context || !(*expected_context == *source->context))
        refuse("candidate source context mismatch");
    // Sorted by the key's UTF-8 form, then by id, which matches the order in which extraction
    // walks its map.
    if (!std::is_sorted(candidates->candidates.begin(), candidates->candidates.end(),
                        [](const Candidate& a, const Candidate& b) {
                            return std::make_pair(text::to_utf8(a.label_key), a.id) <
                                   std::make_pair(text::to_utf8(b.label_key), b.id);
                        }))
        refuse("candidate ordering mismatch");

    std::unordered_map<std::string, const Unit*> units;
    for (const auto& unit : source->units) units[unit.id] = &unit;
    std::set<std::string> seen_ids;
    std::set<std::u32string> seen_keys;
    for (const auto& candidate : candidates->candidates) {
        // A key must be what roster_name returns for it, so only one spelling of a name can serve
        // as key.
        if (seen_keys.count(candidate.label_key) || roster_name(candidate.label_key) != candidate.label_key)
            refuse("candidate key is duplicate or outside the roster domain");
        seen_keys.insert(candidate.label_key);
        if (candidate.base_key != label_facts(candidate.label_key).base_key || candidate.occurrences.empty())
            refuse("candidate base/count mismatch");
        if (!std::is_sorted(candidate.occurrences.begin(), candidate.occurrences.end(), by_order_key))
            refuse("occurrence ordering mismatch");
        for (const auto& o : candidate.occurrences) {
            auto unit = units.find(o.unit_id);
            // The set of seen ids spans all candidates, so an occurrence can belong to only one of
            // them.
            if (seen_ids.count(o.id) || unit == units.end()) refuse("duplicate or unknown occurrence");
            seen_ids.insert(o.id);
            const Unit& u = *unit->second;
            // The stored header must be among those found in the unit today by the same grammar,
            // which rules out headers with invented ranges.
            auto found = _header_matches(*source, u);
            if (std::find(found.begin(), found.end(), o.header) == found.end())
                refuse("occurrence grammar/source mapping mismatch");
            // Tested before the substr call below, since a start past the end would throw
            // out_of_range instead of the refusal. An empty range within the text passes this
            // test.
            bool in_text = 0 <= o.header.start && o.header.start <= o.header.end &&
                           o.header.end <= static_cast<std::int64_t>(u.text.size());
            if (!(occurrence(*source, u, o.header, o.trailing) == o) || !in_text ||
                u.text.substr(o.header.start, o.header.end - o.header.start) != o.observed_label ||
                label_facts(o.observed_label).key != candidate.label_key)
                refuse("occurrence provenance mismatch");
            // The label is parsed by itself, so its offsets start at 0 and need the header's start
            // added. With a header at 10, a base segment 0 to 4 must be stored as 10 to 14.
            auto parsed = separate_header(o.observed_label);
            if (!parsed || parsed->base != o.base_label) refuse("occurrence base mismatch");
            if (parsed->base_segments.size() != o.header.base_segments.size())
                refuse("occurrence base source mapping mismatch");
            for (std::size_t i = 0; i < parsed->base_segments.size(); ++i)
                if (parsed->base_segments[i].start + o.header.start != o.header.base_segments[i].start ||
                    parsed->base_segments[i].end + o.header.start != o.header.base_segments[i].end)
                    refuse("occurrence base source mapping mismatch");
            if (const auto* pdf = std::get_if<PdfProvenance>(&o.provenance)) {
                const auto* document = std::get_if<PdfDocumentPtr>(&source->document);
                if (!document || !*document) throw InvariantError();
                for (const auto* list : {&pdf->header_segments, &pdf->base_segments})
                    for (const auto& segment : *list) validate_pdf_segment(segment, **document);
            }
        }
        // Covers the whole list, so an occurrence that was added, removed or moved gives another
        // id.
        if (candidate_id(candidate.label_key, candidate.occurrences) != candidate.id)
            refuse("candidate identity mismatch");
    }
    // Reached only after each check above has passed, so a refused set is not recorded here. The
    // partners are moved because nothing uses them afterwards.
    candidate_verdicts().record(candidates, std::move(partners));
}

}  // namespace leafmill::v11
