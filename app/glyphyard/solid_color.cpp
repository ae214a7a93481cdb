#include "app/glyphyard/solid_color.h"

#include <stdexcept>
#include <string>
#include <variant>

#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/pdf_objects.h"

namespace glyphyard::solid_color {

using namespace leafmill::pdf;

namespace {

std::uint32_t be32(const std::string& d, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

std::int64_t read(Document& doc, const Object& raw, const std::function<void()>& check) {
    check();
    const Object value = doc.resolve(raw);
    if (value.is_name()) {
        const std::string& n = value.as_name().text;
        return n == "DeviceGray" ? 1 : n == "DeviceRGB" ? 3 : n == "DeviceCMYK" ? 4 : 0;
    }
    if (!value.is_array() || value.as_array()->size() != 2) return 0;
    if (!doc.resolve((*value.as_array())[0]).is_name("ICCBased")) return 0;
    const Object s = doc.resolve((*value.as_array())[1]);
    if (!s.is_stream()) return 0;
    const StreamPtr& stream = s.as_stream();
    const Object n_value = doc.resolve(stream->get("N"));
    if (!n_value.is_int()) return 0;
    const std::int64_t n = n_value.as_int();
    if (n != 1 && n != 3 && n != 4) return 0;
    const Object range = doc.resolve(stream->get("Range"));
    if (!range.is_null()) {
        if (!range.is_array() || range.as_array()->size() != static_cast<std::size_t>(2 * n)) return 0;
        for (std::size_t i = 0; i < range.as_array()->size(); ++i) {
            const Object v = doc.resolve((*range.as_array())[i]);
            if (!v.is_number() || v.as_number() != (i % 2 == 0 ? 0.0 : 1.0)) return 0;
        }
    }
    const std::string& data = stream->get_data();
    check();
    if (data.size() < 132 || data.size() > 4194304) return 0;
    if (be32(data, 0) != data.size()) return 0;
    if (data.compare(36, 4, "acsp") != 0) return 0;
    const char* space = n == 1 ? "GRAY" : n == 3 ? "RGB " : "CMYK";
    if (data.compare(16, 4, space) != 0) return 0;
    const std::uint64_t tags = be32(data, 128);
    if (tags > 128 || 132 + 12 * tags > data.size()) return 0;
    for (std::uint64_t i = 0; i < tags; ++i) {
        check();
        const std::size_t at = static_cast<std::size_t>(132 + 12 * i);
        const std::uint64_t offset = be32(data, at + 4), length = be32(data, at + 8);
        if (offset < 132 + 12 * tags || offset + length > data.size()) return 0;
    }
    return n;
}

}  // namespace

std::int64_t components(Document& doc, const Object& raw, const std::function<void()>& check) {
    try {
        return read(doc, raw, check);
    } catch (const PdfIngestionError& e) {
        if (e.code() == Code::MALFORMED_PDF || e.code() == Code::UNSUPPORTED_PDF) return 0;
        throw;
    } catch (const PdfParserError&) {
        return 0;
    } catch (const FlateError&) {
        return 0;
    } catch (const std::logic_error&) {  // a missing key, a wrong type or value
        return 0;
    } catch (const std::bad_variant_access&) {
        return 0;
    }
}

}  // namespace glyphyard::solid_color
