// The validation walk of ScriptSchemaRuntime: one pass that checks a value,
// rebuilds objects in schema order with defaults filled in, and tracks the
// unknown members of closed objects.
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <mutex>
#include <vector>
#include <unordered_map>

#include "app/data/script_schema_runtime.h"
#include "app/models/script_contract.h"

namespace tarvo::data {

namespace {

// Checks a JSON value against the schema document and returns a rebuilt value with defaults filled
// in and properties in schema order. The entry points at the end each create one Walk, which
// resolves references and caches the keywords and property lists of the nodes it meets. Its
// central step, checked(), deals with anyOf, absent values and the type, enum and const keywords,
// then hands over by value kind to object(), array(), string() or number(); the first two call
// back into it for their members. Failures leave as exceptions carrying the JSON path. A null
// `unknown` list makes an unknown member of a closed object an error, otherwise its path is
// collected.
constexpr int MAX_REFERENCE_DEPTH = 64;

// Gives null both for a missing key and for a node that is not an object, so callers need no kind
// check first. A member whose value is JSON null still yields a non-null pointer.
const Json* member(const Json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    const auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

[[noreturn]] void fail(const std::string& path, const std::string& fragment) {
    throw SchemaValidationError(path + fragment);
}

// `quote_text` affects only a string at the top; strings nested in arrays and objects, and object
// keys, are shown quoted either way.
std::string display_form(const Json& value, bool quote_text) {
    switch (value.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return models::canonical_float_text(value.get<double>());
        case Json::value_t::string: {
            const std::string& text = value.get_ref<const std::string&>();
            return quote_text ? utils::to_utf8(models::quote_value(QString::fromUtf8(text))) : text;
        }
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ", ";
                first = false;
                out += display_form(item, true);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += display_form(Json(it.key()), true) + ": " + display_form(*it, true);
            }
            return out + "}";
        }
        // Only binary and discarded values get here; neither has a display form of its own.
        default: return value.dump();
    }
}

// Widens any number kind to one type so that integers and floats compare with each other. Unsigned
// is tested first because is_number_integer() is also true for unsigned values, and reading 2^63
// or more as int64 would not keep its value.
long double numeric(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    throw SchemaValidationError("schema bound is not a number: " + value.dump());
}

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (const char ch : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each
        // character counts. "é" is C3 A9: C3 adds one, A9 adds nothing, and the length is 1 rather
        // than 2.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Compiled patterns, shared by every runtime and thread.
bool pattern_found(const std::string& pattern, const std::string& text) {
    // The cache outlives the single walk, so the mutex must cover both the lookup and the
    // insertion.
    static std::mutex lock;
    static std::unordered_map<std::string, QRegularExpression> compiled;
    QRegularExpression expression;
    {
        const std::lock_guard<std::mutex> guard(lock);
        auto it = compiled.find(pattern);
        if (it == compiled.end()) {
            it = compiled
                     .emplace(pattern, QRegularExpression(QString::fromUtf8(pattern),
                                                          QRegularExpression::UseUnicodePropertiesOption))
                     .first;
        }
        // Copying the expression out is cheap because Qt shares its data. The match can then run
        // after the lock is released, so threads do not wait for each other's matching.
        expression = it->second;
    }
    // match() searches anywhere in the text; a pattern covers the whole string only if it carries
    // its own anchors.
    return expression.match(QString::fromUtf8(text)).hasMatch();
}

// A missing or non-array list counts as empty, so a schema without "required" requires nothing.
bool contains_name(const Json* names, const std::string& name) {
    if (names == nullptr || !names->is_array()) return false;
    for (const Json& item : *names) {
        if (item.is_string() && item.get_ref<const std::string&>() == name) return true;
    }
    return false;
}

}  // namespace

std::string schema_plain_form(const Json& value) { return display_form(value, false); }
std::string schema_quoted_form(const Json& value) { return display_form(value, true); }

// Follows a chain of references to the first node without one. The target replaces the referring
// node entirely, so keywords written beside "$ref" have no effect. The result points into the
// schema document and lives as long as that does.
const Json& ScriptSchemaRuntime::_resolve_schema(const Json& schema) const {
    const Json* node = &schema;
    for (int depth = 0;; ++depth) {
        const Json* ref = member(*node, "$ref");
        if (ref == nullptr || !ref->is_string() || ref->get_ref<const std::string&>().empty()) return *node;
        const std::string& text = ref->get_ref<const std::string&>();
        if (text.rfind("#/", 0) != 0) throw SchemaValidationError("不支持的 schema 引用: " + text);
        // Stops reference cycles: with a pointing to b and b to a, the loop would otherwise never
        // end. Up to 64 references are followed and the 65th throws.
        if (depth >= MAX_REFERENCE_DEPTH) throw SchemaValidationError("schema 引用层级过深: " + text);
        const Json* target = _schema.get();
        // Skips the leading "#/". For "#/$defs/cue" the loop first steps into "$defs" and then
        // into "cue", where no further slash ends it.
        std::size_t start = 2;
        while (true) {
            const std::size_t slash = text.find('/', start);
            const std::string segment = text.substr(start, slash == std::string::npos ? slash : slash - start);
            // The JSON library's own exception comes out of at(), not a SchemaValidationError, so
            // the anyOf handling does not mistake it for a failed alternative.
            target = &target->at(segment);  // a dangling reference is a schema defect
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        node = target;
    }
}

// An expected type that is not a string, or a name not listed here, accepts every value.
// type_mask_of() encodes the same rules as bits, so a change in one must be made in the other.
bool ScriptSchemaRuntime::_matches_type(const Json& value, const Json& expected_type) {
    if (!expected_type.is_string()) return true;
    const std::string& name = expected_type.get_ref<const std::string&>();
    if (name == "null") return value.is_null();
    if (name == "object") return value.is_object();
    if (name == "array") return value.is_array();
    if (name == "string") return value.is_string();
    if (name == "integer") return value.is_number_integer();
    if (name == "number") return value.is_number();
    if (name == "boolean") return value.is_boolean();
    return true;
}

namespace {

// A JSON path ("$.cues[3].x") spelled out only when a message or an unknown
// member needs it: most values pass, and building every member's path was
// a large part of the walk.
struct Path {
    // Each recursion level keeps one node on its stack, linked to its caller's node. Nodes only
    // borrow the parent and the key text, so a path that must outlast the call has to be turned
    // into a string first.
    enum Kind { ROOT, MEMBER, ITEM, KEYS };
    Kind kind = ROOT;
    const Path* parent = nullptr;
    const std::string* text = nullptr;  // the root's text, or a member's key
    std::size_t index = 0;

    std::string str() const {
        switch (kind) {
            case ROOT: return *text;
            case MEMBER: return parent->str() + "." + *text;
            case ITEM: return parent->str() + "[" + std::to_string(index) + "]";
            // Stands for a member's name as opposed to its value; all names of one object share
            // this path.
            case KEYS: return parent->str() + ".<key>";
        }
        return std::string();
    }
};

// The value kinds a "type" keyword admits, one bit per nlohmann value_t.
using TypeMask = unsigned;
// With every bit set, a node without a usable "type" admits all kinds.
constexpr TypeMask ANY_TYPE = ~0u;

constexpr TypeMask type_bit(Json::value_t t) { return 1u << static_cast<unsigned>(t); }

// The kinds `_matches_type` accepts for one entry of "type".
TypeMask type_mask_of(const Json& expected_type) {
    using V = Json::value_t;
    if (!expected_type.is_string()) return ANY_TYPE;
    const std::string& name = expected_type.get_ref<const std::string&>();
    if (name == "null") return type_bit(V::null);
    if (name == "object") return type_bit(V::object);
    if (name == "array") return type_bit(V::array);
    if (name == "string") return type_bit(V::string);
    // The JSON library stores a parsed non-negative integer as unsigned and a negative one as
    // signed. With just the signed bit, a plain 5 in a script would fail "integer". A float such
    // as 1.0 is not admitted.
    if (name == "integer") return type_bit(V::number_integer) | type_bit(V::number_unsigned);
    if (name == "number") return type_bit(V::number_integer) | type_bit(V::number_unsigned) | type_bit(V::number_float);
    if (name == "boolean") return type_bit(V::boolean);
    return ANY_TYPE;
}

// The keywords of one schema node, looked up once per node and walk: a
// member lookup in a schema object compares names one by one, and the
// walk visits every value of a script.
struct Keywords {
    const Json* any_of = nullptr;
    // Kept even when its value is JSON null: "default": null fills in a null, whereas a null
    // pointer means there is no default.
    const Json* fallback = nullptr;
    const Json* type = nullptr;          // present and not null
    TypeMask type_mask = ANY_TYPE;       // what `type` admits
    const Json* enumeration = nullptr;   // present and not null
    // Kept even when null, since "const": null is a real constraint.
    const Json* constant = nullptr;
    const Json* properties = nullptr;    // an object
    const Json* required = nullptr;
    const Json* additional = nullptr;
    const Json* property_names = nullptr;  // present and not null
    const Json* min_items = nullptr;       // present and not null
    const Json* items = nullptr;           // present and not null
    const Json* min_length = nullptr;      // present and not null
    const Json* pattern = nullptr;         // present and not null
    const Json* format = nullptr;
    const Json* minimum = nullptr;            // present and not null
    const Json* maximum = nullptr;            // present and not null
    const Json* exclusive_minimum = nullptr;  // present and not null

    // Reads the node exactly as given and does not follow "$ref", so callers resolve it first. The
    // pointers borrow from the schema document.
    static Keywords of(const Json& node) {
        Keywords k;
        // A schema that is not an object sets no constraint, so any present value passes it.
        if (!node.is_object()) return k;
        for (auto it = node.begin(); it != node.end(); ++it) {
            const std::string& name = it.key();
            const Json* value = &*it;
            const Json* non_null = value->is_null() ? nullptr : value;
            if (name == "anyOf") k.any_of = value;
            else if (name == "default") k.fallback = value;
            else if (name == "type") k.type = non_null;
            else if (name == "enum") k.enumeration = non_null;
            else if (name == "const") k.constant = value;
            else if (name == "properties") k.properties = value->is_object() ? value : nullptr;
            else if (name == "required") k.required = value;
            else if (name == "additionalProperties") k.additional = value;
            else if (name == "propertyNames") k.property_names = non_null;
            else if (name == "minItems") k.min_items = non_null;
            else if (name == "items") k.items = non_null;
            else if (name == "minLength") k.min_length = non_null;
            else if (name == "pattern") k.pattern = non_null;
            else if (name == "format") k.format = value;
            else if (name == "minimum") k.minimum = non_null;
            else if (name == "maximum") k.maximum = non_null;
            else if (name == "exclusiveMinimum") k.exclusive_minimum = non_null;
        }
        if (k.type != nullptr) {
            if (k.type->is_array()) {
                // Starts from no bits and adds one set per listed name: ["string", "null"] gives 8
                // | 1 = 9. An empty list leaves 0, which no value satisfies.
                k.type_mask = 0;
                for (const Json& name : *k.type) k.type_mask |= type_mask_of(name);
            } else {
                k.type_mask = type_mask_of(*k.type);
            }
        }
        return k;
    }
};

// One entry of a schema's "properties", with what the walk asks of it.
struct Property {
    // Key and schema point into the schema document, and the keywords into the walk's cache, so an
    // entry is valid only during that walk.
    const std::string* key;
    const Json* schema;
    const Keywords* keywords;  // null when its references do not resolve
    bool required;
    bool filled_when_absent;  // required, or with a default
};

// Room for the usual handful of entries without a heap allocation.
template <typename T, std::size_t N>
class Scratch {
public:
    Scratch(std::size_t count, T fill) {
        // The limit is inclusive: with N = 32, 32 entries use the local array and 33 go to the
        // heap.
        if (count > N) {
            _heap.assign(count, fill);
            _data = _heap.data();
        } else {
            std::fill_n(_local.begin(), count, fill);
            _data = _local.data();
        }
    }
    // `_data` may point into this very object, so a copied pointer would still refer to the
    // source's storage.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T& operator[](std::size_t i) { return _data[i]; }

private:
    std::array<T, N> _local;
    std::vector<T> _heap;
    T* _data;
};

// An object's members as the vector they are stored in, to index them.
using Members = utils::JsonMembers;

// One walk of a value under a schema node. `owned`, when given, is the
// value itself and may be taken apart: its members are moved into the
// result instead of copied, and a value whose members already stand in
// the result's order is checked and kept in place.
class Walk {
public:
    // A walk serves one top-level call. Its caches have no lock, and keeping them here rather than
    // in the runtime is what lets threads share a runtime without sharing them.
    explicit Walk(const ScriptSchemaRuntime& runtime) : _runtime(runtime) {}

    // The keywords of `schema` after its references are followed.
    const Keywords& keywords(const Json& schema) const {
        // The key is the address of the node before resolution, so later visits skip the reference
        // chain too. References handed out stay valid while deeper levels insert more, because
        // unordered_map does not move its elements when it grows.
        const auto found = _keywords.find(&schema);
        if (found != _keywords.end()) return found->second;
        return _keywords.emplace(&schema, Keywords::of(_runtime._resolve_schema(schema))).first->second;
    }

    Json value(const Json* value, Json* owned, const Json& schema, const Path& path, UnknownPaths* unknown) const {
        return checked(value, owned, keywords(schema), path, unknown);
    }

    // Checks one value, or an absent one when `value` is null. `owned` is either null or the same
    // object as `value`; when set, the result may be moved out of it, and the caller must not rely
    // on its contents after an exception.
    Json checked(const Json* value, Json* owned, const Keywords& k, const Path& path, UnknownPaths* unknown) const {
        if (k.any_of != nullptr) {
            std::string messages;
            for (const Json& alternative : *k.any_of) {
                // Collected separately for each alternative, so paths noted by one that later
                // fails do not reach the caller's list.
                UnknownPaths local;
                // The first alternative that passes wins, so their order matters. In strict mode
                // an unknown member also lands in this catch, because UnknownFieldError is a
                // SchemaValidationError, and the next alternative gets its turn.
                try {
                    // A failed alternative must leave the value whole for the next.
                    Json result = this->value(value, nullptr, alternative, path, unknown ? &local : nullptr);
                    if (unknown) unknown->insert(unknown->end(), local.begin(), local.end());
                    return result;
                } catch (const SchemaValidationError& e) {
                    if (!messages.empty()) messages += "; ";
                    messages += e.what();
                }
            }
            fail(path.str(), " 不符合 anyOf: " + messages);
        }

        Json filled;
        if (value == nullptr) {
            if (k.fallback == nullptr) fail(path.str(), " 缺少必需字段");
            // The default is copied because the schema is shared and read-only; the copy can then
            // be taken apart as an owned value. It goes through the same checks as a loaded value,
            // so a default of {} gets its own members' defaults filled in as well.
            filled = *k.fallback;
            value = &filled;
            owned = &filled;
        }

        if (const Json* type = k.type) {
            if ((k.type_mask & type_bit(value->type())) == 0) {
                fail(path.str(), " 类型错误，期望 " + schema_plain_form(*type));
            }
        }
        if (const Json* allowed = k.enumeration) {
            bool ok = false;
            if (allowed->is_array()) {
                for (const Json& option : *allowed) ok = ok || utils::json_equal(*value, option);
            }
            if (!ok) fail(path.str(), " 不在允许的枚举值中: " + schema_plain_form(*allowed));
        }
        if (const Json* constant = k.constant) {
            if (!utils::json_equal(*value, *constant)) fail(path.str(), " 必须等于 " + schema_quoted_form(*constant));
        }

        // Further keywords apply by the value's actual kind, not by the declared type: a minLength
        // beside a number is simply not looked at.
        switch (value->type()) {
            case Json::value_t::null: return nullptr;
            case Json::value_t::object: return object(*value, owned, k, path, unknown);
            case Json::value_t::array: return array(*value, owned, k, path, unknown);
            case Json::value_t::string: string(*value, k, path); break;
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float: number(*value, k, path); break;
            default: break;
        }
        // Scalars, which nothing has altered, are handed on here. For a filled-in default `owned`
        // is the local copy, moved out before it goes away.
        return owned ? std::move(*owned) : *value;
    }

    // The entries of a "properties" object in schema order, made once per walk.
    const std::vector<Property>& properties_of(const Keywords& k) const {
        // Cached by the address of the keywords, which stays fixed for the walk. Only the direct
        // properties are resolved here, so a definition that refers to itself does not recurse.
        const auto found = _properties.find(&k);
        if (found != _properties.end()) return found->second;
        std::vector<Property> list;
        list.reserve(k.properties->size());
        for (auto prop = k.properties->begin(); prop != k.properties->end(); ++prop) {
            const bool required = contains_name(k.required, prop.key());
            const Keywords* sub = nullptr;
            try {
                sub = &keywords(*prop);
            } catch (...) {
                // A schema defect: it is reported when the walk reaches this member.
            }
            list.push_back({&prop.key(), &*prop, sub, required, required || (sub != nullptr && sub->fallback != nullptr)});
        }
        return _properties.emplace(&k, std::move(list)).first->second;
    }

    Json object(const Json& value, Json* owned, const Keywords& k, const Path& path, UnknownPaths* unknown) const {
        const Json* additional = k.additional;
        // Only a literal false closes the object. An object schema is applied to each extra
        // member; with true or no keyword at all, extras pass unchecked.
        const bool closed = additional != nullptr && additional->is_boolean() && !additional->get<bool>();
        const bool additional_schema = additional != nullptr && additional->is_object();

        // Every name is checked, including those listed under "properties". The walk's result is
        // dropped, since only a failure matters here.
        if (const Json* names = k.property_names) {
            const Path keys{Path::KEYS, &path};
            for (auto it = value.begin(); it != value.end(); ++it) {
                const Json key(it.key());
                this->value(&key, nullptr, *names, keys, nullptr);
            }
        }

        const Members& members = value.get_ref<const Json::object_t&>();
        const std::size_t count = members.size();
        static const std::vector<Property> no_properties;
        const std::vector<Property>& properties = k.properties != nullptr ? properties_of(k) : no_properties;

        // Where each property stands among the members, and which members
        // are properties. The result holds the properties in schema order,
        // then the other members in their order: when the properties found
        // are the leading members in that order and none is to be filled
        // in, the result has the value's own order.
        Scratch<std::size_t, 32> position(properties.size(), utils::NO_MEMBER);
        // Bytes rather than bool, because std::vector<bool> has no array of elements that Scratch
        // could point to.
        Scratch<unsigned char, 64> is_property(count, 0);
        bool same_order = true;
        std::size_t found = 0;
        std::size_t filled = 0;
        std::size_t next = 0;
        for (std::size_t p = 0; p < properties.size(); ++p) {
            const std::size_t at = utils::member_position(members, *properties[p].key, next);
            if (at != utils::NO_MEMBER) {
                position[p] = at;
                is_property[at] = 1;
                // `found` is the next free slot in the result. With properties a, b, c and members
                // a, c, x, a sits at 0 and c at 1, so the order holds if b is optional without a
                // default. With members c, a, property a sits at 1 instead of 0 and the object is
                // rebuilt.
                if (at != found) same_order = false;
                ++found;
            } else if (properties[p].filled_when_absent || properties[p].keywords == nullptr) {
                // A member that must be inserted, or a schema defect that must be reported, rules
                // out the in-place branch.
                same_order = false;
                ++filled;
            }
        }

        // Nothing is inserted or removed in this branch, so positions and key pointers into `own`
        // stay valid throughout.
        if (owned != nullptr && same_order) {
            Members& own = owned->get_ref<Json::object_t&>();
            for (std::size_t p = 0; p < properties.size(); ++p) {
                if (position[p] == utils::NO_MEMBER) continue;
                const Path member_path{Path::MEMBER, &path, properties[p].key};
                Json& item = own[position[p]].second;
                item = properties[p].keywords != nullptr
                           ? checked(&item, &item, *properties[p].keywords, member_path, unknown)
                           : this->value(&item, &item, *properties[p].schema, member_path, unknown);
            }
            for (std::size_t i = 0; i < count; ++i) {
                if (is_property[i]) continue;
                const Path member_path{Path::MEMBER, &path, &own[i].first};
                Json& item = own[i].second;
                if (closed) {
                    if (unknown == nullptr) throw UnknownFieldError(member_path.str());
                    // Only the top of an unknown subtree is listed; its contents are kept without
                    // being walked.
                    unknown->push_back(member_path.str());
                } else if (additional_schema) {
                    item = this->value(&item, &item, *additional, member_path, unknown);
                }
            }
            return std::move(*owned);
        }

        Json result = Json::object();
        Json::object_t& out = result.get_ref<Json::object_t&>();
        // Enough room for the whole result. With properties a, b and c, where only c has a
        // default, and members b and x: one found, one filled, one extra gives 3 slots, and the
        // result is b, c, x.
        out.reserve(found + filled + (count - found));
        // `members` and `own` then view the same object. Values are moved out of it but keys are
        // copied, so the names read further down remain intact.
        Members* own = owned ? &owned->get_ref<Json::object_t&>() : nullptr;
        for (std::size_t p = 0; p < properties.size(); ++p) {
            const Property& prop = properties[p];
            const Path member_path{Path::MEMBER, &path, prop.key};
            // Without resolved keywords, `keywords` reports the schema defect here.
            const Keywords* sub = prop.keywords;
            if (position[p] != utils::NO_MEMBER) {
                const std::size_t at = position[p];
                Json* member_owned = own ? &(*own)[at].second : nullptr;
                if (sub == nullptr) sub = &keywords(*prop.schema);
                out.emplace_back(*prop.key, checked(&members[at].second, member_owned, *sub, member_path, unknown));
            } else if (prop.required || (sub == nullptr ? keywords(*prop.schema) : *sub).fallback != nullptr) {
                // An absent member either takes its default or, if required without one, fails in
                // checked(). An optional property without a default never gets here and stays out
                // of the result.
                out.emplace_back(*prop.key, checked(nullptr, nullptr, sub ? *sub : keywords(*prop.schema), member_path, unknown));
            }
        }
        // Members outside "properties" follow in their original order, after all schema
        // properties.
        for (std::size_t i = 0; i < count; ++i) {
            if (is_property[i]) continue;
            const std::string& key = members[i].first;
            const Json& item = members[i].second;
            const Path member_path{Path::MEMBER, &path, &key};
            Json* member_owned = own ? &(*own)[i].second : nullptr;
            if (closed) {
                if (unknown == nullptr) throw UnknownFieldError(member_path.str());
                unknown->push_back(member_path.str());
                out.emplace_back(key, member_owned ? std::move(*member_owned) : item);
            } else if (additional_schema) {
                out.emplace_back(key, this->value(&item, member_owned, *additional, member_path, unknown));
            } else {
                out.emplace_back(key, member_owned ? std::move(*member_owned) : item);
            }
        }
        return result;
    }

    Json array(const Json& value, Json* owned, const Keywords& k, const Path& path, UnknownPaths* unknown) const {
        if (const Json* min_items = k.min_items) {
            if (static_cast<long double>(value.size()) < numeric(*min_items)) {
                fail(path.str(), " 至少需要 " + schema_plain_form(*min_items) + " 个元素");
            }
        }
        const Json* items = k.items;
        // Without an "items" schema the elements are passed on unchecked.
        if (items == nullptr) return owned ? std::move(*owned) : value;
        // Looked up once for all elements, and before the loop, so an unresolvable reference is
        // reported even for an empty array.
        const Keywords& item_keywords = keywords(*items);
        const std::size_t size = value.size();
        if (owned != nullptr) {
            // Each item is replaced by its checked form where it stands.
            Json::array_t& own = owned->get_ref<Json::array_t&>();
            for (std::size_t i = 0; i < size; ++i) {
                const Path item_path{Path::ITEM, &path, nullptr, i};
                // The element is moved out, checked and assigned back to the same slot. The array
                // never changes size, so the pointers passed down hold.
                own[i] = checked(&own[i], &own[i], item_keywords, item_path, unknown);
            }
            return std::move(*owned);
        }
        Json result = Json::array();
        Json::array_t& out = result.get_ref<Json::array_t&>();
        out.reserve(size);
        const Json::array_t& source = value.get_ref<const Json::array_t&>();
        for (std::size_t i = 0; i < size; ++i) {
            const Path item_path{Path::ITEM, &path, nullptr, i};
            out.push_back(checked(&source[i], nullptr, item_keywords, item_path, unknown));
        }
        return result;
    }

    static void string(const Json& value, const Keywords& k, const Path& path) {
        const std::string& text = value.get_ref<const std::string&>();
        if (const Json* min_length = k.min_length) {
            if (static_cast<long double>(code_points(text)) < numeric(*min_length)) {
                fail(path.str(), " 长度不能小于 " + schema_plain_form(*min_length));
            }
        }
        if (const Json* pattern = k.pattern) {
            if (pattern->is_string() && !pattern_found(pattern->get_ref<const std::string&>(), text)) {
                fail(path.str(), " 不符合要求的格式");
            }
        }
        if (const Json* format = k.format) {
            // An empty string passes as a date-time, so an unset timestamp is accepted unless
            // minLength or a pattern forbids it. Other format names are ignored.
            if (format->is_string() && format->get_ref<const std::string&>() == "date-time" && !text.empty() &&
                !models::is_iso_datetime(QString::fromUtf8(text))) {
                fail(path.str(), " 不是合法的 date-time: " + text);
            }
        }
    }

    static void number(const Json& value, const Keywords& k, const Path& path) {
        // Both sides are compared as long double, so an integer value can be held against a
        // fractional bound.
        const long double number = numeric(value);
        if (const Json* bound = k.minimum) {
            if (number < numeric(*bound)) fail(path.str(), " 不能小于 " + schema_plain_form(*bound));
        }
        if (const Json* bound = k.maximum) {
            if (number > numeric(*bound)) fail(path.str(), " 不能大于 " + schema_plain_form(*bound));
        }
        // Unlike the two bounds above, equality fails here: with a bound of 0, the value 0 is
        // refused and 0.5 passes.
        if (const Json* bound = k.exclusive_minimum) {
            if (number <= numeric(*bound)) fail(path.str(), " 必须大于 " + schema_plain_form(*bound));
        }
    }

private:
    const ScriptSchemaRuntime& _runtime;
    // Mutable because the const walk methods fill the caches as they go.
    mutable std::unordered_map<const Json*, Keywords> _keywords;
    mutable std::unordered_map<const Keywords*, std::vector<Property>> _properties;
};

}  // namespace

// Leaves the input untouched and returns a new value. With a null `value` the result is the
// schema's default, or an error if it has none.
Json ScriptSchemaRuntime::_validate_schema(const Json* value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    return Walk(*this).value(value, nullptr, schema, Path{Path::ROOT, nullptr, &path}, unknown);
}

// Passes the value as both source and owned, which allows moving. Afterwards, and also after an
// exception, `value` may be emptied in part, so only the returned result is to be used.
Json ScriptSchemaRuntime::_validate_owned(Json& value, const Json& schema, const std::string& path,
                                          UnknownPaths* unknown) const {
    return Walk(*this).value(&value, &value, schema, Path{Path::ROOT, nullptr, &path}, unknown);
}

// Enters below checked(): "$ref", anyOf, type, enum and const of this node are not considered, so
// `schema` must already be resolved and `value` must be an object. Members still get the full
// walk. The temporary keywords live until the call ends, which the property cache depends on.
Json ScriptSchemaRuntime::_validate_object(const Json& value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    return Walk(*this).object(value, nullptr, Keywords::of(schema), Path{Path::ROOT, nullptr, &path}, unknown);
}

// Same entry level as _validate_object: a resolved schema and an array value are expected, and
// only minItems and items of this node apply.
Json ScriptSchemaRuntime::_validate_array(const Json& value, const Json& schema, const std::string& path,
                                          UnknownPaths* unknown) const {
    return Walk(*this).array(value, nullptr, Keywords::of(schema), Path{Path::ROOT, nullptr, &path}, unknown);
}

// Needs no runtime, as string keywords involve no references. The value comes back as an unchanged
// copy once the checks pass.
Json ScriptSchemaRuntime::_validate_string(const Json& value, const Json& schema, const std::string& path) {
    Walk::string(value, Keywords::of(schema), Path{Path::ROOT, nullptr, &path});
    return value;
}

Json ScriptSchemaRuntime::_validate_number(const Json& value, const Json& schema, const std::string& path) {
    Walk::number(value, Keywords::of(schema), Path{Path::ROOT, nullptr, &path});
    return value;
}

}  // namespace tarvo::data
