/*
 * Finds where an inline image ends without keeping its pixels. read_inline_image collects the
 * dictionary through the reader, then works on the raw bytes: the extent comes from the dimensions
 * when there is no filter, from inflating a Flate stream, or from searching for the ASCII85 end
 * mark. White space and EI must follow exactly there. The reader's position is moved past the
 * image only after every check has passed; until then it stays just behind ID.
 */
#include "src/scanner/inline_image.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "src/scanner/failure.h"

namespace inkwalker {

namespace {

// Size of the scratch buffer that receives inflated bytes; each pass overwrites it.
constexpr std::size_t INFLATE_CHUNK = 8192;

// The first entry matching either spelling wins, so with both W and Width present their order
// decides. The result points into dict and holds only while that vector is unchanged.
const Object* lookup(const std::vector<Object>& dict, std::string_view full, std::string_view abbreviation) {
    for (std::size_t i = 0; i + 1 < dict.size(); i += 2) {
        if (dict[i].is_name(full) || dict[i].is_name(abbreviation)) return &dict[i + 1];
    }
    return nullptr;
}

// Optional "+" then decimal digits, fitting in 64 bits.
std::uint64_t whole_number(const Object* value) {
    // A missing entry arrives as null from lookup and fails just like one of the wrong type.
    if (value == nullptr || !value->is(Object::Kind::Number)) fail("inline_dimension");
    std::string_view text = value->bytes;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) fail("inline_dimension");
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') fail("inline_dimension");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a digit 5
        // still fits, giving the 64-bit maximum, and a 6 fails.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fail("inline_dimension");
        v = v * 10 + digit;
    }
    return v;
}

std::uint64_t checked_multiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) fail("inline_size_overflow");
    return out;
}

// Each row is padded to whole bytes: 10 gray pixels of 1 bit need (10 + 7) / 8 = 2 bytes, so 3
// rows take 6 bytes.
std::uint64_t unfiltered_length(const std::vector<Object>& dict) {
    const std::uint64_t width = whole_number(lookup(dict, "Width", "W"));
    const std::uint64_t height = whole_number(lookup(dict, "Height", "H"));
    const Object* mask = lookup(dict, "ImageMask", "IM");
    // Only a boolean true makes a mask. A mask has one bit and one component per pixel, so its
    // depth and colour space entries are not looked at.
    const bool is_mask = mask != nullptr && mask->is(Object::Kind::Boolean) && mask->boolean;
    std::uint64_t bits = 1;
    std::uint64_t components = 1;
    if (!is_mask) bits = whole_number(lookup(dict, "BitsPerComponent", "BPC"));
    if (width == 0 || height == 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
        fail("inline_dimension");
    }
    if (!is_mask) {
        const Object* space = lookup(dict, "ColorSpace", "CS");
        // The component count comes from the name alone, so a colour space given as an array is
        // refused.
        if (space == nullptr || !space->is(Object::Kind::Name)) fail("inline_colorspace_unsupported");
        const std::string& name = space->bytes;
        if (name == "G" || name == "DeviceGray") {
            components = 1;
        } else if (name == "RGB" || name == "DeviceRGB") {
            components = 3;
        } else if (name == "CMYK" || name == "DeviceCMYK") {
            components = 4;
        } else {
            fail("inline_colorspace_unsupported");
        }
    }
    const std::uint64_t row_bits = checked_multiply(checked_multiply(width, components), bits);
    // Rounding up adds 7, which would wrap for values this close to the maximum and give a tiny
    // row size.
    if (row_bits > std::numeric_limits<std::uint64_t>::max() - 7) fail("inline_size_overflow");
    return checked_multiply((row_bits + 7) / 8, height);
}

