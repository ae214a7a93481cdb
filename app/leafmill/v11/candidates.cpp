#include "app/leafmill/v11/candidates.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/text.h"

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

}  // namespace leafmill::v11
