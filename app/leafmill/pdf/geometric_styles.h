#pragma once
// Stage-direction styles of the line route carried over to geometric rows:
// what the line route found per PDF line (a frozen record), the style of one
// row, the combined bold and italic state of rows, and the census that fills
// the record from a prepared line-route source.
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::v11 {
struct PreparedSource;
}

namespace leafmill::pdf::geometric_styles {

using geometric_rows::Row;
using v11::FormatState;

// "stage" or "ambiguous"; a row that is neither has no style.
using RowStyle = std::string;

// The style names format states are combined over, in the order of the
// first two attributes of a format state. Underline is never combined.
inline constexpr std::string_view STYLES[] = {"bold", "italic"};

// The profile's text-style stage-direction rules, in profile order.
std::vector<v11::StyleRule> style_rules(const v11::ImportProfile& profile);

// Tri-state conjunction: false as soon as one value is false, true when
// there is at least one value and all are true, otherwise no value.
std::optional<bool> _all(const std::vector<std::optional<bool>>& values);
// Bold and italic combined over the states; underline stays unknown.
FormatState combined(const std::vector<FormatState>& states);

class LineStyles {
public:
    LineStyles(std::map<std::string, FormatState> stage, std::set<std::string> ambiguous,
               std::set<std::string> partial, std::set<std::string> styles);

    const std::map<std::string, FormatState>& stage() const { return *_stage; }
    const std::set<std::string>& ambiguous() const { return *_ambiguous; }
    const std::set<std::string>& partial() const { return *_partial; }
    const std::set<std::string>& styles() const { return *_styles; }

    // The state is true for one of the profile's styles.
    bool matched(const FormatState& state) const;
    // "stage", "ambiguous" or no value, judged on the row's lines that are
    // not white-space lines.
    std::optional<RowStyle> row(const Row& row) const;
    // Combined state of the staged lines of the rows; std::out_of_range for
    // a counted line that is not staged.
    FormatState state(const std::vector<const Row*>& rows) const;

private:
    // Shared so that copies of the record stay cheap; nothing writes them.
    std::shared_ptr<const std::map<std::string, FormatState>> _stage;
    std::shared_ptr<const std::set<std::string>> _ambiguous;
    std::shared_ptr<const std::set<std::string>> _partial;
    std::shared_ptr<const std::set<std::string>> _styles;
};

// Which PDF lines of the prepared source lie wholly or in part in units that
// the profile's text-style stage-direction rules stage, and which are touched
// by style-ambiguous units. No value when the profile has no such rule.
std::optional<LineStyles> line_styles(const v11::PreparedSource& source, const v11::ImportProfile& profile);

}  // namespace leafmill::pdf::geometric_styles
