#ifndef ZARN_PRIVATE_ID_LIST_H
#define ZARN_PRIVATE_ID_LIST_H

#include <list>
#include <utility>
#include <vector>

// Registrations kept in the order they were made, each under a dense id: a
// new one gets the id freed most recently, else the next unused one (ids
// start at 0).  Entry has an `unsigned int sid` member, which add sets.
// Iterators stay valid until their own entry is removed.  Not thread-safe.
namespace WOX {

template <typename Entry>
class IdList {
public:
    typedef std::list<Entry> List;
    typedef typename List::iterator iterator;

    // Appends e; returns its id.
    unsigned int add(Entry e)
    {
        iterator pos = m_entries.insert(m_entries.end(), std::move(e));
        unsigned int sid;
        if (!m_free_ids.empty()) {
            sid = m_free_ids.back();
            m_free_ids.pop_back();
            m_by_id[sid] = pos;
        } else {
            sid = static_cast<unsigned int>(m_by_id.size());
            m_by_id.push_back(pos);
        }
        pos->sid = sid;
        return sid;
    }
    // entries().end() for an id never handed out or already freed.
    iterator find(unsigned int sid) { return sid < m_by_id.size() ? m_by_id[sid] : m_entries.end(); }
    // false for an id never handed out or already freed.
    bool remove(unsigned int sid)
    {
        const iterator pos = find(sid);
        if (pos == m_entries.end()) return false;
        m_entries.erase(pos);
        m_by_id[sid] = m_entries.end();
        m_free_ids.push_back(sid);
        return true;
    }

    List& entries() { return m_entries; }
    const List& entries() const { return m_entries; }
    bool empty() const { return m_entries.empty(); }

private:
    List m_entries;
    std::vector<iterator> m_by_id;  // a free id holds m_entries.end()
    std::vector<unsigned int> m_free_ids;
};

}  // namespace WOX

#endif
