/*
 * Object bodies are kept in memory in the order they are added, and an object's number is its
 * position plus one. Callers wire objects together through the numbers that adding returns, or
 * fill in a body later when it depends on objects that come after it. Either build method then
 * writes the bodies out, noting each byte offset just before the object it belongs to, and puts
 * the cross-reference data last because it needs those offsets. Building leaves the stored bodies
 * untouched, so one builder can be built more than once.
 */
#pragma once
// Builds small PDF files for the parser tests: numbered objects, streams,
// and a cross-reference table or stream with the right offsets, optionally
// with the plain objects packed into one object stream.
#include <zlib.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace leafmill::testing {

inline std::string deflate_bytes(const std::string& data, int level = 9) {
    // compressBound gives the worst-case size, so compress2 has room for data that does not
    // shrink; the call then overwrites size with the bytes really written.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress failed");
    // Without this trim the unused zero bytes would be counted in the stream's /Length.
    out.resize(size);
    return out;
}

class PdfBuilder {
public:
    // Adds an object with that body ("<< /Type /Catalog ... >>"); returns its number.
    int add(std::string body) {
        // The size after the push is the new number, so the first object is 1; number 0 stays free
        // for the head of the free list.
        _objects.push_back({std::move(body), false});
        return static_cast<int>(_objects.size());
    }
    // Adds a stream; `entries` are the dictionary entries besides /Length.
    int add_stream(const std::string& entries, const std::string& data) {
        // /Length covers the data alone, not the newline before endstream: "q Q" gives 3.
        return add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                   "\nendstream");
    }
    // The number must already have been handed out; at() throws for 0 or anything past the last
    // object.
    void set(int number, std::string body) { _objects.at(static_cast<std::size_t>(number - 1)).body = std::move(body); }
    int next_number() const { return static_cast<int>(_objects.size()) + 1; }

    // A classic file with one cross-reference table.
    std::string build(int root, const std::string& extra_trailer = "") const {
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < _objects.size(); ++i) {
            // Taken before the object's own header is written, so the offset points at the first
            // digit of its number.
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + _objects[i].body + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        // The count includes entry 0, so four objects give "0 5". Each row is exactly 20 bytes,
        // which is why a space stands before the newline.
        out += "xref\n0 " + std::to_string(_objects.size() + 1) + "\n0000000000 65535 f \n";
        for (auto o : offsets) out += pad10(o) + " 00000 n \n";
        out += "trailer\n<< /Size " + std::to_string(_objects.size() + 1) + " /Root " + std::to_string(root) +
               " 0 R " + extra_trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

    // A file whose cross-reference data is a (Flate-compressed) stream;
    // with `object_stream`, every object that is no stream lives in one
    // object stream. `xref_data_override` replaces the stream's data.
    std::string build_with_xref_stream(int root, bool object_stream, const std::string* xref_data_override = nullptr,
                                       const std::string* objstm_data_override = nullptr) const {
        std::string out = "%PDF-1.7\n";
        const int n = static_cast<int>(_objects.size());
        // Both numbers follow the added objects. This one stays reserved even when no object
        // stream is written.
        const int objstm = n + 1;
        const int xref_num = n + 2;
        std::map<int, std::pair<int, std::int64_t>> entries;  // number -> (type, field2), field3 below
        std::map<int, int> index_in_stream;
        std::string header, body;
        int packed = 0;
        for (int i = 0; i < n; ++i) {
            // A stream may not live inside an object stream, so bodies are told apart by this
            // text, which add_stream puts into its bodies.
            const bool is_stream = _objects[static_cast<std::size_t>(i)].body.find("stream\n") != std::string::npos;
            if (object_stream && !is_stream) {
                // Offsets count from the first body, where /First points. Bodies of 10 and 20
                // bytes give "1 0 2 11 ", the newline after the first adding one, and /First is
                // then 9.
                header += std::to_string(i + 1) + " " + std::to_string(body.size()) + " ";
                body += _objects[static_cast<std::size_t>(i)].body + "\n";
                index_in_stream[i + 1] = packed++;
                entries[i + 1] = {2, objstm};
            } else {
                entries[i + 1] = {1, static_cast<std::int64_t>(out.size())};
                out += std::to_string(i + 1) + " 0 obj\n" + _objects[static_cast<std::size_t>(i)].body + "\nendobj\n";
            }
        }
        if (object_stream) {
            entries[objstm] = {1, static_cast<std::int64_t>(out.size())};
            std::string data = deflate_bytes(header + body);
            // /N and /First still describe the packed objects after an override; only /Length
            // follows the replacement.
            if (objstm_data_override) data = *objstm_data_override;
            out += std::to_string(objstm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed) + " /First " +
                   std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                   " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        const std::size_t xref_offset = out.size();
        // The cross-reference stream lists itself, so its entry has to exist before the rows are
        // made.
        entries[xref_num] = {1, static_cast<std::int64_t>(xref_offset)};
        std::string rows;
        // The explicit length keeps the zero bytes, at which a plain literal would end.
        rows += std::string("\x00\x00\x00\x00\xFF", 5);
        for (int i = 1; i <= xref_num; ++i) {
            auto it = entries.find(i);
            if (it == entries.end()) {
                // An all-zero row is type 0, a free entry; this happens for the reserved object
                // stream number when nothing is packed.
                rows += std::string(5, '\0');
                continue;
            }
            rows += static_cast<char>(it->second.first);
            const std::int64_t f2 = it->second.second;
            // Three bytes, highest first, to match /W [1 3 1]: offset 300 becomes 00 01 2C. For a
            // packed object the field holds the object stream's number instead.
            rows += static_cast<char>((f2 >> 16) & 0xFF);
            rows += static_cast<char>((f2 >> 8) & 0xFF);
            rows += static_cast<char>(f2 & 0xFF);
            rows += static_cast<char>(it->second.first == 2 ? index_in_stream[i] : 0);
        }
        std::string data = deflate_bytes(rows);
        if (xref_data_override) data = *xref_data_override;
        out += std::to_string(xref_num) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref_num + 1) +
               " /W [1 3 1] /Root " + std::to_string(root) + " 0 R /Filter /FlateDecode /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
               std::to_string(xref_offset) + "\n%%EOF\n";
        return out;
    }

    // Takes values of at most ten digits, since the padding length is an unsigned difference; 17
    // becomes 0000000017.
    static std::string pad10(std::size_t v) {
        std::string s = std::to_string(v);
        return std::string(10 - s.size(), '0') + s;
    }

private:
    struct Entry {
        std::string body;
        bool unused;
    };
    std::vector<Entry> _objects;
};

// A document of `pages` pages, each with one content stream holding
// `content` (Flate-compressed when `compress`), and an optional extra
// resource dictionary text for every page.
inline std::string simple_pdf(int pages, const std::string& content = "BT /F1 12 Tf (Hi) Tj ET", bool compress = false,
                              const std::string& resources = "<< >>") {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("");  // the page tree, set below
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // Content and page alternate from number 3 on, so two pages are objects 4 and 6.
        // Compression comes before add_stream, which makes /Length the compressed size.
        const int c = compress ? b.add_stream("/Filter /FlateDecode", deflate_bytes(content)) : b.add_stream("", content);
        const int p = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                            " /Contents " + std::to_string(c) + " 0 R >>");
        kids += std::to_string(p) + " 0 R ";
    }
    b.set(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    return b.build(catalog);
}

}  // namespace leafmill::testing
