// Wraps PCRE2 for UTF-32 text: a pattern is compiled once in the constructor, and each kind of
// matching goes through one run function that differs only in start position and anchoring flags.
// The width must be defined before pcre2.h is included, since it selects the 32-bit functions
// behind the generic names. One code unit is then one code point, so offsets from PCRE2 index the
// subject directly.
#define PCRE2_CODE_UNIT_WIDTH 32
#include "app/leafmill/regex.h"

#include <pcre2.h>

#include "app/leafmill/text.h"

namespace leafmill {

struct Regex::Impl {
    // Owned here; pcre2_code_free accepts null, so a failed compile needs no special case when the
    // constructor throws.
    pcre2_code* code = nullptr;
    ~Impl() { pcre2_code_free(code); }
};

// The subject must be the one that was matched, as groups hold only offsets. An unmatched group
// and one that matched nothing both give empty text; a group number out of range throws.
std::u32string RegexMatch::text(std::u32string_view subject, std::size_t group) const {
    const Group& g = groups.at(group);
    if (!g.matched()) return {};
    return std::u32string(subject.substr(g.start, g.end - g.start));
}

Regex::Regex(std::u32string_view pattern) : Regex(pattern, Options{}) {}
Regex::Regex(std::string_view utf8_pattern) : Regex(text::to_u32(utf8_pattern), Options{}) {}
Regex::Regex(std::string_view utf8_pattern, Options options) : Regex(text::to_u32(utf8_pattern), options) {}

Regex::Regex(std::u32string_view pattern, Options options) : _impl(std::make_unique<Impl>()) {
    uint32_t flags = PCRE2_UTF;
    if (options.ucp) flags |= PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.extended) flags |= PCRE2_EXTENDED;
    if (options.anchored) flags |= PCRE2_ANCHORED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    _impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                                &error, &offset, nullptr);
    if (!_impl->code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, 256);
        std::u32string message(reinterpret_cast<const char32_t*>(buffer));
        throw RegexError("invalid pattern at " + std::to_string(offset) + ": " + text::to_utf8(message));
    }
}

// Defaulted here and not in the class because destroying the unique_ptr needs the complete Impl.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const {
    uint32_t count = 0;
    pcre2_pattern_info(_impl->code, PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

std::optional<RegexMatch> Regex::run(std::u32string_view subject, std::size_t start, unsigned flags) const {
    // A start equal to the size is still valid, since an empty match can lie at the very end.
    if (start > subject.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(_impl->code, nullptr), &pcre2_match_data_free);
    // The whole subject is passed with an offset, not a substring, so lookbehinds and word
    // boundaries still see the text before start.
    const int rc = pcre2_match(_impl->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               start, flags, data.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    // Other negative codes are real failures, such as an exceeded match limit or a subject with
    // invalid code points, and must not pass for "no match".
    if (rc < 0) throw std::runtime_error("regular expression match failed");
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    RegexMatch m;
    const std::size_t groups = group_count() + 1;
    m.groups.resize(groups);
    // rc is one more than the highest group that matched, so later groups keep their default. With
    // (a)|(b), "a" gives rc 2 and group 2 is not visited; "b" gives rc 3 and group 1 is skipped as
    // PCRE2_UNSET.
    for (std::size_t i = 0; i < groups && i < static_cast<std::size_t>(rc == 0 ? groups : rc); ++i) {
        if (ovector[2 * i] != PCRE2_UNSET) m.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
    return m;
}

std::optional<RegexMatch> Regex::search(std::u32string_view subject, std::size_t start) const {
    return run(subject, start, 0);
}

std::optional<RegexMatch> Regex::match(std::u32string_view subject, std::size_t start) const {
    return run(subject, start, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::full_match(std::u32string_view subject) const {
    // Anchoring the end inside the match lets PCRE2 backtrack to reach it: a|ab matches all of
    // "ab", where checking the end afterwards would see only "a".
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<RegexMatch> Regex::find_all(std::u32string_view subject) const {
    std::vector<RegexMatch> out;
    std::size_t pos = 0;
    while (pos <= subject.size()) {
        auto m = search(subject, pos);
        if (!m) break;
        // An empty match steps one further, or the same position would match forever. For a* on
        // "baac" the matches start at 0, 1, 3 and 4, and only the second, "aa", is not empty.
        pos = m->end() == m->start() ? m->end() + 1 : m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace leafmill
