// The validation walk of ScriptSchemaRuntime: one pass that checks a value,
// rebuilds objects in schema order with defaults filled in, and tracks the
// unknown members of closed objects.
#include <QRegularExpression>
#include <mutex>
#include <unordered_map>

#include "app/data/script_schema_runtime.h"
#include "app/models/script_contract.h"

namespace tarvo::data {

namespace {

constexpr int MAX_REFERENCE_DEPTH = 64;

const Json* member(const Json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    const auto it = node.find(key);
    return it == node.end() ? nullptr : &*it;
}

[[noreturn]] void fail(const std::string& path, const std::string& fragment) {
    throw SchemaValidationError(path + fragment);
}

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
        default: return value.dump();
    }
}

long double numeric(const Json& value) {
    if (value.is_number_unsigned()) return static_cast<long double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<long double>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<long double>(value.get<double>());
    throw SchemaValidationError("schema bound is not a number: " + value.dump());
}

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (const char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Compiled patterns, shared by every runtime and thread.
bool pattern_found(const std::string& pattern, const std::string& text) {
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
        expression = it->second;
    }
    return expression.match(QString::fromUtf8(text)).hasMatch();
}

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

const Json& ScriptSchemaRuntime::_resolve_schema(const Json& schema) const {
    const Json* node = &schema;
    for (int depth = 0;; ++depth) {
        const Json* ref = member(*node, "$ref");
        if (ref == nullptr || !ref->is_string() || ref->get_ref<const std::string&>().empty()) return *node;
        const std::string& text = ref->get_ref<const std::string&>();
        if (text.rfind("#/", 0) != 0) throw SchemaValidationError("不支持的 schema 引用: " + text);
        if (depth >= MAX_REFERENCE_DEPTH) throw SchemaValidationError("schema 引用层级过深: " + text);
        const Json* target = _schema.get();
        std::size_t start = 2;
        while (true) {
            const std::size_t slash = text.find('/', start);
            const std::string segment = text.substr(start, slash == std::string::npos ? slash : slash - start);
            target = &target->at(segment);  // a dangling reference is a schema defect
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        node = target;
    }
}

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
            case KEYS: return parent->str() + ".<key>";
        }
        return std::string();
    }
};

// The keywords of one schema node, looked up once per node and walk: a
// member lookup in a schema object compares names one by one, and the
// walk visits every value of a script.
struct Keywords {
    const Json* any_of = nullptr;
    const Json* fallback = nullptr;
    const Json* type = nullptr;          // present and not null
    const Json* enumeration = nullptr;   // present and not null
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

    static Keywords of(const Json& node) {
        Keywords k;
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
        return k;
    }
};

// One walk of a value under a schema node. `owned`, when given, is the
// value itself and may be taken apart: its members are moved into the
// result instead of copied.
class Walk {
public:
    explicit Walk(const ScriptSchemaRuntime& runtime) : _runtime(runtime) {}

    // The keywords of `schema` after its references are followed.
    const Keywords& keywords(const Json& schema) const {
        const auto found = _keywords.find(&schema);
        if (found != _keywords.end()) return found->second;
        return _keywords.emplace(&schema, Keywords::of(_runtime._resolve_schema(schema))).first->second;
    }

