#ifndef ZARN_PRIVATE_TAG_TABLE_H
#define ZARN_PRIVATE_TAG_TABLE_H

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

// Subscriptions by tag: an ordered map for walks in tag order, and beside it
// an index that finds a tag in constant time for the per-message look-ups.
// Tags are positive and handed out in increasing order, never reused, so the
// index is a table of pages; a page goes once its last tag is gone, which
// keeps the index small however many tags were ever issued.
//
// Not thread-safe: its owner's lock guards it.  The map and the index each
// hold a shared_ptr owner: a look-up reads its slot and lands on the object,
// with no map node in between (one cache miss fewer per message).
namespace WOX {

template <typename T>
class TagTable {
public:
    typedef std::map<int, std::shared_ptr<T>> Map;
    typedef typename Map::const_iterator const_iterator;

    // The entry with this tag, or null; constant time.  Valid until that
    // tag is erased or set again.
    const std::shared_ptr<T>* get(int tag) const
    {
        if (tag <= 0) return nullptr;
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (page >= m_pages.size() || !m_pages[page]) return nullptr;
        const std::shared_ptr<T>& slot = m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE];
        return slot ? &slot : nullptr;
    }

    // Starts loading the slot of this tag into the cache; reads nothing else.
    // Always inlined: a call that only prefetches looks free of effects, and
    // the compiler would drop it.
    __attribute__((always_inline)) void prefetch(int tag) const
    {
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (tag <= 0 || page >= m_pages.size() || !m_pages[page]) return;
        __builtin_prefetch(&m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE]);
    }

    // A null value is stored in the map but not indexed.
    void set(int tag, std::shared_ptr<T> value)
    {
        if (tag > 0) index(tag, value);  // else only reachable through the ordered map
        m_map[tag] = std::move(value);
    }

    size_t erase(int tag)
    {
        const auto it = m_map.find(tag);
        if (it == m_map.end()) return 0;
        erase(it);
        return 1;
    }

    const_iterator erase(const_iterator it)
    {
        if (it->first > 0) index(it->first, nullptr);
        return m_map.erase(it);
    }

    void clear()
    {
        m_map.clear();
        m_pages.clear();
    }

    const_iterator find(int tag) const { return m_map.find(tag); }
    const_iterator upper_bound(int tag) const { return m_map.upper_bound(tag); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    const std::shared_ptr<T>& at(int tag) const { return m_map.at(tag); }
    size_t count(int tag) const { return m_map.count(tag); }
    size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }

private:
    static constexpr size_t PAGE_SIZE = 1024;
    struct Page {
        std::array<std::shared_ptr<T>, PAGE_SIZE> slots{};
        size_t live = 0;
    };

    // The slot of a positive tag takes value; a page comes with its first
    // live slot and goes with its last.
    void index(int tag, const std::shared_ptr<T>& value)
    {
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (!value && (page >= m_pages.size() || !m_pages[page])) return;
        if (page >= m_pages.size()) m_pages.resize(page + 1);
        if (!m_pages[page]) m_pages[page].reset(new Page);
        std::shared_ptr<T>& slot = m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE];
        if (!slot && value) ++m_pages[page]->live;
        if (slot && !value) --m_pages[page]->live;
        slot = value;
        if (m_pages[page]->live == 0) m_pages[page].reset();
    }

    Map m_map;
    std::vector<std::unique_ptr<Page>> m_pages;
};

}  // namespace WOX

#endif
