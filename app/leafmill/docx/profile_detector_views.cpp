// Paragraph views, input checks, label shape and formatting contrast.
#include "app/leafmill/docx/profile_detector.h"

#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::docx {

namespace {

// Takes the glyph list by class name, so label checks share the same punctuation sets as other
// users of punctuation_glyphs.
bool in_class(char32_t c, const char* cls) {
    const auto& glyphs = punctuation_glyphs(cls);
    return std::find(glyphs.begin(), glyphs.end(), c) != glyphs.end();
}

}  // namespace

// Gives the trimmed text; full keeps the surrounding whitespace, so offsets such as span and run
// bounds refer to full, not to this result.
std::u32string View::text() const {
    return full.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
}

std::optional<std::string> View::style_id() const {
    if (!paragraph->paragraph_style) return std::nullopt;
    return paragraph->paragraph_style->id;
}

// Empty when no label matched, whereas speaker_span then falls back to the whole trimmed
// paragraph. Test speaker_label itself to tell the cases apart.
std::u32string View::speaker_text() const { return speaker_label ? speaker_label->base_label : std::u32string(); }

TextSpan View::speaker_span() const { return speaker_label ? speaker_label->raw_header : span; }

// Versions are compared for exact equality, so a parser upgrade is refused until the policy names
// it.
void _validate_input(const DocumentIR& document, const DocxHeuristicPolicy& policy) {
    // The input type is fixed by the signature; only the descriptor is checked.
    const auto& d = document.parser;
    if (document.ir_version != "0" || d.name != policy.parser_name || d.version != policy.parser_version ||
        d.fidelity_profile != policy.fidelity_profile) {
        throw DocxProfileDetectorError("unsupported DocxDocumentIR descriptor");
    }
}

// Stops by throwing, so callers need no return value to check. An unset callback means the run
// cannot be cancelled.
void _cancel(const DetectorOptions& options) {
    if (options.is_cancelled && options.is_cancelled()) throw DocxProfileDetectorError("DOCX profile detection cancelled");
}

// Identifies the table cell holding a paragraph by its full coordinate path; body text has no key.
// Two paragraphs share a key only if every level of table, row and cell agrees.
std::optional<std::vector<std::array<std::int64_t, 3>>> _table_key(const IRParagraph& paragraph) {
    if (!paragraph.table_context) return std::nullopt;
    std::vector<std::array<std::int64_t, 3>> key;
    for (const auto& c : paragraph.table_context->coordinates) key.push_back({c.table, c.row, c.cell});
    return key;
}

// Numbers the non-blank paragraphs by rank and groups them into segments. Views point into
// document.blocks, so the document must outlive them and its blocks must not move.
std::pair<std::vector<View>, std::map<std::int64_t, const View*>> _build_views(const DocumentIR& document,
                                                                                 bool include_tables) {
    std::vector<View> views;
    std::int64_t segment = 0;
    bool previous_section = false;
    bool blank_seen = false;
    std::optional<std::vector<std::array<std::int64_t, 3>>> previous_key;
    for (std::size_t i = 0; i < document.blocks.size(); ++i) {
        const IRParagraph& p = document.blocks[i];
        auto key = _table_key(p);
        // Runs before the skips below, so omitted tables and blank paragraphs still split
        // segments. With tables left out, body text before and after a table gets different
        // segment numbers. A section mark closes its own paragraph's segment, so the bump comes
        // one block later.
        if (i != 0 && (key != previous_key || previous_section)) ++segment;
        previous_key = std::move(key);
        previous_section = p.section.has_value();
        if (!include_tables && p.table_context) continue;
        if (p.is_blank) {
            // Stays set until the next view is stored, so several blanks in a row count as one
            // gap.
            blank_seen = true;
            continue;
        }
        std::u32string full = text::to_u32(p.text);
        const TextSpan span = trim_horizontal_span(full);
        auto label = match_speaker_label(full);
        // Rank is the size before the push, which keeps rank equal to the view's index. The text
        // is moved last because span and label are computed from it.
        views.push_back(View{static_cast<std::int64_t>(i), static_cast<std::int64_t>(views.size()), &p, span,
                             std::move(label), segment, blank_seen, std::move(full)});
        blank_seen = false;
    }
    // Filled after the loop, since growing the vector would invalidate the addresses. Moving the
    // vector out keeps its elements in place, so the pointers stay valid for the caller.
    std::map<std::int64_t, const View*> by_block;
    for (const auto& v : views) by_block[v.block_index] = &v;
    return {std::move(views), std::move(by_block)};
}

// Returns null at the end of the views and at a segment boundary, so a label is not paired with
// text from another cell or section.
const View* _next_view(const std::vector<View>& views, std::int64_t rank, std::int64_t segment) {
    const auto next = static_cast<std::size_t>(rank + 1);
    if (next >= views.size() || views[next].segment != segment) return nullptr;
    return &views[next];
}

