/*
 * Dictionary access and stream decoding here meet in `get_data`, which calls the virtual `decode`
 * on first use and then serves the stored result. The base `decode` merely hands over the raw
 * bytes, and `get_filters` tells it whether that is enough. The two predictors are separate
 * functions that undo row differencing on bytes already decompressed.
 */
#include "app/leafmill/pdf/pdf_objects.h"

namespace leafmill::pdf {

const Object& dict_get(const Dict& dict, const std::string& key) {
    // One shared null lets a missing key return a reference too. A reference to a found entry
    // lasts only as long as that entry stays in the dictionary.
    static const Object NONE;
    auto it = dict.find(key);
    return it == dict.end() ? NONE : it->second;
}

std::string name_text(const Object& token) {
    if (token.is_name()) return token.as_name().text;
    if (token.is_keyword()) return token.as_keyword().text;
    return {};
}

std::vector<FilterStage> Stream::get_filters() const {
    Object filters = get("Filter");
    // The short keys, as inline images use them, count only when the full key is absent or null.
    if (filters.is_null()) filters = get("F");
    Object params = get("DecodeParms");
    if (params.is_null()) params = get("DP");
    std::vector<FilterStage> out;
    if (filters.is_null()) return out;
    if (filters.is_array()) {
        const Array& names = *filters.as_array();
        for (std::size_t i = 0; i < names.size(); ++i) {
            Object p;
            // Parameters are paired with filters by position, and a filter beyond the end of the
            // list gets null. A single dictionary given for several filters goes to the first one.
            if (params.is_array()) {
                if (i < params.as_array()->size()) p = (*params.as_array())[i];
            } else if (i == 0) {
                p = params;
            }
            out.push_back({names[i], p});
        }
        return out;
    }
    out.push_back({filters, params.is_array() ? (params.as_array()->empty() ? Object() : params.as_array()->front())
                                              : params});
    return out;
}

const std::string& Stream::get_data() {
    if (!data) decode();
    // An override of `decode` may return without setting the data, so this is checked again.
    if (!data) throw PdfParserError("stream data could not be decoded");
    return *data;
}

void Stream::decode() {
    if (!rawdata) throw PdfParserError("stream has no raw data");
    if (decipher) throw PdfNotImplementedError("encrypted stream");
    // The checks come before any change, so a stream that is refused stays raw and a later call
    // fails the same way.
    if (!get_filters().empty()) throw PdfNotImplementedError("stream filters need the bounded decoder");
    data = std::move(rawdata);
    // Moving out of an optional leaves it engaged with a moved-from string; the reset is what
    // marks the raw data as absent.
    rawdata.reset();
}

std::string apply_tiff_predictor(std::int64_t colors, std::int64_t columns, std::int64_t bits_per_component,
                                 std::string_view data) {
    if (bits_per_component != 8 || colors <= 0 || columns <= 0)
        throw std::invalid_argument("unsupported TIFF predictor parameters");
    const std::size_t bpp = static_cast<std::size_t>(colors);
    const std::size_t row = bpp * static_cast<std::size_t>(columns);
    std::string out(data);
    for (std::size_t start = 0; start < out.size(); start += row) {
        const std::size_t end = std::min(out.size(), start + row);
        // The first pixel of a row is stored as is. The rest are summed from left to right in
        // place, so the left neighbour is already restored: with one colour, 10 5 5 becomes 10 15
        // 20. Sums wrap at 256.
        for (std::size_t i = start + bpp; i < end; ++i)
            out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) + static_cast<unsigned char>(out[i - bpp]));
    }
    return out;
}

std::string apply_png_predictor(std::int64_t predictor, std::int64_t colors, std::int64_t columns,
                                std::int64_t bits_per_component, std::string_view data) {
    // The predictor number is only checked for its range. The type byte of each row decides which
    // filter is undone.
    if (predictor < 10 || predictor > 15 || (bits_per_component != 1 && bits_per_component != 8) || colors <= 0 ||
        columns <= 0)
        throw std::invalid_argument("unsupported PNG predictor parameters");
    const std::size_t bits_per_pixel = static_cast<std::size_t>(colors) * static_cast<std::size_t>(bits_per_component);
    // The left neighbour is at least one byte away, even when a pixel takes less than a byte.
    const std::size_t bpp = std::max<std::size_t>(1, bits_per_pixel / 8);
    // Rows are padded to whole bytes: 10 columns of one bit take (10 + 7) / 8 = 2 bytes.
    const std::size_t row = (bits_per_pixel * static_cast<std::size_t>(columns) + 7) / 8;
    std::string out;
    out.reserve(data.size() - data.size() / (row + 1));
    // The row above the first one counts as zeros.
    std::string prev(row, '\0');
    std::string cur(row, '\0');
    for (std::size_t pos = 0; pos < data.size(); pos += row + 1) {
        const unsigned type = static_cast<unsigned char>(data[pos]);
        // The last row may be cut short. Its missing bytes count as 0, and only the `n` bytes
        // present reach the output.
        const std::size_t n = std::min(row, data.size() - pos - 1);
        for (std::size_t i = 0; i < row; ++i) {
            const unsigned raw = i < n ? static_cast<unsigned char>(data[pos + 1 + i]) : 0u;
            const unsigned left = i >= bpp ? static_cast<unsigned char>(cur[i - bpp]) : 0u;
            const unsigned up = static_cast<unsigned char>(prev[i]);
            const unsigned upleft = i >= bpp ? static_cast<unsigned char>(prev[i - bpp]) : 0u;
            unsigned v = 0;
            switch (type) {
                case 0: v = raw; break;
                case 1: v = raw + left; break;
                case 2: v = raw + up; break;
                // The sum is taken in full width before halving: 200 and 100 give 150, where a
                // byte sum would have wrapped.
                case 3: v = raw + (left + up) / 2; break;
                case 4: {
                    // Signed, because the estimate can fall below zero. Left 10, up 20 and upper
                    // left 15 give p = 15 and distances 5, 5 and 0, so the upper left is added.
                    // Ties prefer left, then up.
                    const int p = static_cast<int>(left) + static_cast<int>(up) - static_cast<int>(upleft);
                    const int pa = std::abs(p - static_cast<int>(left));
                    const int pb = std::abs(p - static_cast<int>(up));
                    const int pc = std::abs(p - static_cast<int>(upleft));
                    v = raw + ((pa <= pb && pa <= pc) ? left : (pb <= pc ? up : upleft));
                    break;
                }
                default: throw std::invalid_argument("unknown PNG filter type");
            }
            cur[i] = static_cast<char>(v & 0xFF);
        }
        out.append(cur, 0, n);
        // The old row left in `cur` does no harm, since each byte is overwritten before it is read
        // as a left neighbour.
        std::swap(prev, cur);
    }
    return out;
}

}  // namespace leafmill::pdf
