#pragma once
// Readers of a resource dictionary's marked-content property lists.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/leafmill/pdf/pdf_document.h"

namespace glyphyard::marked_content {

// (safe, name -> kind): kind 0 unusable, 1 a plain property list, 2 one of
// the artifact types; safe when every kind is non-zero. Malformed input gives
// (false, empty); cancellation, time-out and resource limits pass through.
std::pair<bool, std::vector<std::pair<std::string, std::int64_t>>> properties(
    leafmill::pdf::Document& doc, const leafmill::pdf::Object& raw, const std::function<void()>& check);

// name -> (marked-content id, flags): the id is MCID + 1 (0 when unusable);
// flag 1 for ActualText or Alt, flag 4 when the entry is no dictionary or its
// MCID is unusable.
std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> structure_properties(
    leafmill::pdf::Document& doc, const leafmill::pdf::Object& raw, const std::function<void()>& check);

}  // namespace glyphyard::marked_content
