#include "app/leafmill/v11/application.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

namespace leafmill::v11 {

const std::set<std::string, std::less<>> APPLICATION_ISSUE_CODES{
    "UNCLASSIFIED_CONTENT",    "UNUSED_SPEAKER_HEADER",  "UNRESOLVED_SPEAKER",
    "EXCLUDED_SOURCE_CONTENT", "SCENE_HEADING_FALLBACK", "CUE_EFFECT_FALLBACK",
    "STRUCTURAL_AMBIGUITY",    "UNSUPPORTED_SOURCE_CONTENT", "NFC_CANONICALIZATION"};

ApplicationIssue::SortKey ApplicationIssue::sort_key() const {
    return {!source_ordinal.has_value(), source_ordinal.value_or(0), code, !document_block_id.has_value(),
            document_block_id.value_or("")};
}

Json ApplicationIssue::to_dict() const {
    Json out = Json::object();
    out["code"] = code;
    out["sourceOrdinal"] = source_ordinal ? Json(*source_ordinal) : Json(nullptr);
    out["documentBlockId"] = document_block_id ? Json(*document_block_id) : Json(nullptr);
    return out;
}

std::size_t hash_value(const ApplicationIssue& issue) {
    return hash_fields(0x41504953ULL, issue.code, issue.source_ordinal, issue.document_block_id);
}

std::int64_t CountMap::operator[](const std::string& key) const {
    const auto it = _counts.find(key);
    return it == _counts.end() ? 0 : it->second;
}

void CountMap::add(const std::string& key, std::int64_t n) { _counts[key] += n; }

void CountMap::add_characters(std::u32string_view text) {
    for (const char32_t c : text) add(text::to_utf8(std::u32string(1, c)));
}

std::vector<std::pair<std::string, std::int64_t>> source_ordinals(const PreparedSource& source) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    std::map<std::string, std::size_t> at;
    const auto put = [&](const std::string& id, std::int64_t ordinal) {
        const auto [it, fresh] = at.emplace(id, out.size());
        if (fresh) out.emplace_back(id, ordinal);
        else out[it->second].second = ordinal;
    };
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) {
        for (const auto& block : (*word)->blocks) put(block.id, block.ordinal);
        return out;
    }
    for (const auto& page : std::get<PdfDocumentPtr>(source.document)->pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) put(line->id, page->ordinal);
    return out;
}

const Regex& _WORD() {
    static const Regex word = [] {
        std::u32string pattern = U"[^";
        for (const char32_t c : HWS) pattern += c;  // ascending code points
        pattern += U"]+";
        return Regex(pattern);
    }();
    return word;
}

}  // namespace leafmill::v11
