#ifndef ZARN_PRIVATE_LEVEL2FILTER_H
#define ZARN_PRIVATE_LEVEL2FILTER_H

#include <zarn/private/Level2Book.h>
#include <zarn/private/Level2SortRules.h>
#include <zarn/private/RT_FilterBase.h>

#include <map>

// The level 2 filter of one consumer: a book per level 2 server
// subscription, made when its request is sent and dropped when it is
// cancelled; every message of such a subscription is read into its book and
// annotated with positions (Level2Book.h).  The sort rules are read once, by
// the constructor, from "Level2Markets.xml" in the working directory.
//
// Owned by the consumer body and called only under its lock; no lock of its
// own.  It never produces messages.
namespace wox {
namespace datafeed {

class Level2Filter : public WOX::RT_FilterBase {
public:
    explicit Level2Filter(WOX::RT_ConsumerImpl& consumer);
    ~Level2Filter() override;

    // A level 2 key gets a new book unless srv_tag has one.  True for a
    // level 2 key.
    bool on_request(int srv_tag, const WOX::RT_RequestRep& req) override;
    // False (take it) for a level 2 key, and for a stale message with an
    // empty key whose tag has a book.
    bool filter_off(int srv_tag, const WOX::RT_Message& msg) override;
    // Tag without a book: false.  Stale: empties the book, true.
    // Otherwise L2Cache::apply.  The record is not used.
    bool on_message(int srv_tag, WOX::RT_Message& msg, WOX::RT_Record& rec) override;
    void on_cancel(int srv_tag) override;
    const std::type_info& feature_type() const override;

private:
    void load_sorting();

    std::map<int, L2Cache> m_cache;  // by server tag
    Level2SortRules m_sorting;
};

}  // namespace datafeed
}  // namespace wox

#endif