    Json value(const Json* value, Json* owned, const Json& schema, const Path& path, UnknownPaths* unknown) const {
        const Keywords& k = keywords(schema);

        if (k.any_of != nullptr) {
            std::string messages;
            for (const Json& alternative : *k.any_of) {
                UnknownPaths local;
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
            filled = *k.fallback;
            value = &filled;
            owned = &filled;
        }

        if (const Json* type = k.type) {
            bool ok = false;
            if (type->is_array()) {
                for (const Json& name : *type) ok = ok || ScriptSchemaRuntime::_matches_type(*value, name);
            } else {
                ok = ScriptSchemaRuntime::_matches_type(*value, *type);
            }
            if (!ok) fail(path.str(), " 类型错误，期望 " + schema_plain_form(*type));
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
        return owned ? std::move(*owned) : *value;
    }

    Json object(const Json& value, Json* owned, const Keywords& k, const Path& path, UnknownPaths* unknown) const {
        const Json* properties = k.properties;
        const Json* required = k.required;
        const Json* additional = k.additional;
        const bool closed = additional != nullptr && additional->is_boolean() && !additional->get<bool>();
        const bool additional_schema = additional != nullptr && additional->is_object();

        if (const Json* names = k.property_names) {
            const Path keys{Path::KEYS, &path};
            for (auto it = value.begin(); it != value.end(); ++it) {
                const Json key(it.key());
                this->value(&key, nullptr, *names, keys, nullptr);
            }
        }

        Json result = Json::object();
        if (properties != nullptr) {
            for (auto prop = properties->begin(); prop != properties->end(); ++prop) {
                const Path member_path{Path::MEMBER, &path, &prop.key()};
                const auto found = value.find(prop.key());
                if (found != value.end()) {
                    Json* member_owned = owned ? &*owned->find(prop.key()) : nullptr;
                    result[prop.key()] = this->value(&*found, member_owned, *prop, member_path, unknown);
                } else if (contains_name(required, prop.key()) || keywords(*prop).fallback != nullptr) {
                    result[prop.key()] = this->value(nullptr, nullptr, *prop, member_path, unknown);
                }
            }
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (properties != nullptr && properties->contains(it.key())) continue;
            const Path member_path{Path::MEMBER, &path, &it.key()};
            Json* member_owned = owned ? &*owned->find(it.key()) : nullptr;
            if (closed) {
                if (unknown == nullptr) throw UnknownFieldError(member_path.str());
                unknown->push_back(member_path.str());
                result[it.key()] = member_owned ? std::move(*member_owned) : *it;
            } else if (additional_schema) {
                result[it.key()] = this->value(&*it, member_owned, *additional, member_path, unknown);
            } else {
                result[it.key()] = member_owned ? std::move(*member_owned) : *it;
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
        if (items == nullptr) return owned ? std::move(*owned) : value;
        Json result = Json::array();
        result.get_ref<Json::array_t&>().reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Path item_path{Path::ITEM, &path, nullptr, i};
            result.push_back(this->value(&value[i], owned ? &(*owned)[i] : nullptr, *items, item_path, unknown));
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
            if (format->is_string() && format->get_ref<const std::string&>() == "date-time" && !text.empty() &&
                !models::is_iso_datetime(QString::fromUtf8(text))) {
                fail(path.str(), " 不是合法的 date-time: " + text);
            }
        }
    }

    static void number(const Json& value, const Keywords& k, const Path& path) {
        const long double number = numeric(value);
        if (const Json* bound = k.minimum) {
            if (number < numeric(*bound)) fail(path.str(), " 不能小于 " + schema_plain_form(*bound));
        }
        if (const Json* bound = k.maximum) {
            if (number > numeric(*bound)) fail(path.str(), " 不能大于 " + schema_plain_form(*bound));
        }
        if (const Json* bound = k.exclusive_minimum) {
            if (number <= numeric(*bound)) fail(path.str(), " 必须大于 " + schema_plain_form(*bound));
        }
    }

private:
    const ScriptSchemaRuntime& _runtime;
    mutable std::unordered_map<const Json*, Keywords> _keywords;
};

}  // namespace

Json ScriptSchemaRuntime::_validate_schema(const Json* value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    return Walk(*this).value(value, nullptr, schema, Path{Path::ROOT, nullptr, &path}, unknown);
}

Json ScriptSchemaRuntime::_validate_owned(Json& value, const Json& schema, const std::string& path,
                                          UnknownPaths* unknown) const {
    return Walk(*this).value(&value, &value, schema, Path{Path::ROOT, nullptr, &path}, unknown);
}

Json ScriptSchemaRuntime::_validate_object(const Json& value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    return Walk(*this).object(value, nullptr, Keywords::of(schema), Path{Path::ROOT, nullptr, &path}, unknown);
}

Json ScriptSchemaRuntime::_validate_array(const Json& value, const Json& schema, const std::string& path,
                                          UnknownPaths* unknown) const {
    return Walk(*this).array(value, nullptr, Keywords::of(schema), Path{Path::ROOT, nullptr, &path}, unknown);
}

Json ScriptSchemaRuntime::_validate_string(const Json& value, const Json& schema, const std::string& path) {
    Walk::string(value, Keywords::of(schema), Path{Path::ROOT, nullptr, &path});
    return value;
}

Json ScriptSchemaRuntime::_validate_number(const Json& value, const Json& schema, const std::string& path) {
    Walk::number(value, Keywords::of(schema), Path{Path::ROOT, nullptr, &path});
    return value;
}

}  // namespace tarvo::data
