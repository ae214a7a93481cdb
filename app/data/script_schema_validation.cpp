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

const Json* present_non_null(const Json& node, const char* key) {
    const Json* found = member(node, key);
    return found != nullptr && !found->is_null() ? found : nullptr;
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

Json ScriptSchemaRuntime::_validate_schema(const Json* value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    const Json& node = _resolve_schema(schema);

    if (const Json* alternatives = member(node, "anyOf")) {
        std::string messages;
        for (const Json& alternative : *alternatives) {
            UnknownPaths local;
            try {
                Json result = _validate_schema(value, alternative, path, unknown ? &local : nullptr);
                if (unknown) unknown->insert(unknown->end(), local.begin(), local.end());
                return result;
            } catch (const SchemaValidationError& e) {
                if (!messages.empty()) messages += "; ";
                messages += e.what();
            }
        }
        fail(path, " 不符合 anyOf: " + messages);
    }

    Json filled;
    if (value == nullptr) {
        const Json* fallback = member(node, "default");
        if (fallback == nullptr) fail(path, " 缺少必需字段");
        filled = *fallback;
        value = &filled;
    }

    if (const Json* type = present_non_null(node, "type")) {
        bool ok = false;
        if (type->is_array()) {
            for (const Json& name : *type) ok = ok || _matches_type(*value, name);
        } else {
            ok = _matches_type(*value, *type);
        }
        if (!ok) fail(path, " 类型错误，期望 " + schema_plain_form(*type));
    }
    if (const Json* allowed = present_non_null(node, "enum")) {
        bool ok = false;
        if (allowed->is_array()) {
            for (const Json& option : *allowed) ok = ok || utils::json_equal(*value, option);
        }
        if (!ok) fail(path, " 不在允许的枚举值中: " + schema_plain_form(*allowed));
    }
    if (const Json* constant = member(node, "const")) {
        if (!utils::json_equal(*value, *constant)) fail(path, " 必须等于 " + schema_quoted_form(*constant));
    }

    switch (value->type()) {
        case Json::value_t::null: return nullptr;
        case Json::value_t::object: return _validate_object(*value, node, path, unknown);
        case Json::value_t::array: return _validate_array(*value, node, path, unknown);
        case Json::value_t::string: return _validate_string(*value, node, path);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return _validate_number(*value, node, path);
        default: return *value;
    }
}

Json ScriptSchemaRuntime::_validate_object(const Json& value, const Json& schema, const std::string& path,
                                           UnknownPaths* unknown) const {
    const Json* properties = member(schema, "properties");
    if (properties != nullptr && !properties->is_object()) properties = nullptr;
    const Json* required = member(schema, "required");
    const Json* additional = member(schema, "additionalProperties");
    const bool closed = additional != nullptr && additional->is_boolean() && !additional->get<bool>();
    const bool additional_schema = additional != nullptr && additional->is_object();

    if (const Json* names = present_non_null(schema, "propertyNames")) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Json key(it.key());
            _validate_schema(&key, *names, path + ".<key>", nullptr);
        }
    }

    Json result = Json::object();
    if (properties != nullptr) {
        for (auto prop = properties->begin(); prop != properties->end(); ++prop) {
            const std::string member_path = path + "." + prop.key();
            const auto found = value.find(prop.key());
            if (found != value.end()) {
                result[prop.key()] = _validate_schema(&*found, *prop, member_path, unknown);
            } else if (contains_name(required, prop.key()) ||
                       member(_resolve_schema(*prop), "default") != nullptr) {
                result[prop.key()] = _validate_schema(nullptr, *prop, member_path, unknown);
            }
        }
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (properties != nullptr && properties->contains(it.key())) continue;
        const std::string member_path = path + "." + it.key();
        if (closed) {
            if (unknown == nullptr) throw UnknownFieldError(member_path);
            unknown->push_back(member_path);
            result[it.key()] = *it;
        } else if (additional_schema) {
            result[it.key()] = _validate_schema(&*it, *additional, member_path, unknown);
        } else {
            result[it.key()] = *it;
        }
    }
    return result;
}

Json ScriptSchemaRuntime::_validate_array(const Json& value, const Json& schema, const std::string& path,
                                          UnknownPaths* unknown) const {
    if (const Json* min_items = present_non_null(schema, "minItems")) {
        if (static_cast<long double>(value.size()) < numeric(*min_items)) {
            fail(path, " 至少需要 " + schema_plain_form(*min_items) + " 个元素");
        }
    }
    const Json* items = present_non_null(schema, "items");
    if (items == nullptr) return value;
    Json result = Json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
        result.push_back(_validate_schema(&value[i], *items, path + "[" + std::to_string(i) + "]", unknown));
    }
    return result;
}

Json ScriptSchemaRuntime::_validate_string(const Json& value, const Json& schema, const std::string& path) {
    const std::string& text = value.get_ref<const std::string&>();
    if (const Json* min_length = present_non_null(schema, "minLength")) {
        if (static_cast<long double>(code_points(text)) < numeric(*min_length)) {
            fail(path, " 长度不能小于 " + schema_plain_form(*min_length));
        }
    }
    if (const Json* pattern = present_non_null(schema, "pattern")) {
        if (pattern->is_string() && !pattern_found(pattern->get_ref<const std::string&>(), text)) {
            fail(path, " 不符合要求的格式");
        }
    }
    if (const Json* format = member(schema, "format")) {
        if (format->is_string() && format->get_ref<const std::string&>() == "date-time" && !text.empty() &&
            !models::is_iso_datetime(QString::fromUtf8(text))) {
            fail(path, " 不是合法的 date-time: " + text);
        }
    }
    return value;
}

Json ScriptSchemaRuntime::_validate_number(const Json& value, const Json& schema, const std::string& path) {
    const long double number = numeric(value);
    if (const Json* bound = present_non_null(schema, "minimum")) {
        if (number < numeric(*bound)) fail(path, " 不能小于 " + schema_plain_form(*bound));
    }
    if (const Json* bound = present_non_null(schema, "maximum")) {
        if (number > numeric(*bound)) fail(path, " 不能大于 " + schema_plain_form(*bound));
    }
    if (const Json* bound = present_non_null(schema, "exclusiveMinimum")) {
        if (number <= numeric(*bound)) fail(path, " 必须大于 " + schema_plain_form(*bound));
    }
    return value;
}

}  // namespace tarvo::data
