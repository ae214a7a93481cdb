#pragma once
// The engine's one regular-expression wrapper: PCRE2 on UTF-32 with Unicode
// properties on, so match offsets are code-point offsets directly.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill {

class RegexError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct RegexMatch {
    // Group 0 is the whole match; an unset group has start == npos.
    struct Group {
        std::size_t start = std::u32string::npos;
        std::size_t end = std::u32string::npos;
        bool matched() const { return start != std::u32string::npos; }
    };
    std::vector<Group> groups;
    std::size_t start() const { return groups.at(0).start; }
    std::size_t end() const { return groups.at(0).end; }
    std::u32string text(std::u32string_view subject, std::size_t group = 0) const;
};

class Regex {
public:
    struct Options {
        bool caseless = false;
        bool multiline = false;
        bool dotall = false;
        bool extended = false;
        bool anchored = false;  // match only at the start offset
        bool ucp = true;        // \d, \w, \s and friends use Unicode properties
    };
    explicit Regex(std::u32string_view pattern);
    Regex(std::u32string_view pattern, Options options);
    explicit Regex(std::string_view utf8_pattern);
    Regex(std::string_view utf8_pattern, Options options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // First match at or after `start`.
    std::optional<RegexMatch> search(std::u32string_view subject, std::size_t start = 0) const;
    // Match that must begin at `start`.
    std::optional<RegexMatch> match(std::u32string_view subject, std::size_t start = 0) const;
    // Match that must cover the whole subject.
    std::optional<RegexMatch> full_match(std::u32string_view subject) const;
    std::vector<RegexMatch> find_all(std::u32string_view subject) const;
    std::size_t group_count() const;

private:
    std::optional<RegexMatch> run(std::u32string_view subject, std::size_t start, unsigned flags) const;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace leafmill
