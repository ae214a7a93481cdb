// Position trace: one record per operator with the text-positioning state
// before and after it, and a classification of marked content.
#include <algorithm>
#include <cmath>

#include "src/lib/page_run.h"
#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

constexpr std::uint32_t MARKED_CONTENT_OP = 43;
constexpr std::uint32_t FLAG_ALT = 1;
constexpr std::uint32_t FLAG_ARTIFACT = 2;
constexpr std::uint32_t FLAG_MCID_DOUBTFUL = 4;
// Exclusive bound. The largest accepted MCID is 16777214, so the stored value plus one is at most
// 16777215, which a float parameter still holds exactly.
constexpr std::uint64_t MCID_BOUND = 16777215;
constexpr std::size_t PROPERTY_ENTRIES_LIMIT = 64;

// The defaults describe properties that could not be resolved: class 0, no MCID, and the doubtful
// flag set. The MCID is kept plus one so that 0 can mean none.
struct Properties {
    std::uint32_t property_class = 0, mcid_plus_one = 0, flags = FLAG_MCID_DOUBTFUL;
};

bool is_layout_type(const Object& value) {
    return value.is_name("Page") || value.is_name("Layout") || value.is_name("Background") ||
           value.is_name("Pagination");
}

// A plain MCID: optional "+" and decimal digits only, below the bound.
bool plain_mcid(const Object& value, std::uint64_t& out) {
    // Works on the number's source text rather than its value, so "3.0" and "-1" are rejected
    // while "+3" gives 3.
    if (!value.is(Object::Kind::Number)) return false;
    std::string_view text = value.bytes;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // Clamping at each digit keeps long input from overflowing: the product never exceeds
        // 167772159. Once at the bound, further digits leave it there, and the test after the loop
        // rejects it.
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), MCID_BOUND);
    }
    if (v >= MCID_BOUND) return false;
    out = v;
    return true;
}

// Resolves the property operand of BDC or DP. A name takes the entry the packet supplied for it,
// and an inline dictionary is examined here. A null operand, an unknown name or another kind of
// object returns the unresolved defaults.
Properties classify(const Object* operand, const ResourceScope& scope) {
    Properties p;
    if (operand == nullptr) return p;
    if (operand->is(Object::Kind::Name)) {
        const auto it = scope.property_lists.find(operand->bytes);
        if (it != scope.property_lists.end()) {
            p.property_class = it->second.property_class;
            p.mcid_plus_one = it->second.mcid_plus_one;
            p.flags = it->second.flags;
        }
        return p;
    }
    if (!operand->is(Object::Kind::Dictionary)) return p;
    const auto& items = operand->items;
    // Items alternate key and value, so 130 items are 65 entries, one over the limit. Such a
    // dictionary is excluded by class, yet its flags and MCID are still collected below.
    const std::size_t entries = items.size() / 2;
    int types = 0;
    bool layout = false, excluded = entries > PROPERTY_ENTRIES_LIMIT;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const Object& key = items[i];
        if (key.is_name("OCGs") || key.is_name("OC") || key.is_name("VE")) excluded = true;
        if (key.is_name("Type")) {
            ++types;
            if (is_layout_type(items[i + 1])) {
                layout = true;
            } else {
                excluded = true;
            }
        }
    }
    // A repeated Type key excludes the dictionary even when both values are layout types.
    if (types > 1) excluded = true;
    // Exclusion wins over layout: class 0 is excluded, 2 is a layout type, and 1 is a dictionary
    // with no Type key and nothing that excludes it.
    p.property_class = excluded ? 0 : (layout ? 2 : 1);
    // An inline dictionary starts without the doubtful flag; only a bad or repeated MCID sets it
    // again.
    p.flags = 0;
    bool seen_mcid = false;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const Object& key = items[i];
        if (key.is_name("Alt") || key.is_name("ActualText")) p.flags |= FLAG_ALT;
        if (key.is_name("MCID")) {
            std::uint64_t mcid = 0;
            if (plain_mcid(items[i + 1], mcid)) {
                p.mcid_plus_one = static_cast<std::uint32_t>(mcid + 1);
                // With repeated MCID keys the last one decides the number, and the flag stays set.
                // MCID 3 followed by MCID 5 stores 6 and is doubtful; a malformed last one stores
                // 0.
                if (seen_mcid) p.flags |= FLAG_MCID_DOUBTFUL;
            } else {
                p.mcid_plus_one = 0;
                p.flags |= FLAG_MCID_DOUBTFUL;
            }
            seen_mcid = true;
        }
    }
    return p;
}

