#pragma once
// A failed read or run: the reason text that the page or font call reports.
// Thrown inside the library only; the exported functions catch it.
#include <string>
#include <utility>

namespace inkwalker {

struct Failure {
    std::string reason;
};

[[noreturn]] inline void fail(std::string reason) { throw Failure{std::move(reason)}; }

}  // namespace inkwalker
