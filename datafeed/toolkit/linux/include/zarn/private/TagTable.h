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
// Not thread-safe: its owner's lock guards it.  Holds the shared_ptr owners;
// the index points at the map's entries, which stay put until erased.
namespace WOX {

template <typename T>
class TagTable {
public:
    typedef std::map<int, std::shared_ptr<T>> Map;
    typedef typename Map::const_iterator const_iterator;

    // The entry with this tag, or null; constant time.  Valid until that
    // tag is erased.
    const std::shared_ptr<T>* get(int tag) const
    {
        if (tag <= 0) return nullptr;
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (page >= m_pages.size() || !m_pages[page]) return nullptr;
        return m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE];
    }

    void set(int tag, std::shared_ptr<T> value)
    {
        std::shared_ptr<T>& entry = m_map[tag];
        entry = std::move(value);
        if (tag <= 0) return;  // only reachable through the ordered map
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (page >= m_pages.size()) m_pages.resize(page + 1);
        if (!m_pages[page]) m_pages[page].reset(new Page);
        const std::shared_ptr<T>*& slot = m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE];
        if (!slot) ++m_pages[page]->live;
        slot = &entry;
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
        unindex(it->first);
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
        std::array<const std::shared_ptr<T>*, PAGE_SIZE> slots{};
        size_t live = 0;
    };

    void unindex(int tag)
    {
        if (tag <= 0) return;
        const size_t page = static_cast<size_t>(tag) / PAGE_SIZE;
        if (page >= m_pages.size() || !m_pages[page]) return;
        const std::shared_ptr<T>*& slot = m_pages[page]->slots[static_cast<size_t>(tag) % PAGE_SIZE];
        if (!slot) return;
        slot = nullptr;
        if (--m_pages[page]->live == 0) m_pages[page].reset();
    }

    Map m_map;
    std::vector<std::unique_ptr<Page>> m_pages;
};

}  // namespace WOX

#endif
