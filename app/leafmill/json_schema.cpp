/*
 * Validates a JSON instance by walking it together with a schema, and compares JSON values for
 * const, enum and uniqueItems. Both validating methods of SchemaValidator go through guarded,
 * which derives a step budget from the instance size and turns library exceptions into
 * SchemaError, and then start a Run at the instance root. Run::check recurses into subschemas and
 * child values, and tries alternatives in a separate Run whose issues are dropped. The Runs of one
 * validation share the reference root, the budget and the pattern cache; the cache outlives the
 * validation and also serves derived validators.
 */
#include "app/leafmill/json_schema.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "app/leafmill/regex.h"
#include "app/leafmill/text.h"

namespace leafmill {

namespace {

bool is_number(const Json& v) { return v.is_number(); }

double as_double(const Json& v) { return v.get<double>(); }

// The JSON library stores a number as signed, unsigned or floating, and the same value may arrive
// in different forms: 5 parsed from text is unsigned, 5 built from a C++ int is signed. Each
// pairing therefore gets its own comparison, and one floating side is enough to compare both as
// doubles.
bool numbers_equal(const Json& a, const Json& b) {
    if (a.is_number_float() || b.is_number_float()) return as_double(a) == as_double(b);
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
        const Json& u = a.is_number_unsigned() ? a : b;
        const Json& s = a.is_number_unsigned() ? b : a;
        // The sign test has to come first: cast to unsigned, -1 would become 18446744073709551615
        // and equal that large number.
        return s.get<std::int64_t>() >= 0 &&
               static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
}

// The value of a count keyword (minLength, maxItems, ...): a non-negative
// integer, also when written with a zero fraction.
std::size_t count_keyword(const Json& v, const char* keyword) {
    if (v.is_number_unsigned()) return v.get<std::size_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::size_t>(v.get<std::int64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The upper bound lies just below 2^64 (about 1.845e19), so the cast cannot overflow a
        // 64-bit size_t. 3.0 gives 3, while 2.5 fails the floor test and reaches the throw.
        if (d >= 0 && d < 1.8e19 && std::floor(d) == d) return static_cast<std::size_t>(d);
    }
    throw SchemaError(std::string(keyword) + " must be a non-negative integer");
}

bool is_integer_value(const Json& v) {
    if (v.is_number_integer()) return true;
    if (v.is_number_float()) {
        double d = v.get<double>();
        // Infinity equals its own floor, so without the finite test it would count as an integer.
        // 3.0 passes and 3.5 does not.
        return std::isfinite(d) && std::floor(d) == d;
    }
    return false;
}

// ECMA \s and \S as the engine's whitespace set.
const char32_t* WS_CLASS =
    U"\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

// Rewrites the whitespace escapes and copies the rest. It tracks whether the position is inside a
// bracketed class, because WS_CLASS holds bare ranges: outside a class they need their own
// brackets, inside one they are spliced into the open class. In `\s[\s,]` the first escape becomes
// a class of its own and the second just adds its ranges beside the comma.
std::u32string translate_pattern(const std::u32string& p) {
    std::u32string out;
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char32_t c = p[i];
        if (c == U'\\' && i + 1 < p.size()) {
            char32_t n = p[i + 1];
            if (n == U's') {
                out += in_class ? std::u32string(WS_CLASS) : U"[" + std::u32string(WS_CLASS) + U"]";
                ++i;
                continue;
            }
            if (n == U'S' && !in_class) {
                out += U"[^" + std::u32string(WS_CLASS) + U"]";
                ++i;
                continue;
            }
            // Other escapes are copied as a pair, so an escaped bracket does not toggle in_class,
            // and in `\\s` the second backslash is consumed here instead of starting a whitespace
            // escape with the s.
            out += c;
            out += n;
            ++i;
            continue;
        }
        if (c == U'[' && !in_class) in_class = true;
        else if (c == U']' && in_class) in_class = false;
        out += c;
    }
    return out;
}

// Compiled patterns keyed by the schema's own spelling, before translation. Entries are not
// evicted, so the map grows with the number of distinct patterns its validators meet.
struct PatternCache {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Regex>> patterns;

