#ifndef ZARN_DETAIL_FIELD_ITERATOR_H
#define ZARN_DETAIL_FIELD_ITERATOR_H

#include <zarn/detail/RT_FidField.h>

// The moves and reads that the message and record iterators share.  Each
// iterator derives from FieldIteratorOps<itself> and keeps its own pointer
// to what it walks, then `field` (the current RT_FidField) and `idx` (the
// position), and a fetch() that refills `field` at `idx`.  The base holds no
// data, so an iterator's layout is its own three fields.
namespace WOX {
namespace Detail {

template <typename Iterator>
class FieldIteratorOps {
public:
    // Both forms return an iterator by value.
    Iterator operator++()
    {
        Iterator& self = derived();
        ++self.idx;
        self.fetch();
        return self;
    }
    Iterator operator++(int)
    {
        Iterator before = derived();
        ++*this;
        return before;
    }
    const RT_FidField& operator*() const { return derived().field; }
    const RT_FidField* operator->() const { return &derived().field; }
    // By position only: what the iterators walk is not compared.
    bool operator==(const Iterator& other) const { return derived().idx == other.idx; }
    bool operator!=(const Iterator& other) const { return derived().idx != other.idx; }

private:
    Iterator& derived() { return static_cast<Iterator&>(*this); }
    const Iterator& derived() const { return static_cast<const Iterator&>(*this); }
};

}  // namespace Detail
}  // namespace WOX

#endif
