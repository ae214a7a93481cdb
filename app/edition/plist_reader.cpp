/*
 * Reads property lists held in memory, in binary form when they start with "bplist00" and as XML
 * otherwise. read_plist_key looks up one key of the top dictionary, while read_plist_dict builds
 * the whole tree. Both binary paths begin at the trailer, use the offset table to find an object
 * and decode it from its marker byte. Failures travel inward as an `ok` flag or an Invalid
 * exception and reach the caller as an empty optional. Nothing is kept between calls.
 */
#include "app/edition/plist_reader.h"

#include <QXmlStreamReader>
#include <set>

namespace tarvo::edition {
namespace {

// Most significant byte first: 01 2C gives 1 * 256 + 44 = 300. `ok` is only lowered, not raised,
// so one flag can cover several reads and be tested once.
quint64 read_be(const QByteArray& data, qsizetype at, int size, bool* ok) {
    if (size < 1 || size > 8 || at < 0 || at + size > data.size()) {
        *ok = false;
        return 0;
    }
    quint64 v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | static_cast<quint8>(data[at + i]);
    }
    return v;
}

// Holds a reference, so the QByteArray must outlive it. read_trailer fills the fields and checks
// that the offset table fits before the trailer.
struct Binary {
    const QByteArray& data;
    int offset_size = 0;
    int ref_size = 0;
    quint64 count = 0;
    quint64 table = 0;

    // Turns an object number into a byte position: with `table` 200 and `offset_size` 2, ref 3 is
    // looked up in bytes 206 and 207.
    qsizetype object_offset(quint64 ref, bool* ok) const {
        if (ref >= count) {
            *ok = false;
            return 0;
        }
        const quint64 off = read_be(data, static_cast<qsizetype>(table + ref * offset_size), offset_size, ok);
        if (off >= static_cast<quint64>(data.size())) {
            *ok = false;
        }
        return static_cast<qsizetype>(off);
    }

    // Length of a container or string: low nibble, or an int object after it.
    quint64 length(qsizetype at, qsizetype* body, bool* ok) const {
        // A low nibble of 0 to 14 is the length itself, so D3 is a dictionary of 3 entries. 15
        // means that an int object follows: 5F 10 20 is a string of 32 characters whose body
        // starts at `at` + 3.
        const quint8 marker = static_cast<quint8>(data[at]);
        quint64 n = marker & 0x0F;
        *body = at + 1;
        if (n == 0x0F) {
            if (at + 1 >= data.size()) {
                *ok = false;
                return 0;
            }
            const quint8 int_marker = static_cast<quint8>(data[at + 1]);
            if ((int_marker & 0xF0) != 0x10) {
                *ok = false;
                return 0;
            }
            // The nibble is a power of two. Sizes above 8 bytes are turned down by read_be, which
            // lowers `ok`.
            const int size = 1 << (int_marker & 0x0F);
            n = read_be(data, at + 2, size, ok);
            *body = at + 2 + size;
        }
        return n;
    }