// Bytes of the zlib stream starting at `data`, found by inflating it.
std::uint64_t flate_extent(const std::uint8_t* data, std::uint64_t available) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) fail("inline_flate_init");
    // fail throws, so the zlib state is released by this guard on every way out of the function.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    std::array<std::uint8_t, INFLATE_CHUNK> out{};
    // The cap bounds the work and also keeps the count small enough for the cast to uInt below.
    const std::uint64_t input = std::min(available, INLINE_BYTES_LIMIT);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(input);
    std::uint64_t produced = 0;
    while (true) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const uLong in_before = stream.total_in;
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t made = out.size() - stream.avail_out;
        produced += made;
        // Checked before the end-of-stream test, so the final chunk counts towards the limit too.
        if (produced > INLINE_BYTES_LIMIT) fail("inline_decoded_limit");
        // total_in counts only bytes belonging to the stream; whatever follows it in the buffer is
        // not included.
        if (status == Z_STREAM_END) return stream.total_in;
        if (status != Z_OK) fail("inline_flate_truncated_or_invalid");
        // A pass that neither reads nor writes anything would repeat forever.
        if (made == 0 && stream.total_in == in_before) fail("inline_flate_truncated_or_invalid");
        // Input is used up although output space was left, so the stream is cut short. With a full
        // output buffer zlib may still hold bytes to deliver, and the loop goes round again.
        if (stream.avail_in == 0 && stream.avail_out != 0) fail("inline_flate_truncated_or_invalid");
    }
}

std::uint64_t ascii85_extent(const std::uint8_t* data, std::uint64_t available) {
    const std::uint64_t window = std::min(available, INLINE_BYTES_LIMIT);
    for (std::uint64_t i = 0; i + 1 < window; ++i) {
        // The extent includes the mark itself: for "ab~>" the match is at 2 and the result is 4.
        // Both mark bytes must lie inside the window.
        if (data[i] == '~' && data[i + 1] == '>') return i + 2;
    }
    fail("inline_A85_terminator_or_limit");
}

}  // namespace

std::vector<Object> read_inline_image(ContentReader& reader) {
    std::vector<Object> dict;
    while (true) {
        // Depth 0 gives each key and each value its own size allowance. If the data ends before
        // ID, read_object throws and ends the loop.
        Object object = reader.read_object(0);
        if (object.is_operator("ID")) break;
        dict.push_back(std::move(object));
        // Counts keys and values together, so 128 objects make 64 pairs.
        if (dict.size() > INLINE_DICTIONARY_LIMIT) fail("inline_dictionary_limit");
    }
    if (dict.size() % 2 != 0) fail("inline_odd_dictionary");
    for (std::size_t i = 0; i < dict.size(); i += 2) {
        if (!dict[i].is(Object::Kind::Name)) fail("inline_dictionary_key");
    }

    const std::uint8_t* bytes = reader.data();
    const std::uint64_t size = reader.size();
    std::uint64_t at = reader.position();
    // The reader stands directly after ID, since that token stops at a delimiter. A delimiter that
    // is not white space, such as '/', fails here.
    if (at >= size || !is_white(bytes[at])) fail("inline_ID_separator");
    // One separator is skipped, with CR LF counting as one. Any further white space may already be
    // image data and has to stay.
    if (bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n') ++at;
    ++at;
    const std::uint64_t start = at;
    const std::uint64_t available = size - start;

    std::uint64_t length = 0;
    const Object* filter = lookup(dict, "Filter", "F");
    if (filter == nullptr) {
        length = unfiltered_length(dict);
        // Comparing with available keeps start + length within the data.
        if (length > INLINE_BYTES_LIMIT || length > available) fail("inline_data_length");
    } else {
        if (filter->is(Object::Kind::Array)) {
            // A filter array must hold exactly one entry, which is then treated like a filter
            // given directly; an empty array fails as well.
            if (filter->items.size() != 1) fail("inline_multiple_filters_unsupported");
            filter = &filter->items[0];
        }
        if (filter->is_name("Fl") || filter->is_name("FlateDecode")) {
            length = flate_extent(bytes + start, available);
        } else if (filter->is_name("A85") || filter->is_name("ASCII85Decode")) {
            length = ascii85_extent(bytes + start, available);
        } else {
            fail("inline_filter_unsupported");
        }
    }
    // The data itself is read by nobody; only its extent matters here.
    at = start + length;

    std::uint64_t white = 0;
    // Begins at the computed end of the data, so an "EI" among the image bytes is never mistaken
    // for the closing one.
    while (at < size && is_white(bytes[at])) {
        ++at;
        if (++white > INLINE_BYTES_LIMIT) fail("inline_separator_limit");
    }
    if (white == 0) fail("inline_separator_missing");
    if (size - at < 2 || bytes[at] != 'E' || bytes[at + 1] != 'I') fail("inline_EI_missing");
    at += 2;
    // EI may be the last thing in the data; otherwise a delimiter must follow, so "EIx" is
    // refused.
    if (at < size && !is_delimiter(bytes[at])) fail("inline_EI_boundary");
    reader.advance_to(at);
    return dict;
}

}  // namespace inkwalker
