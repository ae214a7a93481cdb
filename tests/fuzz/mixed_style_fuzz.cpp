// Lines of styled text as an untrusted PDF gives them: the mixed-style
// planner must plan every valid page without an error, and every plan must
// cut only ascending, non-empty stretches inside its own line.
//
// Input: the first byte picks the layout (bits 0-1) and the stage styles
// (bit 2: bold too); the rest is UTF-8 text, cut into lines at LF (at most
// 16) and into spans at the bytes 0x02 (italic), 0x03 (upright), 0x04
// (unknown style) and 0x05 (upright font drawn sheared), each setting the
// font of the span that follows it.
#include "app/leafmill/pdf/font_fixture.h"
#include "app/leafmill/pdf/mixed_style.h"
#include "app/leafmill/text.h"
#include "fuzz/fuzz_support.h"

#include <string>
#include <vector>

namespace {

using namespace leafmill;
using pdf::font_fixture::SpanSpec;

constexpr std::size_t MAX_LINES = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const std::string input(fuzz_support::bytes_of(data + 1, size - 1));
    static const auto italic = pdf::font_fixture::font(false, true);
    static const auto upright = pdf::font_fixture::font(false, false);
    static const auto unsure = pdf::font_fixture::font(false, std::nullopt);
    const pdf::Matrix straight{10, 0, 0, 10, 0, 0}, sheared{10, 0, 2.5, 10, 0, 0};

    std::vector<std::vector<SpanSpec>> lines(1);
    SpanSpec current{"", straight, 10, upright};
    const auto close_span = [&] {
        if (!current.text.empty()) lines.back().push_back(current);
        current.text.clear();
    };
    for (const char c : input) {
        if (c == '\n') {
            close_span();
            if (lines.size() == MAX_LINES) break;
            lines.emplace_back();
        } else if (c >= '\x02' && c <= '\x05') {
            close_span();
            current.font = c == '\x02' ? italic : c == '\x04' ? unsure : upright;
            current.matrix = c == '\x05' ? sheared : straight;
        } else {
            current.text.push_back(c);
        }
    }
    close_span();
    for (const auto& line : lines)
        for (const auto& span : line)
            if (!text::to_u32_with_surrogates(span.text)) return 0;

    std::vector<v11::Rule> styles{v11::StyleRule{"italic"}};
    if (mode & 4) styles.insert(styles.begin(), v11::StyleRule{"bold"});
    v11::Speaker speaker = v11::Separate{};
    if ((mode & 3) == 1) speaker = v11::SeparateColon{};
    if ((mode & 3) == 2) speaker = v11::Inline{"none"};

    std::shared_ptr<const v11::PreparedSource> source;
    try {
        auto doc = pdf::font_fixture::build_valid(lines);
        for (std::size_t i = 0; i + 1 < doc.units.size(); ++i) doc.units[i].following = static_cast<std::int64_t>(i + 1);
        v11::PrepareOptions options{"tok"};
        options.geometry = pdf::GeometryAssessment{"pdf-geometry-9", doc.units};
        source = v11::prepare_source(doc.document, v11::ImportProfile{"pdf", speaker, {}}, options);
        auto styled = std::make_shared<v11::PreparedSource>(*source);
        styled->profile.stage_direction = styles;
        source = styled;
    } catch (const std::exception&) {
        return 0;  // a page the model refuses never reaches the planner
    }

    pdf::mixed_style::Roles roles;
    for (const auto& unit : source->units) roles[unit.id] = (unit.id.back() - '0') % 3 == 2 ? "stage" : "ordinary";
    std::size_t proposed = 0;
    const auto plans = pdf::mixed_style::plans(source, roles, v11::mixed_scan::default_limits(), {},
                                               [&](std::string_view reason, const pdf::mixed_style::Reported&) {
                                                   if (reason == "proposed") ++proposed;
                                               });
    if (plans.size() != proposed) __builtin_trap();
    for (const auto& [id, plan] : plans) {
        const v11::Unit* unit = nullptr;
        for (const auto& u : source->units)
            if (u.id == id) unit = &u;
        if (!unit || plan.unit_id != id || plan.reason != "styled_stage_segments" || plan.heads || plan.stages.empty())
            __builtin_trap();
        std::int64_t last = 0;
        for (const auto& [start, end] : plan.stages) {
            if (start < last || end <= start || end > static_cast<std::int64_t>(unit->text.size())) __builtin_trap();
            last = end;
        }
    }
    return 0;
}
