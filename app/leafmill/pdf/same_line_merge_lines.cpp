// The merge's page state, line classification and span evidence: which lines
// may be joined at all, and whether two spans look like one run of text.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/text.h"
#include "app/leafmill/v11/unicode.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace leafmill::pdf::same_line_merge {

namespace {

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Case-insensitive search of an ASCII word anywhere in the name.
bool contains_word(const std::string& name, std::string_view word) {
    // Only the name is folded here, so the word must be passed in lower-case ASCII already.
    // "Arial-BoldMT" folds to "arial-boldmt" and contains "bold", while a search for "Bold" would
    // find nothing.
    const std::u32string folded = text::case_fold(text::to_u32(name));
    const std::u32string w(word.begin(), word.end());
    return folded.find(w) != std::u32string::npos;
}

bool in_space(char32_t c) { return space().find(c) != std::u32string::npos; }

}  // namespace

// Spans of any other provenance are dropped and the order within the line is kept. The
// classification and eligibility tests below look at a line through this filter.
std::vector<std::shared_ptr<const PdfSpan>> natives(const PdfLine& line) {
    std::vector<std::shared_ptr<const PdfSpan>> out;
    for (const auto& s : line.spans)
        if (s->provenance == "native_text") out.push_back(s);
    return out;
}

// Empty text counts as white, because all_of holds over nothing. kind() and content() therefore
// test for empty text separately.
bool white(std::u32string_view value) {
    return std::all_of(value.begin(), value.end(), [](char32_t c) { return v11::WHITE_SPACE.count(c) > 0; });
}

// One span with a non-white character settles the line as content. Empty spans give no evidence: a
// line with spans "" and " " is whitespace, while one with only "" or with no native span is
// LINE_OTHER.
std::string_view kind(const PdfLine& line) {
    bool any = false;
    for (const auto& s : natives(line)) {
        if (s->text.empty()) continue;
        any = true;
        if (!white(s->text)) return LINE_CONTENT;
    }
    return any ? LINE_WHITESPACE : LINE_OTHER;
}

std::vector<std::shared_ptr<const PdfSpan>> content(const PdfLine& line) {
    std::vector<std::shared_ptr<const PdfSpan>> out;
    for (const auto& s : natives(line))
        if (!s->text.empty() && !white(s->text)) out.push_back(s);
    return out;
}

bool native_text(const PdfSpan& span) {
    // Only a PdfSpanV4 carries a native writing mode. Other spans skip this test and are judged by
    // the ones below.
    if (const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span); v4 && v4->native_writing_mode != 0) return false;
    // These optionals are dereferenced further down, so their presence has to be settled first.
    if (!span.bbox || !span.origin || !span.matrix) return false;
    if (span.glyph_ordinals.empty()) return false;
    if (span.text.find(U'\uFFFD') != std::u32string::npos) return false;
    const auto& [a, b, c, d, e, f] = *span.matrix;
    for (const double v : {a, b, c, d, e, f, span.origin->x, span.origin->y})
        if (!std::isfinite(v)) return false;
    // With a above zero the text advances to the right, which also keeps the angle below within 90
    // degrees either way.
    if (!(a > 0)) return false;
    // A determinant of zero or less means a collapsed or mirrored glyph space.
    if (!(a * d - b * c > 0)) return false;
    // The baseline's tilt against the page: a = 10, b = 0 gives 0 degrees and a = 10, b = 10 gives
    // 45.
    if (std::abs(std::atan2(b, a) * 180.0 / std::numbers::pi) > GEOMETRY_POLICY.direction_degrees) return false;
    const auto& rtl = recognition::RIGHT_TO_LEFT;
    // A single character of a right-to-left class disqualifies the whole span, since the merge
    // reasons from left to right.
    for (const char32_t ch : span.text)
        if (std::find(rtl.begin(), rtl.end(), text::bidi_class(ch)) != rtl.end()) return false;
    return true;
}

// The emptiness test is needed because all_of would accept a line with no native spans. One unfit
// native span rules out the line, but spans of other provenance are not examined.
bool eligible(const PdfLine& line) {
    const auto spans = natives(line);
    if (line.writing_mode != "horizontal" || spans.empty()) return false;
    if (line.text.find(U'\n') != std::u32string::npos) return false;
    return std::all_of(spans.begin(), spans.end(), [](const auto& s) { return native_text(*s); });
}

