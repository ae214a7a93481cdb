#pragma once
// Hashing of value records: one combining rule, so records whose equality is
// field by field hash field by field too and can key unordered containers.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill {

inline void hash_combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hash_any(const T& value);

namespace detail {
template <class T>
struct Hasher {
    std::size_t operator()(const T& value) const { return std::hash<T>{}(value); }
};
template <class T>
struct Hasher<std::vector<T>> {
    std::size_t operator()(const std::vector<T>& values) const {
        std::size_t seed = values.size();
        for (const auto& v : values) hash_combine(seed, hash_any(v));
        return seed;
    }
};
template <class T>
struct Hasher<std::set<T>> {
    std::size_t operator()(const std::set<T>& values) const {
        std::size_t seed = values.size() ^ 0x51ed270b27eULL;
        for (const auto& v : values) hash_combine(seed, hash_any(v));
        return seed;
    }
};
template <class K, class V>
struct Hasher<std::map<K, V>> {
    std::size_t operator()(const std::map<K, V>& values) const {
        std::size_t seed = values.size() ^ 0x2545f4914f6cdd1dULL;
        for (const auto& [k, v] : values) {
            hash_combine(seed, hash_any(k));
            hash_combine(seed, hash_any(v));
        }
        return seed;
    }
};
template <class A, class B>
struct Hasher<std::pair<A, B>> {
    std::size_t operator()(const std::pair<A, B>& p) const {
        std::size_t seed = hash_any(p.first);
        hash_combine(seed, hash_any(p.second));
        return seed;
    }
};
template <class T>
struct Hasher<std::optional<T>> {
    std::size_t operator()(const std::optional<T>& value) const {
        return value ? hash_any(*value) ^ 0x9ddfea08eb382d69ULL : 0x7a3c1d5bULL;
    }
};
}  // namespace detail

template <class T>
std::size_t hash_any(const T& value) {
    return detail::Hasher<T>{}(value);
}

// Hash of a record from all its fields, in declaration order.
template <class... T>
std::size_t hash_fields(std::size_t type_salt, const T&... fields) {
    std::size_t seed = type_salt;
    (hash_combine(seed, hash_any(fields)), ...);
    return seed;
}

}  // namespace leafmill

// Gives a record with a free `hash_value` a std::hash specialisation.
#define LEAFMILL_STD_HASH(Type)                                                   \
    template <>                                                                   \
    struct std::hash<Type> {                                                      \
        std::size_t operator()(const Type& value) const { return hash_value(value); } \
    };
