/*
 * Decides how many components a colour space has by following references to the stored object and
 * testing its form. Device names are answered at once; an ICCBased array has its N, optional Range
 * and decoded profile tested against each other, and the first mismatch gives 0. components wraps
 * that work and turns read errors into 0, while other exceptions go on to the caller.
 */
#include "app/glyphyard/solid_color.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/leafmill/pdf/pdf_objects.h"

namespace glyphyard::solid_color {

namespace {

using leafmill::pdf::Object;

// Follows references to the direct object; a missing object is null.
Object resolved(Object value, const object_access::Resolver& resolver) {
    // Up to 32 references are followed; a 33rd throws, which also ends a chain that loops back on
    // itself.
    for (int hops = 0; value.is_ref(); ++hops) {
        if (hops >= 32) throw leafmill::pdf::PdfNestingError("reference chain too long");
        value = resolver(value.as_ref()).value_or(Object());
    }
    return value;
}

// Reads big-endian, the byte order of ICC profiles: bytes 00 00 02 0C give 524. The cast to
// unsigned char keeps bytes above 127 from sign-extending into the higher bits.
std::uint32_t be32(const std::string& data, std::size_t at) {
    if (at + 4 > data.size()) throw std::out_of_range("binary read beyond the data");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
}

int device(const std::string& name) {
    if (name == "DeviceGray") return 1;
    if (name == "DeviceRGB") return 3;
    if (name == "DeviceCMYK") return 4;
    return 0;
}

int counted(const Object& raw, const object_access::Resolver& resolver, const std::function<void()>& check) {
    if (check) check();
    const Object value = resolved(raw, resolver);
    if (value.is_name()) return device(value.as_name().text);
    if (!value.is_array() || !value.as_array() || value.as_array()->size() != 2 ||
        !(*value.as_array())[0].is_name("ICCBased"))
        return 0;
    const Object profile = resolved((*value.as_array())[1], resolver);
    if (!profile.is_stream() || !profile.as_stream()) return 0;
    auto& stream = *profile.as_stream();
    const Object n_value = resolved(stream.get("N"), resolver);
    if (!n_value.is_int()) return 0;
    const std::int64_t n = n_value.as_int();
    if (n != 1 && n != 3 && n != 4) return 0;
    const auto& attrs = *stream.attrs;
    if (attrs.count("Range")) {
        const Object range = resolved(attrs.at("Range"), resolver);
        if (!range.is_array() || !range.as_array() || range.as_array()->size() != static_cast<std::size_t>(2 * n))
            return 0;
        // Only the default range is accepted, a 0 and a 1 for each component: with N = 3 that is 0
        // 1 0 1 0 1.
        for (std::size_t i = 0; i < range.as_array()->size(); ++i) {
            const Object& e = (*range.as_array())[i];
            if (!e.is_number() || e.as_number() != static_cast<double>(i % 2)) return 0;
        }
    }
    const std::string& data = stream.get_data();
    if (check) check();
    // The lower bound makes the fixed header offsets below and the tag count at 128 readable.
    if (data.size() < MIN_PROFILE_BYTES || data.size() > MAX_PROFILE_BYTES) return 0;
    const std::uint32_t size = be32(data, 0);
    if (size != data.size()) return 0;
    if (data.compare(36, 4, "acsp") != 0) return 0;
    const char* signature = n == 1 ? "GRAY" : n == 3 ? "RGB " : "CMYK";
    if (data.compare(16, 4, signature) != 0) return 0;
    const std::uint32_t count = be32(data, 128);
    if (count > MAX_PROFILE_TAGS) return 0;
    // Each tag entry takes 12 bytes after the 132 bytes of header and count, so 9 tags end at 240.
    const std::uint64_t table_end = 132 + 12ull * count;
    if (table_end > size) return 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (check) check();
        const std::size_t at = 132 + 12 * static_cast<std::size_t>(i);
        // Held in 64 bits so that offset + length cannot wrap around and slip under size. Tag data
        // must start after the table and end within the profile.
        const std::uint64_t offset = be32(data, at + 4), length = be32(data, at + 8);
        if (offset < table_end || offset + length > size) return 0;
    }
    return static_cast<int>(n);
}

}  // namespace

int components(const Object& raw, const object_access::Resolver& resolver, const std::function<void()>& check) {
    try {
        return counted(raw, resolver, check);
    } catch (const std::out_of_range&) {
        return 0;  // a binary read beyond the data, or a missing key
    } catch (...) {
        // Asked while the exception is still being handled; whatever does not count as a malformed
        // read is rethrown unchanged.
        if (object_access::malformed_read()) return 0;
        throw;
    }
}

}  // namespace glyphyard::solid_color