// Cheap tests on the text alone, with numbered paragraphs ruled out; formatting and body length
// are judged elsewhere.
bool _label_shape(std::u32string_view text, const IRParagraph& paragraph, const DocxHeuristicPolicy& policy) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (length < policy.label_min_codepoints || length > policy.label_max_codepoints) return false;
    if (paragraph.numbering || text.find(U'\n') != std::u32string_view::npos) return false;
    // Also rejects empty text, because none_of is true for an empty range. That protects
    // text.back() below even if the policy's minimum length is 0.
    if (std::none_of(text.begin(), text.end(), [](char32_t c) { return text::is_letter(c); })) return false;
    for (const char* cls : {"COLON", "PAREN", "BRACKET"}) {
        if (std::any_of(text.begin(), text.end(), [&](char32_t c) { return in_class(c, cls); })) return false;
    }
    if (policy.terminal_sentence_marks.count(std::u32string(1, text.back()))) return false;
    // A letter is known to exist by now, so this can reject only text in which some character
    // counts as both letter and numeric.
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return text::is_numeric(c); })) return false;
    return true;
}

namespace {

// Gives a value only if the runs covering the span agree on it explicitly. Bold on 0-6 and unset
// on 6-10 yields {1, 2} and so nullopt. An unset flag is not read as false, because it may be
// inherited from a style.
std::optional<bool> run_value_in(const IRParagraph& paragraph, const std::u32string& text, const TextSpan& span,
                                 const std::string& attribute) {
    std::set<int> observed;  // 0 false, 1 true, 2 absent
    bool covered = false;
    for (const auto& run : paragraph.runs) {
        const std::int64_t s = std::max(run.text_start, span.start);
        const std::int64_t e = std::min(run.text_end, span.end);
        if (s >= e) continue;
        bool blank = true;
        for (std::int64_t i = s; i < e && i < static_cast<std::int64_t>(text.size()); ++i) {
            if (!is_horizontal_whitespace(text[static_cast<std::size_t>(i)])) blank = false;
        }
        // Whitespace-only pieces are ignored, so an unbolded space between two bold words does not
        // make the value mixed.
        if (blank) continue;
        covered = true;
        const std::optional<bool>& flag =
            attribute == "bold" ? run.bold : attribute == "italic" ? run.italic : run.underline;
        observed.insert(flag ? (*flag ? 1 : 0) : 2);
    }
    if (!covered || observed.count(2) || observed.size() != 1) return std::nullopt;
    return *observed.begin() == 1;
}

}  // namespace

std::optional<bool> _run_value(const IRParagraph& paragraph, const TextSpan& span, const std::string& attribute) {
    return run_value_in(paragraph, text::to_u32(paragraph.text), span, attribute);
}

// Keeps the values as optional strings, so an absent setting differs from an explicit zero.
// Comparison is by position, so the order of fields must be the same for both paragraphs, which
// building them here ensures.
LayoutTuple _layout_tuple(const IRParagraph& paragraph) {
    std::optional<std::vector<std::optional<std::string>>> indentation;
    if (const auto& i = paragraph.indentation) {
        indentation = std::vector<std::optional<std::string>>{i->left,       i->right,      i->first_line,
                                                              i->hanging,    i->start,      i->end,
                                                              i->left_chars, i->right_chars, i->first_line_chars,
                                                              i->hanging_chars};
    }
    std::optional<std::vector<std::optional<std::string>>> spacing;
    if (const auto& s = paragraph.spacing) {
        spacing = std::vector<std::optional<std::string>>{s->before,       s->after,       s->line,
                                                          s->line_rule,    s->before_lines, s->after_lines,
                                                          s->before_autospacing, s->after_autospacing};
    }
    return {paragraph.alignment, std::move(indentation), std::move(spacing)};
}

// Collects explicit formatting differences between a label and its body; one is enough, and none
// gives nullopt rather than an empty list.
std::optional<Differences> _direct_contrast(const View& label, const TextSpan& label_span, const View& body,
                                            const TextSpan& body_span) {
    Differences differences;
    for (const char* name : {"bold", "italic", "underline"}) {
        const auto left = run_value_in(*label.paragraph, label.full, label_span, name);
        const auto right = run_value_in(*body.paragraph, body.full, body_span, name);
        // An unknown or mixed value on either side is no evidence of contrast, so both must be
        // set.
        if (left && right && *left != *right) differences.push_back(Difference{name, left, right});
    }
    auto left_layout = _layout_tuple(*label.paragraph);
    auto right_layout = _layout_tuple(*body.paragraph);
    // Layout belongs to the whole paragraph, so the spans play no part here.
    if (left_layout != right_layout) {
        differences.push_back(Difference{"layout", std::nullopt, std::nullopt, std::move(left_layout),
                                         std::move(right_layout)});
    }
    if (differences.empty()) return std::nullopt;
    return differences;
}

// The body must meet both a fixed floor and a multiple of the label length. With a floor of 20 and
// a ratio of 3, a 4-character label needs 20 and a 10-character label needs 30.
bool _length_contrast(std::u32string_view label, std::u32string_view body, const DocxHeuristicPolicy& policy) {
    return static_cast<std::int64_t>(body.size()) >=
           std::max(policy.body_length_min_codepoints,
                    policy.body_to_label_ratio * static_cast<std::int64_t>(label.size()));
}

// Measured over the trimmed span, so formatting on leading or trailing whitespace does not change
// the signature.
ParagraphSignature _paragraph_signature(const View& view) {
    return {run_value_in(*view.paragraph, view.full, view.span, "bold"),
            run_value_in(*view.paragraph, view.full, view.span, "italic"),
            run_value_in(*view.paragraph, view.full, view.span, "underline"), _layout_tuple(*view.paragraph)};
}

}  // namespace leafmill::docx
