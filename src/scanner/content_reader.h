#pragma once
// Strict, bounded reader of content-stream syntax: numbers, names, strings,
// booleans, arrays, dictionaries and operator keywords. Every failure throws
// a Failure with a short snake_case reason.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkwalker {

// Bytes of white space and comments one skip may consume, and bytes one object may span.
inline constexpr std::uint64_t SCAN_WORK_LIMIT = 1048576;
inline constexpr std::uint64_t TOKEN_SIZE_LIMIT = 1048576;
// Deepest nesting of arrays and dictionaries (depth of the innermost read).
inline constexpr int NESTING_LIMIT = 32;
// Objects one top-level object may hold, itself included.
inline constexpr std::uint64_t OBJECT_LIMIT = 100000;
inline constexpr int STRING_NESTING_LIMIT = 32;
inline constexpr std::size_t NUMBER_TEXT_LIMIT = 128;

struct Object {
    enum class Kind { String, Name, Operator, Number, Boolean, Array, Dictionary };
    Kind kind = Kind::Operator;
    // String, name and operator bytes, or a number's text.
    std::string bytes;
    bool boolean = false;
    // Array elements, or dictionary keys and values alternating.
    std::vector<Object> items;

    bool is(Kind k) const { return kind == k; }
    bool is_name(std::string_view name) const { return kind == Kind::Name && bytes == name; }
    bool is_operator(std::string_view name) const { return kind == Kind::Operator && bytes == name; }
};

// The value of a number object's text, rounded to the nearest f32; nothing
// when the text is not a number or the value is not finite.
std::optional<float> number_value(const Object& object);

bool is_white(std::uint8_t byte);
// White space or a delimiter: where a token stops.
bool is_delimiter(std::uint8_t byte);

class ContentReader {
public:
    ContentReader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}

    void skip_space();
    Object read_object(int depth);

    bool at_end() const { return _position >= _size; }
    std::uint64_t position() const { return _position; }
    std::uint64_t size() const { return _size; }
    const std::uint8_t* data() const { return _data; }
    // Moves forward only; the inline-image reader uses it after image data.
    void advance_to(std::uint64_t position) { _position = position; }
    void reset_object_count() { _object_count = 0; }

private:
    void check_size(std::uint64_t start) const;
    Object read_literal_string(std::uint64_t start);
    Object read_name(std::uint64_t start);
    Object read_hex_string(std::uint64_t start);
    Object read_array(std::uint64_t start, int depth);
    Object read_dictionary(std::uint64_t start, int depth);
    Object read_bare_token(std::uint64_t start);

    const std::uint8_t* _data;
    std::uint64_t _size;
    std::uint64_t _position = 0;
    std::uint64_t _object_count = 0;
    // First byte of the top-level object being read: the size limit counts from it.
    std::uint64_t _top_start = 0;
};

}  // namespace inkwalker
