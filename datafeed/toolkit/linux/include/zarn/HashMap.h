#ifndef ZARN_HASHMAP_H
#define ZARN_HASHMAP_H

#include <cstddef>
#include <functional>
#include <unordered_map>

namespace WOX {

// The library's hash map: the standard unordered map, built with a bucket
// count up front so that small tables do not rehash while they fill.  Not
// thread-safe; its owner guards it.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class HashMap : public std::unordered_map<K, V, Hash, Eq> {
public:
    explicit HashMap(size_t initial_buckets = 100) : std::unordered_map<K, V, Hash, Eq>(initial_buckets) {}
};

}  // namespace WOX

#endif