// Flattens the blocks into one list of lines. kinds and eligible run parallel to lines, and the
// indices in by_y0 point into the same list, so lines must not be reordered or filtered
// afterwards.
Page page_state(std::shared_ptr<const PdfPageV4> page, std::vector<SpacingSample> samples,
                std::vector<ColumnGutter> gutters) {
    Page state;
    for (const auto& block : page->blocks)
        for (const auto& line : block->lines) state.lines.push_back(line);
    for (const auto& line : state.lines) {
        const auto k = kind(*line);
        state.kinds.emplace_back(k);
        state.eligible.push_back(k == LINE_CONTENT && eligible(*line));
    }
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
        state.by_y0.emplace_back(state.lines[i]->bbox.y0, static_cast<std::int64_t>(i));
        state.tallest = std::max(state.tallest, recognition::height(state.lines[i]->bbox));
    }
    // Pairs sort by top edge first and by line index on a tie, so lines at equal height keep their
    // document order.
    std::sort(state.by_y0.begin(), state.by_y0.end());
    state.page = std::move(page);
    state.samples = std::move(samples);
    state.gutters = std::move(gutters);
    return state;
}

// Strips the subset prefix so that two subsets of one font compare equal: "ABCDEF+Foo" becomes
// "Foo". A bare "ABCDEF+" leaves nothing and counts as no name.
std::optional<std::string> font_name(const PdfSpan& span) {
    std::string name = span.font_name.value_or("");
    // SUBSET_TAG: six ASCII capitals and a plus sign, at the start only.
    if (name.size() >= 7 && std::all_of(name.begin(), name.begin() + 6, ascii_upper) && name[6] == '+')
        name.erase(0, 7);
    if (name.empty()) return std::nullopt;
    return name;
}

// Null stands both for a span that is no PdfSpanV4 and for a style of unknown basis, so callers
// see one case: no evidence.
std::shared_ptr<const FontStyleEvidence> style(const PdfSpan& span) {
    const auto* v4 = dynamic_cast<const PdfSpanV4*>(&span);
    if (!v4) return nullptr;
    const auto& s = v4->source_font->style;
    if (s->basis == "unknown") return nullptr;
    return s;
}

// Tries the strongest evidence first: the same font resource, then equal names with equal known
// styles, then equal names with a style missing on at least one side. No value means the fonts may
// not be treated as one.
std::optional<std::string> font_class(const PdfSpan& a, const PdfSpan& b) {
    const auto ra = geometric_rows::font_resource(a);
    if (ra && ra == geometric_rows::font_resource(b)) return std::string(FONT_SAME_RESOURCE);
    const auto n = font_name(a);
    if (!n || n != font_name(b)) return std::nullopt;
    const auto l = style(a), r = style(b);
    if (l && r) {
        if (l->bold == r->bold && l->italic == r->italic) return std::string(FONT_KNOWN_EQUAL);
        return std::nullopt;
    }
    // With one style known, the shared name speaks for the other side. A name containing "bold" is
    // refused if the known style says not bold; an unset flag contradicts nothing. With neither
    // known, k is null and the name alone decides.
    if (const auto& k = l ? l : r) {
        if (contains_word(*n, "italic") || contains_word(*n, "oblique"))
            if (k->italic == false) return std::nullopt;
        if (contains_word(*n, "bold") && k->bold == false) return std::nullopt;
    }
    return std::string(FONT_NAME_WITH_UNKNOWN);
}

// Takes the size from the vertical scale of the matrix: a fourth entry of 12 or -12 gives 12. Zero
// and non-finite values give no size.
std::optional<double> rendered_size(const PdfSpan& span) {
    if (!span.matrix) return std::nullopt;
    const double size = std::abs((*span.matrix)[3]);
    if (size > 0 && std::isfinite(size)) return size;
    return std::nullopt;
}

// Horizontal slant per unit of height: c = 2.5 and d = 10 give 0.25. The caller must already know
// that the span has a matrix.
double shear(const PdfSpan& span) {
    geometry_assert(span.matrix.has_value());
    const auto& m = *span.matrix;
    return m[3] != 0 ? m[2] / m[3] : 0.0;
}

// Skips leading white space and asks whether the first real character is a nonspacing or enclosing
// mark, which attaches to the character before it. A span of white space only gives false.
bool starts_with_mark(const PdfSpan& span) {
    const auto first = std::find_if_not(span.text.begin(), span.text.end(), in_space);
    if (first == span.text.end()) return false;
    const std::string cat = text::general_category(*first);
    return cat == "Mn" || cat == "Me";
}

}  // namespace leafmill::pdf::same_line_merge