// Replaces all six parameters, including any numbers record_position has already copied from the
// operands. In order they are: begin, end or point; admitted; depth before; depth after; MCID plus
// one; flags.
void marked_content_params(PositionEvent& record, std::string_view name, const std::vector<Object>& operands,
                           const TraceContext& context) {
    const bool begins = name == "BDC" || name == "BMC";
    const bool ends = name == "EMC";
    const bool with_properties = name == "BDC" || name == "DP";
    const Object* first = operands.empty() ? nullptr : &operands[0];
    const bool artifact = first != nullptr && first->is_name("Artifact");
    Properties p;
    if (with_properties) {
        p = classify(operands.size() > 1 ? &operands[1] : nullptr, context.scope);
    } else {
        // Operators without a property operand have nothing unresolved, so the default doubtful
        // flag is cleared.
        p.flags = 0;
    }
    // EMC needs no tag. Every other operator needs a name as first operand, and the tag OC is
    // refused.
    const bool named = ends || (first != nullptr && first->is(Object::Kind::Name) && first->bytes != "OC");
    bool admitted_properties = true;
    if (with_properties) {
        // A layout dictionary is admitted only under the Artifact tag: class 2 passes with
        // Artifact but not with P. Class 0 never passes.
        admitted_properties = operands.size() > 1 && (p.property_class == 1 || (p.property_class == 2 && artifact));
    }
    const bool admitted = named && admitted_properties && context.scope.marked_content_admitted;
    if (artifact) p.flags |= FLAG_ARTIFACT;
    record.params[0] = begins ? 1.0f : (ends ? 2.0f : 3.0f);
    record.params[1] = admitted ? 1.0f : 0.0f;
    record.params[2] = static_cast<float>(context.marked_depth);
    // A placeholder until complete_position writes the depth after the operator.
    record.params[3] = 0.0f;
    record.params[4] = static_cast<float>(p.mcid_plus_one);
    record.params[5] = static_cast<float>(p.flags);
}

}  // namespace

