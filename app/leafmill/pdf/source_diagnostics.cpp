#include "app/leafmill/pdf/source_diagnostics.h"

#include <map>
#include <set>
#include <tuple>

namespace leafmill::pdf::source_diagnostics {

namespace {

// UTF-8 byte order is code-point order, so a std::map of texts gives it.
using Sorted = std::map<std::string, std::int64_t>;

using Resource = std::tuple<std::vector<std::int64_t>, std::string, std::int64_t, std::int64_t>;

struct Bucket {
    std::int64_t spans = 0;
    std::int64_t codepoints = 0;
    Json examples = Json::array();
};

const char* declared(const std::optional<bool>& value) {
    if (!value) return "unknown";
    return *value ? "true" : "false";
}

Json locator(const PdfSourceLocator& at) {
    Json out = Json::object();
    out["page_index"] = at.page_index;
    out["page_object_id"] = at.page_object_id ? Json(*at.page_object_id) : Json(nullptr);
    out["layout_path"] = at.layout_path;
    return out;
}

Json example(const PdfSpanV4& span) {
    const FontResource& font = *span.source_font;
    Json out = Json::object();
    out["locator"] = locator(span.source_locator);
    out["span_id"] = span.id;
    out["text_start"] = span.text_start;
    out["text_end"] = span.text_end;
    out["font_object"] = font.object_number;
    out["font_generation"] = font.generation;
    out["font_scope"] = Json(font.scope);
    return out;
}

Json property(const PdfDocumentIRV4& document, bool bold) {
    std::map<std::string, Bucket> buckets;
    std::set<Resource> resources;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& base : line->spans) {
                    const auto* span = dynamic_cast<const PdfSpanV4*>(base.get());
                    if (!span || span->provenance != "native_text") continue;
                    const FontResource& font = *span->source_font;
                    const FontStyleEvidence& style = *font.style;
                    const bool usable = bold ? span->font_style_usable->bold : span->font_style_usable->italic;
                    const std::string key = style.basis + "/" + declared(bold ? style.bold : style.italic) + "/" +
                                            (usable ? "usable" : "unusable");
                    Bucket& bucket = buckets[key];
                    bucket.spans += 1;
                    bucket.codepoints += static_cast<std::int64_t>(span->text.size());
                    resources.emplace(font.scope, font.name, font.object_number, font.generation);
                    if (static_cast<std::int64_t>(bucket.examples.size()) < P.examples_per_reason)
                        bucket.examples.push_back(example(*span));
                }
    Json coverage = Json::object();
    for (auto& [key, bucket] : buckets) {
        Json entry = Json::object();
        entry["spans"] = bucket.spans;
        entry["codepoints"] = bucket.codepoints;
        entry["examples"] = std::move(bucket.examples);
        coverage[key] = std::move(entry);
    }
    Json out = Json::object();
    out["used_resources"] = static_cast<std::int64_t>(resources.size());
    out["coverage"] = std::move(coverage);
    return out;
}

}  // namespace

Json _counts(const std::vector<std::string>& values) {
    Sorted counted;
    for (const auto& value : values) ++counted[value];
    Json out = Json::object();
    for (const auto& [value, count] : counted) out[value] = count;
    return out;
}

Json _font_report(const PdfDocumentIRV4& document) {
    Json out = Json::object();
    out["bold"] = property(document, true);
    out["italic"] = property(document, false);
    return out;
}

}  // namespace leafmill::pdf::source_diagnostics
