/*
 * Looks for a script whose wholly italic paragraphs could be stage directions and turns that into
 * a rule with a count. Role induction, passed in or run here, supplies the ordinals of paragraphs
 * with speaker events; a single italic paragraph among them withdraws the suggestion, because
 * italics then also mark speech.
 */
#include "app/leafmill/docx/stage_suggestion.h"

#include "app/leafmill/cancellation.h"
#include "app/leafmill/text.h"

#include <set>

namespace leafmill::docx::stage_suggestion {

bool whole_italic(const IRParagraph& paragraph) {
    bool any = false;
    for (const auto& run : paragraph.runs) {
        if (text::is_blank(std::string_view(run.text))) continue;
        any = true;
        // An unset effective_italic counts as not italic, so unknown formatting never supports the
        // suggestion.
        if (run.effective_italic != true) return false;
    }
    return any;
}

std::optional<Json> stage_suggestion(const DocumentIR& document,
                                     const std::optional<role_induction::RoleInduction>& given, bool include_tables) {
    try {
        const role_induction::RoleInduction induction =
            given ? *given
                  : role_induction::induce_roles(document, std::nullopt, std::nullopt, {.include_tables = include_tables});
        std::set<std::int64_t> heads;
        for (const auto& e : induction.events) heads.insert(e.ordinal);
        std::vector<const IRParagraph*> italic;
        for (const auto& p : document.blocks) {
            if (p.table_context || p.is_blank || !whole_italic(p)) continue;
            italic.push_back(&p);
        }
        // Two italic paragraphs give none; three are enough.
        if (static_cast<std::int64_t>(italic.size()) < ITALIC_STAGE_MIN) return std::nullopt;
        for (const auto* p : italic) {
            if (heads.count(p->ordinal) > 0) return std::nullopt;
        }
        Json rule = Json::object();
        rule["kind"] = "text_style";
        rule["style"] = "italic";
        Json out = Json::object();
        out["rule"] = std::move(rule);
        out["paragraphCount"] = static_cast<std::int64_t>(italic.size());
        return out;
    } catch (const Cancelled&) {
        // This handler must stay ahead of the catch-all, which would otherwise turn a cancellation
        // into an empty answer.
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace leafmill::docx::stage_suggestion
