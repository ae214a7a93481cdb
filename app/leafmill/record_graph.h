#pragma once
// A run-time view of immutable record graphs. Checks that must know the
// exact kind of every value (immutability walks, exact representation
// comparisons) read records through this view instead of their C++ fields.
#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

namespace leafmill {

class Record;
struct GraphValue;

// The exact kind of a graph value. `tuple` is an immutable sequence; `list`,
// `set` and `bytes` stand for mutable or unordered containers that some
// callers put into graphs and that never count as frozen.
enum class ValueKind { null, boolean, integer, floating, text, code, tuple, list, set, bytes, record };

using GraphTuple = std::shared_ptr<const std::vector<GraphValue>>;
using GraphList = std::shared_ptr<std::vector<GraphValue>>;

// A value of a closed text enumeration (such as a diagnostic code): text-like,
// but a kind of its own.
struct CodeValue {
    std::string text;
    bool operator==(const CodeValue&) const = default;
};

struct BytesValue {
    std::string bytes;
    bool operator==(const BytesValue&) const = default;
};

struct SetValue {
    std::shared_ptr<const std::vector<GraphValue>> items;
};

struct GraphValue {
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, CodeValue, GraphTuple,
                                 GraphList, SetValue, BytesValue, std::shared_ptr<const Record>>;
    Storage value;

    GraphValue() = default;
    GraphValue(std::nullptr_t) {}
    GraphValue(bool b) : value(b) {}
    GraphValue(int i) : value(static_cast<std::int64_t>(i)) {}
    GraphValue(std::int64_t i) : value(i) {}
    GraphValue(double d) : value(d) {}
    GraphValue(const char* s) : value(std::string(s)) {}
    GraphValue(std::string s) : value(std::move(s)) {}
    GraphValue(CodeValue c) : value(std::move(c)) {}
    GraphValue(GraphTuple t) : value(std::move(t)) {}
    GraphValue(GraphList l) : value(std::move(l)) {}
    GraphValue(SetValue s) : value(std::move(s)) {}
    GraphValue(BytesValue b) : value(std::move(b)) {}
    GraphValue(std::shared_ptr<const Record> r) : value(std::move(r)) {}
    template <class R, class = std::enable_if_t<std::is_base_of_v<Record, R>>>
    GraphValue(std::shared_ptr<const R> r) : value(std::shared_ptr<const Record>(std::move(r))) {}
    template <class R, class = std::enable_if_t<std::is_base_of_v<Record, R>>>
    GraphValue(std::shared_ptr<R> r) : value(std::shared_ptr<const Record>(std::move(r))) {}

    ValueKind kind() const { return static_cast<ValueKind>(value.index()); }
    // Identity of a node (its address); null for scalars.
    const void* identity() const;
    const Record* record() const;
    const std::vector<GraphValue>* items() const;  // tuple items, else null
};

GraphTuple make_tuple(std::vector<GraphValue> items);

// What a record type declares: its name, whether it is immutable, and its
// field names in declaration order.
struct RecordType {
    std::string name;
    bool immutable = true;
    std::vector<std::string> fields;
};

// A record exposes its declared type and its field values in declaration
// order. The concrete C++ type (typeid) is what identifies it in a shapes
// table, so a derived type is never taken for its base.
class Record {
public:
    virtual ~Record() = default;
    virtual const RecordType& record_type() const = 0;
    virtual std::vector<GraphValue> fields() const = 0;
    // The field values, when the record holds them as they are, so that a
    // writer can read them without the copy `fields()` makes; else null.
    virtual const std::vector<GraphValue>* stored_fields() const { return nullptr; }

    // The base holds nothing, so record types can default their own
    // field-wise equality; compare records through their own types.
    bool operator==(const Record&) const = default;
};

// A bit set of value kinds.
class KindSet {
public:
    constexpr KindSet() = default;
    constexpr KindSet(std::initializer_list<ValueKind> kinds) {
        for (auto k : kinds) _bits |= 1u << static_cast<unsigned>(k);
    }
    constexpr bool contains(ValueKind k) const { return (_bits >> static_cast<unsigned>(k)) & 1u; }
    constexpr KindSet with(ValueKind k) const {
        KindSet s = *this;
        s._bits |= 1u << static_cast<unsigned>(k);
        return s;
    }

private:
    unsigned _bits = 0;
};

// Writes a value so that its exact kind shows, floats in their shortest
// round-trip form, records with their field names.
std::string dump_graph_value(const GraphValue& value);

// Shortest decimal form that reads back to the same double: positional for
// decimal exponents -4 to 15 with at least one fractional digit ("1.0",
// "0.0001", "-0.0"), otherwise one digit, the fraction and a signed exponent
// of at least two digits ("1e-05", "1.5e+16"); "nan", "inf", "-inf".
std::string shortest_float(double d);
// The same text, appended to `out`.
void append_shortest_float(double d, std::string& out);

}  // namespace leafmill