    // The object as text when it is a string; `is_string` false otherwise.
    QString string_at(qsizetype at, bool* is_string, bool* ok) const {
        const quint8 kind = static_cast<quint8>(data[at]) & 0xF0;
        *is_string = false;
        // Marker 5x holds one byte per character, 6x two bytes in big-endian order. Another kind
        // is not an error, so `ok` is left alone.
        if (kind != 0x50 && kind != 0x60) {
            return {};
        }
        qsizetype body = 0;
        const quint64 n = length(at, &body, ok);
        if (!*ok) {
            return {};
        }
        if (kind == 0x50) {
            if (body + static_cast<qsizetype>(n) > data.size()) {
                *ok = false;
                return {};
            }
            *is_string = true;
            return QString::fromLatin1(data.constData() + body, static_cast<qsizetype>(n));
        }
        if (body + static_cast<qsizetype>(2 * n) > data.size()) {
            *ok = false;
            return {};
        }
        QString out;
        out.reserve(static_cast<qsizetype>(n));
        for (quint64 i = 0; i < n; ++i) {
            out.append(QChar(static_cast<char16_t>(read_be(data, body + 2 * i, 2, ok))));
        }
        *is_string = true;
        return out;
    }
};

// The 32-byte trailer of a binary plist: sizes, object count, top object and
// offset table; none when it cannot describe a table inside the data.
std::optional<Binary> read_trailer(const QByteArray& data, quint64* top) {
    if (data.size() < 8 + 32) return std::nullopt;
    bool ok = true;
    const qsizetype trailer = data.size() - 32;
    Binary b{data};
    b.offset_size = static_cast<quint8>(data[trailer + 6]);
    b.ref_size = static_cast<quint8>(data[trailer + 7]);
    b.count = read_be(data, trailer + 8, 8, &ok);
    *top = read_be(data, trailer + 16, 8, &ok);
    // With the table at 50 and the trailer at 68, two-byte offsets leave room for (68 - 50) / 2 =
    // 9 objects.
    b.table = read_be(data, trailer + 24, 8, &ok);
    // Divided, not multiplied: a huge count must not wrap past the check.
    if (!ok || b.offset_size < 1 || b.offset_size > 8 || b.ref_size < 1 || b.ref_size > 8 ||
        b.table > static_cast<quint64>(trailer) || b.count > (static_cast<quint64>(trailer) - b.table) / b.offset_size)
        return std::nullopt;
    return b;
}

// Searches the top dictionary only. An empty optional means the data could not be read; `found`
// false means it was read and the key was not there.
std::optional<PlistValue> read_binary(const QByteArray& data, const QString& key) {
    quint64 top = 0;
    const std::optional<Binary> trailer = read_trailer(data, &top);
    if (!trailer) return std::nullopt;
    const Binary& b = *trailer;
    bool ok = true;
    const qsizetype at = b.object_offset(top, &ok);
    if (!ok || (static_cast<quint8>(data[at]) & 0xF0) != 0xD0) {
        return std::nullopt;
    }
    qsizetype body = 0;
    const quint64 n = b.length(at, &body, &ok);
    if (!ok) {
        return std::nullopt;
    }
    PlistValue result;
    for (quint64 i = 0; i < n; ++i) {
        // The key refs come first, then the value refs. With n = 3 and one-byte refs, key 1 is at
        // body + 1 and its value at body + 4.
        const quint64 key_ref = read_be(data, body + static_cast<qsizetype>(i * b.ref_size), b.ref_size, &ok);
        const quint64 val_ref =
            read_be(data, body + static_cast<qsizetype>((n + i) * b.ref_size), b.ref_size, &ok);
        if (!ok) {
            return std::nullopt;
        }
        bool is_string = false;
        const QString k = b.string_at(b.object_offset(key_ref, &ok), &is_string, &ok);
        if (!ok) {
            return std::nullopt;
        }
        if (is_string && k == key) {
            const qsizetype value_at = b.object_offset(val_ref, &ok);
            if (!ok) {
                return std::nullopt;
            }
            // The loop runs on, so a later duplicate of the key replaces this value.
            result.found = true;
            result.text = b.string_at(value_at, &result.is_string, &ok);
            if (!ok) {
                return std::nullopt;
            }
        }
    }
    return result;
}

// `depth` is 1 at the top dictionary and 2 at its keys and values. Deeper elements are only
// counted, so a key of the same name in a nested dictionary does not match.
std::optional<PlistValue> read_xml(const QByteArray& data, const QString& key) {
    QXmlStreamReader xml(data);
    int depth = 0;  // depth of elements below <plist>
    bool in_plist = false;
    bool top_dict = false;
    bool take_next = false;
    PlistValue result;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (!in_plist) {
                if (name != QLatin1String("plist")) {
                    return std::nullopt;
                }
                in_plist = true;
                continue;
            }
            ++depth;
            if (depth == 1) {
                if (name != QLatin1String("dict")) {
                    return std::nullopt;
                }
                top_dict = true;
                continue;
            }
            if (depth == 2) {
                if (name == QLatin1String("key")) {
                    const QString k = xml.readElementText();
                    // readElementText has consumed the end tag, so the end-element branch will not
                    // see it and the count must be lowered here.
                    --depth;
                    if (xml.hasError()) {
                        return std::nullopt;
                    }
                    // Set again at each key of the top dictionary, so a wanted key without a value
                    // does not claim the value of the next key.
                    take_next = k == key;
                    continue;
                }
                if (take_next) {
                    result.found = true;
                    result.is_string = name == QLatin1String("string");
                    take_next = false;
                    if (result.is_string) {
                        result.text = xml.readElementText();
                        --depth;
                    }
                    continue;
                }
            }
        } else if (xml.isEndElement()) {
            if (depth > 0) {
                --depth;
            }
        }
    }
    // The document is read to its end, so damage after the match still fails the whole lookup.
    if (xml.hasError() || !top_dict) {
        return std::nullopt;
    }
    return result;
}

// ---- whole dictionaries ----

struct Invalid {};

// Objects may be shared: a chain of arrays that each name the next twice
// doubles the walk at every level, so the visits are budgeted too.
constexpr int MAX_PLIST_VISITS = 65536;

