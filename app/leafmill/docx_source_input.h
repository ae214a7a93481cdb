#pragma once
// The check of an uploaded Word file's bytes and name before it is parsed,
// shared by every Word importer. It looks at no more than the first eight
// bytes and never opens the package: the Word reader decides later whether
// the bytes are a Word package.
#include <stdexcept>
#include <string>
#include <string_view>

namespace leafmill {

inline constexpr std::string_view INVALID_SOURCE = "INVALID_SOURCE";
inline constexpr std::string_view UNSUPPORTED_LEGACY_DOC = "UNSUPPORTED_LEGACY_DOC";

// Its message is its code; `path` is "/source" or "/filename".
class DocxSourceInputError : public std::invalid_argument {
public:
    DocxSourceInputError(std::string code, std::string path)
        : std::invalid_argument(code), _code(std::move(code)), _path(std::move(path)) {}
    const std::string& code() const { return _code; }
    const std::string& path() const { return _path; }

private:
    std::string _code;
    std::string _path;
};

// Longest accepted name, in code points.
inline constexpr std::size_t MAX_SOURCE_NAME_CHARACTERS = 255;

// Throws DocxSourceInputError for the first test that fails: no bytes; an
// unusable name (empty, too long, a slash or backslash, a control character
// below U+0020, or not UTF-8); a legacy Word file by name or signature; a
// name without the ".docx" suffix.
void check_docx_source(std::string_view source, std::string_view filename);

}  // namespace leafmill
