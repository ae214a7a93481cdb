#pragma once
// Helpers that write the field view of the PDF model's records (one set for
// every revision).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/record_graph.h"

namespace leafmill::pdf::record_fields {

inline GraphValue opt_int(const std::optional<std::int64_t>& v) { return v ? GraphValue(*v) : GraphValue(); }
inline GraphValue opt_bool(const std::optional<bool>& v) { return v ? GraphValue(*v) : GraphValue(); }
inline GraphValue opt_text(const std::optional<std::string>& v) { return v ? GraphValue(*v) : GraphValue(); }
inline GraphValue opt_real(const std::optional<double>& v) { return v ? GraphValue(*v) : GraphValue(); }

inline GraphValue ints(const std::vector<std::int64_t>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (auto v : values) items.emplace_back(v);
    return make_tuple(std::move(items));
}

inline GraphValue texts(const std::vector<std::string>& values) {
    std::vector<GraphValue> items(values.begin(), values.end());
    return make_tuple(std::move(items));
}

template <class T>
GraphValue copy_of(const T& record) {
    return GraphValue(std::shared_ptr<const Record>(std::make_shared<const T>(record)));
}

template <class T>
GraphValue copy_of(const std::optional<T>& record) {
    return record ? copy_of(*record) : GraphValue();
}

template <class T>
GraphValue records(const std::vector<std::shared_ptr<const T>>& values) {
    std::vector<GraphValue> items;
    items.reserve(values.size());
    for (const auto& v : values) items.emplace_back(std::shared_ptr<const Record>(v));
    return make_tuple(std::move(items));
}

// Model text in UTF-8, with any lone surrogate written as its own
// three-byte form (and a value beyond U+10FFFF in a marked form of its own),
// so that a record holding one can still be compared and walked; the
// validations refuse both.
std::string text(const std::u32string& value);

}  // namespace leafmill::pdf::record_fields