// `path` holds the refs open between the root and this object, so meeting one again means a cycle.
// It is erased on return because siblings may share an object. `depth` bounds the recursion and
// `visits` the total work: in a doubling chain the first 16 levels take 65535 visits, and the next
// goes over the budget.
PlistNode binary_node(const Binary& b, quint64 ref, int depth, std::set<quint64>& path, int& visits) {
    bool ok = true;
    if (depth > MAX_PLIST_DEPTH || ++visits > MAX_PLIST_VISITS || !path.insert(ref).second) throw Invalid{};
    const qsizetype at = b.object_offset(ref, &ok);
    if (!ok) throw Invalid{};
    const quint8 kind = static_cast<quint8>(b.data[at]) & 0xF0;
    PlistNode node;
    if (kind == 0x50 || kind == 0x60) {
        bool is_string = false;
        node.value = b.string_at(at, &is_string, &ok);
    } else if (kind == 0xA0 || kind == 0xD0) {
        qsizetype body = 0;
        const quint64 n = b.length(at, &body, &ok);
        // Checked before the loops, so a false length cannot drive them.
        if (!ok || n > b.count) throw Invalid{};
        const auto ref_at = [&](quint64 i) {
            const quint64 r = read_be(b.data, body + static_cast<qsizetype>(i * b.ref_size), b.ref_size, &ok);
            if (!ok) throw Invalid{};
            return r;
        };
        if (kind == 0xA0) {
            QStringList texts;
            // Only an array made wholly of strings keeps its texts. Other elements are still
            // walked, so damage inside them is found, but the node then keeps its default value.
            bool all_text = true;
            for (quint64 i = 0; i < n; ++i) {
                const PlistNode e = binary_node(b, ref_at(i), depth + 1, path, visits);
                if (const auto* t = std::get_if<QString>(&e.value)) texts << *t;
                else all_text = false;
            }
            if (all_text) node.value = texts;
        } else {
            auto dict = std::make_shared<PlistDict>();
            for (quint64 i = 0; i < n; ++i) {
                const PlistNode k = binary_node(b, ref_at(i), depth + 1, path, visits);
                const auto* key = std::get_if<QString>(&k.value);
                if (!key) throw Invalid{};
                (*dict)[*key] = binary_node(b, ref_at(n + i), depth + 1, path, visits);
            }
            node.value = dict;
        }
    }
    // Only a failed string_at arrives here with `ok` false. Kinds not handled above, such as
    // numbers, pass with the default value.
    if (!ok) throw Invalid{};
    path.erase(ref);
    return node;
}

std::optional<PlistDict> dict_binary(const QByteArray& data) {
    quint64 top = 0;
    const std::optional<Binary> trailer = read_trailer(data, &top);
    if (!trailer) return std::nullopt;
    const Binary& b = *trailer;
    std::set<quint64> path;
    int visits = 0;
    const PlistNode root = binary_node(b, top, 0, path, visits);
    const auto* dict = std::get_if<std::shared_ptr<PlistDict>>(&root.value);
    if (!dict || !*dict) return std::nullopt;
    return **dict;
}

PlistNode xml_node(QXmlStreamReader& xml, int depth);

// Expects the reader on the start tag of the dictionary and leaves it on the end tag.
// readNextStartElement returns false there and on an error alike, hence the check after the loop.
std::shared_ptr<PlistDict> xml_dict(QXmlStreamReader& xml, int depth) {
    if (depth > MAX_PLIST_DEPTH) throw Invalid{};
    auto dict = std::make_shared<PlistDict>();
    std::optional<QString> key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            continue;
        }
        // A value must follow a key. Of two keys in a row the later one counts, and a last key
        // without a value is dropped.
        if (!key) throw Invalid{};
        (*dict)[*key] = xml_node(xml, depth + 1);
        key.reset();
    }
    if (xml.hasError()) throw Invalid{};
    return dict;
}

// Each branch must consume its element through the end tag, or the caller's loop would take a
// child for a sibling.
PlistNode xml_node(QXmlStreamReader& xml, int depth) {
    if (depth > MAX_PLIST_DEPTH) throw Invalid{};
    PlistNode node;
    const auto name = xml.name();
    if (name == QLatin1String("string")) {
        node.value = xml.readElementText();
    } else if (name == QLatin1String("dict")) {
        node.value = xml_dict(xml, depth);
    } else if (name == QLatin1String("array")) {
        QStringList texts;
        bool all_text = true;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("string")) {
                texts << xml.readElementText();
            } else {
                all_text = false;
                // The result is dropped; the call is needed to move the reader past the element
                // and to check its contents.
                xml_node(xml, depth + 1);
            }
        }
        if (all_text) node.value = texts;
    } else {
        xml.skipCurrentElement();
    }
    if (xml.hasError()) throw Invalid{};
    return node;
}

std::optional<PlistDict> dict_xml(const QByteArray& data) {
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) return std::nullopt;
    // xml_dict either returns a dictionary or throws, so the pointer can be dereferenced directly.
    // What follows the dictionary's end tag is not read.
    return *xml_dict(xml, 1);
}

}  // namespace

// The size limit comes before any parsing. Invalid thrown at any depth of either walk ends here as
// an empty optional.
std::optional<PlistDict> read_plist_dict(const QByteArray& data) {
    if (data.size() > MAX_PLIST_BYTES) return std::nullopt;
    try {
        return data.startsWith("bplist00") ? dict_binary(data) : dict_xml(data);
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

std::optional<PlistValue> read_plist_key(const QByteArray& data, const QString& key) {
    if (data.startsWith("bplist00")) {
        return read_binary(data, key);
    }
    return read_xml(data, key);
}

}  // namespace tarvo::edition
