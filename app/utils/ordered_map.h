/*
 * Stores the pairs in one vector and finds a key by linear scan, so K needs only == and the cost
 * of a lookup grows with the size. Methods that take a key go through the private find, and a pair
 * is appended only after a miss, which keeps keys unique. An insertion or removal can invalidate
 * iterators and references handed out earlier.
 */
#pragma once
// A small insertion-ordered map: setting an existing key keeps its place, a
// new key goes last. Script mappings (translations, colours, positions) are
// written in this order, so a hash map would reorder saved files.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarvo::utils {

template <typename K, typename V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    OrderedMap() = default;
    // A repeated key keeps its first place and takes its last value: {a,1}, {b,2}, {a,3} gives
    // a=3, b=2.
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) set(item.first, item.second);
    }

    void set(const K& key, const V& value) {
        if (auto it = find(key); it != _items.end()) {
            it->second = value;
        } else {
            _items.emplace_back(key, value);
        }
    }
    bool contains(const K& key) const { return find(key) != _items.end(); }
    // Returns a copy; an absent key stays distinct from a stored V().
    std::optional<V> get(const K& key) const {
        auto it = find(key);
        if (it == _items.end()) return std::nullopt;
        return it->second;
    }
    // An absent key yields the fallback and is not inserted, unlike with operator[].
    V value(const K& key, const V& fallback = V()) const {
        auto it = find(key);
        return it == _items.end() ? fallback : it->second;
    }
    const V& at(const K& key) const {
        auto it = find(key);
        if (it == _items.end()) throw std::out_of_range("OrderedMap::at: missing key");
        return it->second;
    }
    // A missing key is appended with V(), so even a mere read can grow the map.
    V& operator[](const K& key) {
        auto it = find(key);
        if (it != _items.end()) return it->second;
        _items.emplace_back(key, V());
        return _items.back().second;
    }
    bool remove(const K& key) {
        auto it = find(key);
        if (it == _items.end()) return false;
        // Erasing shifts the later pairs down and keeps their order; a key set again afterwards
        // goes last.
        _items.erase(it);
        return true;
    }
    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(_items.size());
        for (const auto& item : _items) out.push_back(item.first);
        return out;
    }
    void clear() { _items.clear(); }
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    // These iterators also expose the key for writing; changing it to one already present would
    // break uniqueness.
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }

    // Equal when the same keys hold the same values; order does not count,
    // as for the mappings the records compare.
    bool operator==(const OrderedMap& other) const {
        // With unique keys and equal sizes, checking one direction is enough.
        if (_items.size() != other._items.size()) return false;
        return std::all_of(_items.begin(), _items.end(), [&](const value_type& item) {
            auto it = other.find(item.first);
            return it != other._items.end() && it->second == item.second;
        });
    }

private:
    const_iterator find(const K& key) const {
        return std::find_if(_items.begin(), _items.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    iterator find(const K& key) {
        return std::find_if(_items.begin(), _items.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    std::vector<value_type> _items;
};

}  // namespace tarvo::utils
