#pragma once
// Number conversions of style values as the style manager reads them from
// records and snapshots: an integer stays, a real is cut toward zero, a text
// must spell a number (blanks around it allowed). Anything else throws
// std::invalid_argument.
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/utils/json_bridge.h"

namespace tarvo::views::style_values {

inline double to_real(const utils::Json& value) {
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number)) {
            return number;
        }
    }
    throw std::invalid_argument("not a number: " + value.dump());
}

inline int to_int(const utils::Json& value) {
    if (value.is_number_integer()) {
        return value.get<int>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number)) {
            return static_cast<int>(std::trunc(number));
        }
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const int number = text.toInt(&ok);
        if (ok) {
            return number;
        }
    }
    throw std::invalid_argument("not an integer: " + value.dump());
}

}  // namespace tarvo::views::style_values
