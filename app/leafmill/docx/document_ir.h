/*
 * Nested value records carry a parsed document from the reader to later stages: a DocumentIR holds
 * paragraphs, and a paragraph holds runs, breaks and layout properties. Text positions refer to
 * the paragraph's own text, while source locators keep the link to the input. Equality is field by
 * field, so equal text read from two different places still differs through its locators.
 */
#pragma once
// The immutable picture of one parsed Word document: the main story as a flat
// sequence of paragraph blocks, with the non-fatal findings of the parse.
// Records are plain values built once by the reader and only read afterwards.
#include "app/leafmill/docx/boxed.h"
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/source_locator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::docx {

using OptText = std::optional<std::string>;

struct ParserDescriptor {
    std::string name = "zyl-ooxml";
    std::string version = "0.2.1";
    std::string fidelity_profile = "docx-neutral-v0-effective-format-1";

    bool operator==(const ParserDescriptor&) const = default;
};

struct IRSource {
    std::string basename;
    // Has no default, so a record declared without braces holds an indeterminate length until one
    // is assigned.
    std::int64_t byte_length;
    OptText core_title = std::nullopt;
    std::string media_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

    bool operator==(const IRSource&) const = default;
};

struct IRLanguageHint {
    OptText val;
    OptText east_asia;
    OptText bidi;
    SourceLocator source_locator;

    bool operator==(const IRLanguageHint&) const = default;
};

struct IRStyleRef {
    std::string id;
    OptText name = std::nullopt;
    OptText based_on = std::nullopt;
    std::optional<SourceLocator> definition_locator = std::nullopt;

    bool operator==(const IRStyleRef&) const = default;
};

struct IRRun {
    std::string text;
    // Unset is a third state beside true and false, and equality keeps it apart from false.
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    OptText underline_value;
    std::optional<IRStyleRef> style;
    std::vector<IRLanguageHint> language_hints;
    // Half-open range in code points of the paragraph text: in "Ann: hi", runs [0, 4) and [4, 7)
    // cover "Ann:" and " hi".
    std::int64_t text_start;
    std::int64_t text_end;
    SourceLocator source_locator;
    // Line evidence builds its format runs from the effective bold and italic, not from the plain
    // values above.
    std::optional<bool> effective_bold = std::nullopt;
    std::optional<bool> effective_italic = std::nullopt;
    std::optional<bool> effective_underline = std::nullopt;

    bool operator==(const IRRun&) const = default;
};

// Values stay as text and are compared as text, so "0720" and "720" count as different.
struct IRIndentation {
    OptText left = std::nullopt;
    OptText right = std::nullopt;
    OptText first_line = std::nullopt;
    OptText hanging = std::nullopt;
    OptText start = std::nullopt;
    OptText end = std::nullopt;
    OptText left_chars = std::nullopt;
    OptText right_chars = std::nullopt;
    OptText first_line_chars = std::nullopt;
    OptText hanging_chars = std::nullopt;

    bool operator==(const IRIndentation&) const = default;
};

struct IRSpacing {
    OptText before = std::nullopt;
    OptText after = std::nullopt;
    OptText line = std::nullopt;
    OptText line_rule = std::nullopt;
    OptText before_lines = std::nullopt;
    OptText after_lines = std::nullopt;
    OptText before_autospacing = std::nullopt;
    OptText after_autospacing = std::nullopt;

    bool operator==(const IRSpacing&) const = default;
};

struct IRNumberingRef {
    OptText num_id;
    OptText level;
    OptText abstract_num_id;
    OptText start;
    OptText start_override;
    SourceLocator source_locator;
    std::optional<SourceLocator> definition_locator;
    std::optional<SourceLocator> level_locator;
    std::optional<SourceLocator> override_locator;

    bool operator==(const IRNumberingRef&) const = default;
};

struct IRTableCoordinate {
    std::int64_t table;
    std::int64_t row;
    std::int64_t cell;
    SourceLocator source_locator;

    bool operator==(const IRTableCoordinate&) const = default;
};

struct IRTableContext {
    std::vector<IRTableCoordinate> coordinates;
    std::int64_t paragraph;

    bool operator==(const IRTableContext&) const = default;
};

// kind: "line", "page", "column", "last_rendered_page" or "page_before".
struct IRBreak {
    std::string kind;
    std::int64_t text_offset;
    SourceLocator source_locator;

    bool operator==(const IRBreak&) const = default;
};

// scope: "paragraph" or "body".
struct IRSectionSignal {
    std::int64_t section;
    OptText break_kind;
    SourceLocator source_locator;
    std::string scope;
    OptText block_id;

    bool operator==(const IRSectionSignal&) const = default;
};

struct IRParagraph {
    std::string id;
    // Line evidence looks up paragraph text by this number; two blocks sharing one ordinal would
    // leave just the later text in its map.
    std::int64_t ordinal;
    std::string text;
    // When set, line_facts skips the paragraph's text and marks the next recorded line of the
    // sequence as following a blank.
    bool is_blank;
    std::vector<IRRun> runs;
    std::optional<IRStyleRef> paragraph_style;
    OptText alignment;
    Boxed<IRIndentation> indentation;
    Boxed<IRSpacing> spacing;
    // Presence alone matters to inline_turn_markers, which returns no turns for a numbered
    // paragraph.
    Boxed<IRNumberingRef> numbering;
    // Presence is what makes line_facts mark a line as lying in a table.
    std::optional<IRTableContext> table_context;
    std::vector<IRBreak> breaks;
    std::optional<IRSectionSignal> section;
    std::vector<IRLanguageHint> language_hints;
    SourceLocator source_locator;
    std::string kind = "paragraph";

    bool operator==(const IRParagraph&) const = default;
};

using DocumentIRBlock = IRParagraph;

struct DocumentIR {
    IRSource source;
    std::vector<DocumentIRBlock> blocks;
    std::vector<IRDiagnostic> diagnostics;
    std::vector<IRSectionSignal> sections = {};
    // Part of the equality too: a different parser version makes two otherwise equal documents
    // differ.
    ParserDescriptor parser = {};
    std::string ir_version = "0";

    bool operator==(const DocumentIR&) const = default;
};

}  // namespace leafmill::docx
