#include "app/leafmill/v11/candidates.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>

namespace leafmill::v11 {

namespace {

void frame(std::string& stream, std::string_view token) {
    stream += std::to_string(token.size());
    stream += ':';
    stream += token;
}

void append(std::vector<std::string>& out, std::vector<std::string> more) {
    for (auto& t : more) out.push_back(std::move(t));
}

}  // namespace

std::string identity_stream(const std::vector<std::string>& tokens) {
    std::string stream;
    frame(stream, std::to_string(tokens.size()));
    for (const auto& token : tokens) {
        if (!text::is_valid_utf8(token)) throw text::EncodingError("identity token is not UTF-8");
        frame(stream, token);
    }
    return stream;
}

std::string identity(std::string_view prefix, const std::vector<std::string>& tokens) {
    return std::string(prefix) + sha256_hex(identity_stream(tokens));
}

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

std::vector<std::string> PdfProvenance::tokens() const {
    std::vector<std::string> out{"pdf", std::to_string(visual_order.first), std::to_string(visual_order.second)};
    for (const auto* segments : {&header_segments, &base_segments}) {
        out.push_back(std::to_string(segments->size()));
        for (const auto& segment : *segments) append(out, segment.tokens());
    }
    return out;
}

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

std::vector<std::string> provenance_tokens(const Provenance& provenance) {
    return std::visit([](const auto& p) { return p.tokens(); }, provenance);
}

Json to_dict(const Provenance& provenance) {
    return std::visit([](const auto& p) { return p.to_dict(); }, provenance);
}

OrderKey Occurrence::order_key() const {
    if (const auto* word = std::get_if<DocxProvenance>(&provenance))
        return DocxOrderKey{word->ordinal, word->start, word->end, id};
    const auto& pdf = std::get<PdfProvenance>(provenance);
    if (pdf.header_segments.empty()) throw std::out_of_range("a PDF occurrence without header segments has no order");
    std::vector<PdfSourceSegment::Address> addresses;
    for (const auto& s : pdf.header_segments) addresses.push_back(s.address());
    return PdfOrderKey{pdf.header_segments.front().page_index, pdf.visual_order, std::move(addresses), id};
}

Json Occurrence::to_dict() const {
    Json out = Json::object();
    out["occurrenceId"] = id;
    out["observedLabel"] = text::to_utf8(observed_label);
    out["baseLabel"] = text::to_utf8(base_label);
    out["trailing"] = trailing;
    out["provenance"] = v11::to_dict(provenance);
    return out;
}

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

std::size_t hash_value(const DocxProvenance& v) {
    return hash_fields(0x44505256ULL, v.block_id, v.ordinal, docx::SourceLocatorHash{}(v.locator), v.start, v.end,
                       v.base_segments, v.source_format);
}
std::size_t hash_value(const PdfProvenance& v) {
    std::size_t segments = v.header_segments.size() * 31 + v.base_segments.size();
    for (const auto* list : {&v.header_segments, &v.base_segments})
        for (const auto& s : *list) hash_combine(segments, s.hash());
    return hash_fields(0x50505256ULL, v.visual_order, segments, v.source_format);
}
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

std::vector<Header> one(std::optional<Header> header) {
    std::vector<Header> out;
    if (header) out.push_back(std::move(*header));
    return out;
}

// A mapped-view unit that the route judged not to be a separate speaker name.
bool structure_gate(const Unit& unit) {
    return !(unit.structure && unit.structure->separate_header == false);
}

// Inline headers of a mapped-view unit count only when their colon lies on the
// unit's first row, with no line feed between the label's start and the colon.
std::vector<Header> first_row(const Unit& unit, std::vector<Header> headers) {
    const auto& starts = unit.structure->row_starts;
    auto limit = starts.size() > 1 ? starts[1] : static_cast<std::int64_t>(unit.text.size());
    std::vector<Header> out;
    for (auto& h : headers) {
        std::int64_t end = _separator_end(unit.text, h);
        auto stretch = std::u32string_view(unit.text).substr(h.start, end - h.start);
        if (end <= limit && stretch.find(U'\n') == std::u32string_view::npos) out.push_back(std::move(h));
    }
    return out;
}

struct LayoutMatcher {
    const Unit& unit;
    std::vector<Header> operator()(const SeparateColon&) const { return one(separate_colon_header(unit.text)); }
    std::vector<Header> operator()(const Separate&) const {
        if (!structure_gate(unit)) return {};
        return one(separate_header(unit.text));
    }
    std::vector<Header> operator()(const SpeakerStyle& layout) const {
        if (!structure_gate(unit)) return {};
        const auto& style = unit.facts.paragraph_style_id;
        if (!style || std::find(layout.speaker_style_ids.begin(), layout.speaker_style_ids.end(), *style) ==
                          layout.speaker_style_ids.end())
            return {};
        return one(separate_header(unit.text));
    }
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

std::vector<Header> _header_matches(const PreparedSource& source, const Unit& unit) {
    if (auto plan = plan_for(source, unit); plan && plan->heads) return *plan->heads;
    return std::visit(LayoutMatcher{unit}, source.profile.speaker);
}

std::int64_t _separator_end(std::u32string_view text, const Header& head) {
    for (auto i = static_cast<std::size_t>(std::max<std::int64_t>(head.end, 0)); i < text.size(); ++i)
        if (COLON.count(text[i])) return static_cast<std::int64_t>(i) + 1;
    throw InvariantError();
}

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
    if (source.context) append(tokens, source.context->tokens());
    tokens.push_back(text::to_utf8(header.observed_label));
    tokens.push_back(text::to_utf8(header.base));
    append(tokens, provenance_tokens(provenance));
    return Occurrence{identity("occl3:", tokens), header.observed_label, header.base, trailing, std::move(provenance),
                      unit.id, header};
}

}  // namespace leafmill::v11