// Call before the operator takes effect, then pass the returned id to complete_position
// afterwards. Operands that the trace needs but cannot read fail here, before a record is added.
std::uint32_t record_position(PageRun& run, const TraceContext& context, std::uint32_t op_id, std::string_view name,
                              const std::vector<Object>& operands) {
    Engine& engine = run.engine;
    if (engine.positions.size() >= engine.page_trace_limit) fail("position_event_limit");
    PositionEvent record{};
    // Copies numeric operands by position. Other kinds leave a 0 in their slot, and operands past
    // the sixth are not recorded.
    for (std::size_t i = 0; i < 6 && i < operands.size(); ++i) {
        if (operands[i].is(Object::Kind::Number)) {
            const auto v = number_value(operands[i]);
            if (!v) fail("number_expected");
            record.params[i] = *v;
        }
    }
    record.resource = INKWALKER_NONE;
    if (name == "gs") {
        if (operands.empty()) fail("gs_arity");
        if (!operands[0].is(Object::Kind::Name)) fail("name_expected");
        const auto it = context.scope.graphics_states.find(operands[0].bytes);
        if (it == context.scope.graphics_states.end()) fail("gs_resource");
        record.resource = it->second.resource;
    } else if (name == "cs") {
        if (operands.empty()) fail("color_arity");
        if (!operands[0].is(Object::Kind::Name)) fail("name_expected");
        const std::string& space = operands[0].bytes;
        if (space == "DeviceGray") {
            record.params[0] = 1;
        } else if (space == "DeviceRGB") {
            record.params[0] = 3;
        } else if (space == "DeviceCMYK") {
            record.params[0] = 4;
        } else {
            // For cs the first parameter is the component count. A name that is neither a device
            // space nor in the scope's table records 0 instead of failing.
            const auto it = context.scope.color_spaces.find(space);
            record.params[0] = it == context.scope.color_spaces.end() ? 0.0f : static_cast<float>(it->second);
        }
    } else if (name == "sc" || name == "scn") {
        const bool numeric = !operands.empty() && operands.size() <= 4 &&
                             std::all_of(operands.begin(), operands.end(),
                                         [](const Object& o) { return o.is(Object::Kind::Number); });
        // Drops the raw copies because the layout differs here: a count first, then the
        // components. Operands 0.2 0.4 0.6 become 3, 0.2, 0.4, 0.6, 0, 0, while a trailing pattern
        // name leaves all zeros.
        std::fill(std::begin(record.params), std::end(record.params), 0.0f);
        if (numeric) {
            record.params[0] = static_cast<float>(operands.size());
            // Dereferencing is valid because the first loop has already converted these operands,
            // at most four, and failed on any that would not convert.
            for (std::size_t i = 0; i < operands.size(); ++i) record.params[i + 1] = *number_value(operands[i]);
        }
    } else if (op_id == MARKED_CONTENT_OP) {
        marked_content_params(record, name, operands, context);
    }
    // The id is the record's index in engine.positions, which complete_position relies on, so
    // records must not be removed or reordered during a run.
    record.id = static_cast<std::uint32_t>(engine.positions.size());
    record.op = op_id;
    record.scope = context.scope_index;
    record.object = context.text_object;
    record.active = context.in_text ? 1 : 0;
    // Without a selected font the binding in the state means nothing, so the record carries
    // INKWALKER_NONE.
    record.binding = context.state.font_set != 0 ? context.state.binding : INKWALKER_NONE;
    record.render = context.state.render;
    record.first_glyph = static_cast<std::uint32_t>(engine.glyph_count);
    record.glyph_count = 0;
    std::copy(context.text_matrix.begin(), context.text_matrix.end(), record.before);
    // The after values start as copies of the before values; complete_position overwrites them.
    std::copy(context.text_matrix.begin(), context.text_matrix.end(), record.after);
    std::copy(context.line_matrix.begin(), context.line_matrix.end(), record.line_before);
    std::copy(context.line_matrix.begin(), context.line_matrix.end(), record.line_after);
    std::copy(context.state.ctm.begin(), context.state.ctm.end(), record.ctm);
    record.size = context.state.size;
    record.scale = context.state.scale;
    record.char_gap = context.state.char_gap;
    record.word_gap = context.state.word_gap;
    record.leading = context.state.leading;
    record.rise = context.state.rise;
    engine.positions.push_back(record);
    return record.id;
}

// Looks the record up by id, as positions may have grown and moved its storage since
// record_position returned.
void complete_position(PageRun& run, std::uint32_t id, std::int32_t marked_depth, const Matrix& text_matrix,
                       const Matrix& line_matrix) {
    Engine& engine = run.engine;
    PositionEvent& record = engine.positions.at(id);
    if (record.op == MARKED_CONTENT_OP) record.params[3] = static_cast<float>(marked_depth);
    std::copy(text_matrix.begin(), text_matrix.end(), record.after);
    std::copy(line_matrix.begin(), line_matrix.end(), record.line_after);
    // The glyphs counted since the record was made belong to it: with first_glyph 40 and a total
    // now of 45, the count is 5.
    record.glyph_count = static_cast<std::uint32_t>(engine.glyph_count - record.first_glyph);
    bool finite = true;
    for (int i = 0; i < 6; ++i) {
        finite = finite && std::isfinite(record.before[i]) && std::isfinite(record.after[i]) &&
                 std::isfinite(record.line_before[i]) && std::isfinite(record.line_after[i]) &&
                 std::isfinite(record.ctm[i]);
    }
    // Infinite or NaN matrices, before or after the operator, end the run here.
    if (!finite) fail("nonfinite_position");
}

}  // namespace inkwalker
