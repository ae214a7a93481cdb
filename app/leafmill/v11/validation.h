#pragma once
// Validation of version-11 import profile documents: every defect becomes a
// path-addressed Issue; a document without issues becomes the canonical
// ImportProfile. Nothing here throws for bad input.
#include "app/leafmill/v11/model.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace leafmill::v11 {

extern const std::set<std::string> ROOT_KEYS;
extern const std::vector<std::string> DELIMITER_ORDER;
extern const std::vector<std::string> SEPARATOR_ORDER;
extern const std::vector<std::string> STYLE_ORDER;

// Whether a trimmed literal text of kind "label", "prefix" or "delimiter" is acceptable.
bool literal_valid(const std::u32string& value, std::string_view kind);

// The canonical merged form of the valid rules of one role.
std::vector<Rule> merge_rules(const std::vector<Rule>& rules);

ValidationResult validate_profile(const Json& value, const ValidationContext& context);

// The per-call validator; exposed for the version-12 validation and tests.
class ProfileValidator {
public:
    explicit ProfileValidator(ValidationContext context) : _context(std::move(context)) {}

    void issue(const std::string& path, const std::string& reason) { _issues.emplace(path, reason); }
    bool has_issues() const { return !_issues.empty(); }
    ValidationResult result(std::optional<ImportProfile> profile = std::nullopt) const;

    std::optional<std::string> enum_value(const Json& value, const std::vector<std::string>& allowed,
                                          const std::string& path);
    const Json* array(const Json& value, const std::string& path, std::size_t raw_limit);
    std::optional<std::string> literal(const Json& value, const std::string& path, std::string_view kind);
    struct StringsOptions {
        std::size_t minimum = 1;
        std::size_t maximum = 8;
        std::size_t raw_limit = 32;
        std::vector<std::string> enums = {};
        std::optional<std::string> role = std::nullopt;
    };
    std::optional<std::vector<std::string>> strings(const Json& value, const std::string& path,
                                                    std::string_view kind, const StringsOptions& options);
    std::optional<std::pair<std::string, const Json*>> variant(
        const Json& value, const std::string& path, const std::vector<std::pair<std::string, std::set<std::string>>>& keys,
        const std::set<std::string>& allowed);

    std::optional<Speaker> speaker(const Json& value);
    std::optional<Rule> rule(const Json& value, const std::string& path, const std::string& role);
    std::vector<Rule> rule_list(const Json& value, const std::string& role);
    void cross_rules();

    const ValidationContext& context() const { return _context; }
    const std::vector<std::tuple<std::string, std::string, std::string>>& style_uses() const { return _style_uses; }
    const std::vector<std::tuple<std::string, std::string, Rule>>& rule_uses() const { return _rule_uses; }

private:
    ValidationContext _context;
    std::set<std::pair<std::string, std::string>> _issues;
    std::vector<std::tuple<std::string, std::string, std::string>> _style_uses;  // role, id, path
    std::vector<std::tuple<std::string, std::string, Rule>> _rule_uses;  // role, path, rule
};

}  // namespace leafmill::v11
