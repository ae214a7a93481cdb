#pragma once
// Shared by the libinkwalker fuzz targets: a page packet around fuzzed
// content, the fonts it binds, and the checks every answer must pass.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "src/lib/inkwalker.h"
#include "tests/src/inkwalker_packets.h"

namespace inkwalker_fuzz {

using inkwalker_test::Bytes;

// Fonts 0 (one-byte), 1 (two-byte, vertical) and 2 (code-space ranges).
inline void register_fonts(inkwalker::Engine* engine) {
    for (std::uint32_t mode : {1u, 2u, 0u}) {
        Bytes b;
        b.u32(mode).u32(mode == 2 ? 1 : 0).f32(-200).f32(500).f32(0).f32(880).f32(-1000);
        b.u32(1).u32(65).f32(600).f32(0).f32(880).f32(-1000);
        if (mode == 0) {
            b.u32(2).u32(1).u32(0x41).u32(3).u32(2).u32(0x8140).u32(4);
            b.u32(2).u32(1).u32(0).u32(0x7F).u32(2).u32(0x8000).u32(0xFFFF);
        } else {
            b.u32(0).u32(0);
        }
        if (inkwalker::engine_font(engine, reinterpret_cast<const std::uint8_t*>(b.data.data()), b.data.size()) < 0) {
            std::abort();
        }
    }
}

// Scope 0 runs `content`; scope 1 is a form that runs it too (so forms,
// their cycles and depth are reached); both bind every kind of resource.
inline std::string page_around(std::string_view content) {
    Bytes b;
    b.matrix(inkwalker_test::IDENTITY).u32(2);
    for (int scope = 0; scope < 2; ++scope) {
        b.blob(content);
        b.u32(4).blob("F1").u32(0).u32(10).blob("F2").u32(1).u32(11).blob("F3").u32(2).u32(12)
            .blob("U").u32(0xFFFFFFFF).u32(13);
        b.u32(2).blob("Im").u32(1).u32(3).u32(4).u32(5).blob("Fm").u32(0).u32(1);
        b.f32(2).f32(0).f32(0).f32(2).f32(1).f32(1);
        b.u32(2).blob("GS0").u32(0).u32(1).blob("GSF").u32(1).u32(2);
        b.u32(1).blob("CS0").u32(3);
        b.u32(1);
        b.u32(1).blob("P0").u32(1).u32(8).u32(0);
    }
    return b.data;
}

// Every answer: -1 with a reason, or the count of finite records.
inline void check_answer(inkwalker::Engine* engine, int result) {
    std::size_t n = 0;
    const std::uint8_t* reason = inkwalker::engine_error(engine, &n);
    if (reason == nullptr) std::abort();
    if (result < 0) {
        if (result != -1 || n == 0) std::abort();
        return;
    }
    const inkwalker::Event* events = inkwalker::engine_events(engine, &n);
    if (events == nullptr || n != static_cast<std::size_t>(result)) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = events[i];
        if (e.kind > 1 || e.depth > 32 || !std::isfinite(e.size) || !std::isfinite(e.advance)) std::abort();
        for (float v : e.matrix) if (!std::isfinite(v)) std::abort();
        for (float v : e.bbox) if (!std::isfinite(v)) std::abort();
        if (e.kind == 0 && e.end <= e.start) std::abort();
    }
    const inkwalker::PositionEvent* positions = inkwalker::engine_positions(engine, &n);
    if (positions == nullptr) std::abort();
    for (std::size_t i = 0; i < n; ++i) {
        if (positions[i].id != i) std::abort();
    }
}

}  // namespace inkwalker_fuzz