    std::shared_ptr<const Regex> get(const std::string& pattern) {
        // The lock is held through compilation, so two threads asking for the same new pattern
        // compile it once. If compilation throws, nothing has been stored and the next request
        // tries again. The returned shared pointer is used after the lock is released.
        std::lock_guard lock(mutex);
        auto it = patterns.find(pattern);
        if (it != patterns.end()) return it->second;
        Regex::Options opts;
        opts.ucp = true;
        auto re = std::make_shared<const Regex>(translate_pattern(text::to_u32(pattern)), opts);
        patterns.emplace(pattern, re);
        return re;
    }
};

// Checks the layout alone: 36 characters, hyphens at offsets 8, 13, 18 and 23, and hex digits of
// either case elsewhere. Version and variant digits are not examined.
bool uuid_format(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Escapes a member name for use in an issue path, so that a slash in the name is not read as a
// separator: `a/b` becomes `a~1b` and `m~n` becomes `m~0n`.
std::string pointer_token(const std::string& t) {
    std::string out;
    for (char c : t) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Inverse of pointer_token, done in one pass. Replacing one escape throughout and then the other
// could decode twice: `~01` must give `~1`, which it does here because the `~0` is consumed before
// the 1 is looked at.
std::string unescape_pointer_token(const std::string& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '~' && i + 1 < t.size()) {
            out += t[i + 1] == '1' ? '/' : '~';
            ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the fragment of a reference byte by byte, so a multi-byte UTF-8 character is rebuilt
// from its separate escapes. For `%7E` the digits are 7 and 14, giving 7 * 16 + 14 = 126, the
// tilde.
std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int high = hex_value(s[i + 1]);
            const int low = hex_value(s[i + 2]);
            if (high < 0 || low < 0) throw SchemaError("malformed percent escape in reference " + s);
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Subschema checks (and item comparisons) one validation may make. A sound
// schema costs a few per instance value; a schema whose references fan out
// exponentially runs into the ceiling instead of running for ever.
constexpr std::uint64_t BASE_STEPS = 1000000;
// Added to the base for each value in the instance. The array [1, 2] counts as three values,
// itself and its two items, so its limit is 1,003,000 steps.
constexpr std::uint64_t STEPS_PER_INSTANCE_VALUE = 1000;

// Counts the value itself and everything nested in it; an empty container or a scalar counts as 1.
// The explicit stack keeps a deeply nested instance from using up the call stack before validation
// starts.
std::uint64_t instance_values(const Json& v) {
    std::uint64_t count = 0;
    std::vector<const Json*> pending{&v};
    while (!pending.empty()) {
        const Json* j = pending.back();
        pending.pop_back();
        ++count;
        if (j->is_structured())
            for (const auto& child : *j) pending.push_back(&child);
    }
    return count;
}

// Budget of one validation, passed by reference to nested Runs so that work spent on alternatives
// counts too. Using exactly the limit is allowed; the next step throws.
struct Steps {
    std::uint64_t used = 0;
    std::uint64_t limit = 0;

    void charge(std::uint64_t n = 1) {
        used += n;
        if (used > limit) throw SchemaError("schema evaluation exceeded its step limit");
    }
};

// State of one walk. The constructor arguments other than the two flags are kept by reference, so
// the caller must keep them alive for as long as the Run. With stop_at_first set the verdict is
// what matters and the issue list may be incomplete.
class Run {
public:
    Run(const Json& root, bool format_check, PatternCache& cache, bool stop_at_first, Steps& steps)
        : _root(root), _format_check(format_check), _cache(cache), _first(stop_at_first), _steps(steps) {}

    std::vector<SchemaIssue> issues;

    // Returns true when valid; records issues unless `quiet`.
    bool check(const Json& schema, const Json& v, const std::string& path, int depth = 0) {
        // Depth rises with each nested check, whether it follows a reference, enters a subschema
        // or descends to a child value. A schema whose `$ref` is `#` would recurse on the same
        // value for ever; it ends here instead.
        if (depth > 256) throw SchemaError("schema reference depth exceeded");
        _steps.charge();
        if (schema.is_boolean()) {
            if (schema.get<bool>()) return true;
            return fail(path, "false", "false schema");
        }
        if (!schema.is_object()) throw SchemaError("schema must be an object or a boolean");
        bool ok = true;
        // Tested after a group of keywords rather than after each one, so a stopping Run may still
        // record several issues from one group, such as minLength and pattern.
        auto done = [&] { return !ok && _first; };

        if (auto it = schema.find("$ref"); it != schema.end()) {
            // The referenced schema is checked in addition to the keywords beside `$ref`, not in
            // place of them.
            if (!check(resolve(it->get<std::string>()), v, path, depth + 1)) ok = false;
            if (done()) return false;
        }
        if (auto it = schema.find("type"); it != schema.end()) {
            bool any = false;
            auto test = [&](const std::string& t) {
                if (t == "null") return v.is_null();
                if (t == "boolean") return v.is_boolean();
                if (t == "object") return v.is_object();
                if (t == "array") return v.is_array();
                if (t == "string") return v.is_string();
                if (t == "number") return is_number(v);
                if (t == "integer") return is_integer_value(v);
                return false;
            };
            // A list of types passes when one of them fits. An unknown type name fits nothing, so
            // on its own it makes the value fail.
            if (it->is_string()) any = test(it->get<std::string>());
            else
                for (const auto& t : *it) any = any || test(t.get<std::string>());
            if (!any) ok = fail(path, "type", "wrong type");
            if (done()) return false;
        }
        if (auto it = schema.find("const"); it != schema.end()) {
            if (!json_equal(*it, v)) ok = fail(path, "const", "value differs from const");
            if (done()) return false;
        }
        if (auto it = schema.find("enum"); it != schema.end()) {
            bool found = false;
            for (const auto& e : *it) found = found || json_equal(e, v);
            if (!found) ok = fail(path, "enum", "value not in enum");
            if (done()) return false;
        }
        if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            // npos marks a length not yet computed. The string is measured on first use, so a
            // schema without length keywords does not pay for it and one with both measures once.
            std::size_t length = std::string::npos;
            auto len = [&] {
                if (length == std::string::npos) length = text::code_point_length(s);
                return length;
            };
            if (auto it = schema.find("minLength"); it != schema.end() && len() < count_keyword(*it, "minLength"))
                ok = fail(path, "minLength", "string too short");
            if (auto it = schema.find("maxLength"); it != schema.end() && len() > count_keyword(*it, "maxLength"))
                ok = fail(path, "maxLength", "string too long");
            if (auto it = schema.find("pattern"); it != schema.end()) {
                auto re = _cache.get(it->get<std::string>());
                if (!re->search(text::to_u32(s))) ok = fail(path, "pattern", "string does not match pattern");
            }
            if (auto it = schema.find("format"); it != schema.end() && _format_check) {
                if (it->get<std::string>() == "uuid" && !uuid_format(s)) ok = fail(path, "format", "not a uuid");
            }
            if (done()) return false;
        }
        if (is_number(v)) {
            double d = as_double(v);
            if (auto it = schema.find("minimum"); it != schema.end() && d < as_double(*it))
                ok = fail(path, "minimum", "below minimum");
            if (auto it = schema.find("maximum"); it != schema.end() && d > as_double(*it))
                ok = fail(path, "maximum", "above maximum");
            if (auto it = schema.find("exclusiveMinimum"); it != schema.end() && d <= as_double(*it))
                ok = fail(path, "exclusiveMinimum", "not above exclusive minimum");
            if (auto it = schema.find("exclusiveMaximum"); it != schema.end() && d >= as_double(*it))
                ok = fail(path, "exclusiveMaximum", "not below exclusive maximum");
            if (auto it = schema.find("multipleOf"); it != schema.end()) {
                double q = d / as_double(*it);
                if (!std::isfinite(q) || std::floor(q) != q) ok = fail(path, "multipleOf", "not a multiple");
            }
            if (done()) return false;
        }
        if (v.is_object()) {
            if (auto it = schema.find("required"); it != schema.end())
                for (const auto& key : *it)
                    if (!v.contains(key.get<std::string>())) {
                        ok = fail(path, "required", "missing " + key.get<std::string>());
                        if (done()) return false;
                    }
            if (auto it = schema.find("minProperties"); it != schema.end() && v.size() < count_keyword(*it, "minProperties"))
                ok = fail(path, "minProperties", "too few properties");
            if (auto it = schema.find("maxProperties"); it != schema.end() && v.size() > count_keyword(*it, "maxProperties"))
                ok = fail(path, "maxProperties", "too many properties");
            if (done()) return false;
            const Json* props = nullptr;
            if (auto it = schema.find("properties"); it != schema.end()) props = &*it;
            const Json* pattern_props = nullptr;
            if (auto it = schema.find("patternProperties"); it != schema.end()) pattern_props = &*it;
            const Json* additional = nullptr;
            if (auto it = schema.find("additionalProperties"); it != schema.end()) additional = &*it;
            const Json* names = nullptr;
            if (auto it = schema.find("propertyNames"); it != schema.end()) names = &*it;
            // A member can be covered by `properties` and by several matching patterns at once,
            // and each of those schemas must accept it. `additionalProperties` applies when none
            // of them covered it: with a property `a`, a pattern `^x` and additional set to false,
            // member `b` is reported at `/b` with the keyword `false`.
            for (const auto& [key, value] : v.items()) {
                std::string child = path + "/" + pointer_token(key);
                bool matched = false;
                // The name is wrapped as a JSON string so that ordinary string keywords can judge
                // it. It does not set matched, so a name accepted here still falls under
                // `additionalProperties`.
                if (names && !check(*names, Json(key), child, depth + 1)) ok = false;
                if (props) {
                    if (auto p = props->find(key); p != props->end()) {
                        matched = true;
                        if (!check(*p, value, child, depth + 1)) ok = false;
                    }
                }
                if (pattern_props) {
                    for (const auto& [pattern, sub] : pattern_props->items())
                        if (_cache.get(pattern)->search(text::to_u32(key))) {
                            matched = true;
                            if (!check(sub, value, child, depth + 1)) ok = false;
                        }
                }
                if (!matched && additional && !check(*additional, value, child, depth + 1)) ok = false;
                if (done()) return false;
            }
        }
        if (v.is_array()) {
            std::size_t prefix = 0;
            if (auto it = schema.find("prefixItems"); it != schema.end()) {
                // `items` begins where the prefix ends: with two prefix schemas and five elements
                // it covers indexes 2, 3 and 4. An array shorter than the prefix is not an error
                // in itself; a minimum length has to come from `minItems`.
                prefix = it->size();
                for (std::size_t i = 0; i < prefix && i < v.size(); ++i)
                    if (!check((*it)[i], v[i], path + "/" + std::to_string(i), depth + 1)) ok = false;
            }
            if (auto it = schema.find("items"); it != schema.end())
                for (std::size_t i = prefix; i < v.size(); ++i) {
                    if (!check(*it, v[i], path + "/" + std::to_string(i), depth + 1)) ok = false;
                    if (done()) return false;
                }
            if (auto it = schema.find("minItems"); it != schema.end() && v.size() < count_keyword(*it, "minItems"))
                ok = fail(path, "minItems", "too few items");
            if (auto it = schema.find("maxItems"); it != schema.end() && v.size() > count_keyword(*it, "maxItems"))
                ok = fail(path, "maxItems", "too many items");
            if (auto it = schema.find("uniqueItems"); it != schema.end() && it->is_boolean() && it->get<bool>()) {
                for (std::size_t i = 0; i < v.size() && ok; ++i)
                    for (std::size_t j = i + 1; j < v.size(); ++j)
                        if (_steps.charge(), json_equal(v[i], v[j])) {
                            ok = fail(path, "uniqueItems", "items not unique");
                            break;
                        }
            }
            if (done()) return false;
        }
        // These subschemas run in the current Run, unlike the alternatives below, so their own
        // issues reach the caller and no separate `allOf` issue is added.
        if (auto it = schema.find("allOf"); it != schema.end())
            for (const auto& sub : *it)
                if (!check(sub, v, path, depth + 1)) {
                    ok = false;
                    if (done()) return false;
                }
        if (auto it = schema.find("anyOf"); it != schema.end()) {
            bool any = false;
            for (const auto& sub : *it)
                if (quiet(sub, v, path, depth)) {
                    any = true;
                    break;
                }
            if (!any) ok = fail(path, "anyOf", "no alternative matches");
            if (done()) return false;
        }
        if (auto it = schema.find("oneOf"); it != schema.end()) {
            int count = 0;
            for (const auto& sub : *it)
                if (quiet(sub, v, path, depth) && ++count > 1) break;
            if (count != 1) ok = fail(path, "oneOf", count ? "more than one alternative matches" : "no alternative matches");
            if (done()) return false;
        }
        if (auto it = schema.find("not"); it != schema.end()) {
            if (quiet(*it, v, path, depth)) ok = fail(path, "not", "value matches a forbidden schema");
            if (done()) return false;
        }
        if (auto it = schema.find("if"); it != schema.end()) {
            // The condition only selects a branch: its failure is not an issue. A missing branch
            // adds no constraint, and `then` or `else` without `if` is not looked at.
            bool cond = quiet(*it, v, path, depth);
            auto branch = schema.find(cond ? "then" : "else");
            if (branch != schema.end() && !check(*branch, v, path, depth + 1)) ok = false;
        }
        return ok;
    }

private:
    // Returns false so that a caller can record the issue and clear its result in one assignment.
    bool fail(const std::string& path, const char* keyword, std::string message) {
        issues.push_back({path, keyword, std::move(message)});
        return false;
    }

    // Judges a subschema in a Run of its own, so its issues vanish with that Run and it can stop
    // at the first failure. The budget and depth carry on from the caller; fresh ones would let
    // nested alternatives escape both limits.
    bool quiet(const Json& schema, const Json& v, const std::string& path, int depth) {
        Run sub(_root, _format_check, _cache, true, _steps);
        return sub.check(schema, v, path, depth + 1);
    }

    // Follows a reference such as `#/$defs/a` from the root: after decoding, the tokens are
    // `$defs` and `a`, taken one container level at a time. A bare `#` is the root itself. The
    // result refers into the root document and is not a copy.
    const Json& resolve(const std::string& ref) {
        if (ref.empty() || ref[0] != '#') throw SchemaError("unsupported reference " + ref);
        // Percent escapes belong to the reference and tilde escapes to each token, so the whole
        // fragment is decoded before it is split and the tokens are unescaped afterwards.
        std::string pointer = percent_decode(ref.substr(1));
        const Json* node = &_root;
        if (pointer.empty()) return *node;
        if (pointer[0] != '/') throw SchemaError("unsupported reference " + ref);
        std::size_t pos = 1;
        while (true) {
            std::size_t next = pointer.find('/', pos);
            // For the last token next is npos; the length is then larger than what remains and
            // substr stops at the end.
            std::string token = unescape_pointer_token(pointer.substr(pos, next - pos));
            if (node->is_object()) {
                auto it = node->find(token);
                if (it == node->end()) throw SchemaError("unresolvable reference " + ref);
                node = &*it;
            } else if (node->is_array()) {
                // Eighteen digits stay below 10^18 and fit in 64 bits, so stoull below can neither
                // overflow nor meet a non-digit.
                if (token.empty() || token.size() > 18 ||
                    token.find_first_not_of("0123456789") != std::string::npos)
                    throw SchemaError("unresolvable reference " + ref);
                const std::size_t idx = std::stoull(token);
                if (idx >= node->size()) throw SchemaError("unresolvable reference " + ref);
                node = &(*node)[idx];
            } else {
                throw SchemaError("unresolvable reference " + ref);
            }
            if (next == std::string::npos) break;
            pos = next + 1;
        }
        return *node;
    }

    const Json& _root;
    bool _format_check;
    PatternCache& _cache;
    bool _first;
    Steps& _steps;
};

// Runs one validation. A schema that breaks the validator's expectations
// (a keyword of the wrong type, a pattern PCRE2 refuses or cannot finish) is
// reported as a SchemaError, the one error type of this validator.
template <typename F>
auto guarded(const Json& instance, F&& body) {
    Steps steps;
    steps.limit = BASE_STEPS + STEPS_PER_INSTANCE_VALUE * instance_values(instance);
    try {
        return body(steps);
    } catch (const SchemaError&) {
        throw;
    } catch (const nlohmann::json::exception& e) {
        // Raised when a keyword has the wrong JSON type, for example a numeric `$ref` read as a
        // string. This exception does not derive from std::runtime_error, so it needs its own
        // clause.
        throw SchemaError(std::string("malformed schema: ") + e.what());
    } catch (const RegexError& e) {
        throw SchemaError(std::string("malformed schema pattern: ") + e.what());
    } catch (const std::runtime_error& e) {
        // The pattern engine gave up (match or depth limit).
        throw SchemaError(std::string("schema pattern failed: ") + e.what());
    }
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
    // Numbers come before the type test because the library gives signed, unsigned and floating
    // values different types, and 1 would otherwise differ from 1.0.
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        // With equal sizes and unique names, finding each member of a in b is enough to prove the
        // same member set. The library's own comparison of ordered objects depends on member
        // order, hence the lookup by name.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            auto it = b.find(key);
            if (it == b.end() || !json_equal(value, *it)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// _schema copies the pointer in _root, so _root must stay declared before it. The cache is created
// as a non-const PatternCache and held as a pointer to const void, which keeps its type out of the
// header while the shared pointer still destroys it correctly.
SchemaValidator::SchemaValidator(Json schema, bool format_check)
    : _root(std::make_shared<const Json>(std::move(schema))), _schema(_root), _format_check(format_check),
      _cache(std::make_shared<PatternCache>()) {}

SchemaValidator::SchemaValidator(std::shared_ptr<const Json> root, std::shared_ptr<const Json> schema,
                                 bool format_check, std::shared_ptr<const void> cache)
    : _root(std::move(root)), _schema(std::move(schema)), _format_check(format_check), _cache(std::move(cache)) {}

// The new schema is checked, but a `#/...` reference inside it is looked up in the existing root,
// not in the new schema.
SchemaValidator SchemaValidator::derive(Json schema) const {
    return SchemaValidator(_root, std::make_shared<const Json>(std::move(schema)), _format_check, _cache);
}

std::vector<SchemaIssue> SchemaValidator::errors(const Json& instance) const {
    // Casting const away is well defined because the cache object was created non-const. Its own
    // mutex guards the changes made during this const method.
    auto* cache = static_cast<PatternCache*>(const_cast<void*>(_cache.get()));
    return guarded(instance, [&](Steps& steps) {
        Run run(*_root, _format_check, *cache, false, steps);
        run.check(*_schema, instance, "");
        return std::move(run.issues);
    });
}

// Stops early, so it can return false where errors would go on to a malformed keyword and throw
// SchemaError.
bool SchemaValidator::is_valid(const Json& instance) const {
    auto* cache = static_cast<PatternCache*>(const_cast<void*>(_cache.get()));
    return guarded(instance, [&](Steps& steps) {
        Run run(*_root, _format_check, *cache, true, steps);
        return run.check(*_schema, instance, "");
    });
}

}  // namespace leafmill
