// The font layer over a real document: LibreOffice's PDF of a short scene,
// its fonts admitted, their embedded TrueType programs read for style
// evidence and outlines.
#include "app/glyphyard/cmap_compat.h"
#include "app/glyphyard/hardening.h"
#include "app/glyphyard/outline_evidence.h"
#include "app/glyphyard/resource_base.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

#include <gtest/gtest.h>

namespace glyphyard {
namespace {

using namespace leafmill::pdf;

TEST(FontLayerLibreOffice, FontsOfARealScene) {
    const auto converted = leafmill::testing::libreoffice_pdf_of("HAMLET. To be, or not to be.\nOPHELIA. Good my lord.\n");
    ASSERT_FALSE(converted.pdf.empty()) << converted.error;
    Budget budget{ParseOptions{}};
    GuardedParser parser(converted.pdf, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    ASSERT_FALSE(pages.empty());
    resource_base::Resources resources(budget);
    resources.document = &document;
    outline_evidence::Store store([&] { budget.check(); }, &document);

    cmap_compat::Reader cmaps(budget, true, &document);
    std::u32string mapped_text;
    int fonts = 0, measured = 0;
    const Object res = pages.front().resources;
    ASSERT_TRUE(res.is_dict());
    const Object font_dict = document.resolve(dict_get(*res.as_dict(), "Font"));
    ASSERT_TRUE(font_dict.is_dict());
    for (const auto& [name, value] : *font_dict.as_dict()) {
        const Object spec = document.resolve(value);
        ASSERT_TRUE(spec.is_dict()) << name;
        const std::optional<std::int64_t> objid =
            value.is_ref() ? std::optional<std::int64_t>(value.as_ref().objid) : std::nullopt;
        const Dict& d = *spec.as_dict();
        auto font = resources.get_font(objid, d);
        const auto& facts = *resources.facts.at(font.get());
        EXPECT_EQ(facts.obj, objid.value_or(0));
        // LibreOffice embeds its fonts as TrueType programs.
        EXPECT_EQ(facts.style->basis, "embedded_font_program") << name;
        ASSERT_TRUE(font->descriptor) << name;
        const Object program = document.resolve(dict_get(*font->descriptor, "FontFile2"));
        ASSERT_TRUE(program.is_stream()) << name;
        const auto sfnt = hardening::sfnt_style(program.as_stream()->get_data());
        EXPECT_EQ(sfnt.basis, "embedded_font_program") << name;
        EXPECT_EQ(sfnt.bold, false) << name;

        // Its ToUnicode CMap, read as an embedded stream.
        if (d.count("ToUnicode")) {
            const auto map = cmaps.read(dict_get(d, "ToUnicode"), true);
            for (const auto& e : map->codes.items()) mapped_text += std::get<std::u32string>(e.value);
        }
        // LibreOffice numbers the glyphs of its subsets from code 1: try every code.
        for (std::int64_t code = 0; code < 256; ++code) {
            const auto outline = store.glyph(fonts, d, *font, code, {12, 0, 0, 12, 72, 700});
            if (outline.status == "control_hull" || outline.status == "composite_control_hull") {
                ++measured;
                EXPECT_EQ(outline.page_bounds.size(), 4u);
                EXPECT_LE(outline.page_bounds[0], outline.page_bounds[2]);
            }
        }
        const auto status = store.fonts.at(fonts).status;
        EXPECT_TRUE(status == "ready" || status == "unsupported_symbolic_font" || status == "ambiguous_symbolic_cmap")
            << name << " " << status;
        ++fonts;
    }
    EXPECT_GT(fonts, 0);
    // The scene shows at least the distinct letters of "HAMLET. To be, or not to be."
    EXPECT_GE(measured, 15);
    for (char32_t c : std::u32string(U"HAMLETOPHIbnrtd.,")) EXPECT_NE(mapped_text.find(c), std::u32string::npos) << static_cast<char>(c);
}

}  // namespace
}  // namespace glyphyard
