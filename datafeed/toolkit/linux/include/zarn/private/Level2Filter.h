#ifndef ZARN_PRIVATE_LEVEL2FILTER_H
#define ZARN_PRIVATE_LEVEL2FILTER_H

#include <zarn/private/Level2Book.h>
#include <zarn/private/RT_FilterBase.h>

// The level 2 filter of one consumer: the consumer's calls handed to its
// level 2 books (Level2Book.h).  The sort rules are read once, by the
// constructor, from "Level2Markets.xml" in the working directory.
//
// Owned by the consumer body and called only under its lock; no lock of its
// own.  It never produces messages.
namespace wox {
namespace datafeed {

class Level2Filter : public WOX::RT_FilterBase {
public:
    explicit Level2Filter(WOX::RT_ConsumerImpl& consumer);
    ~Level2Filter() override;

    bool on_request(int srv_tag, const WOX::RT_RequestRep& req) override;
    bool filter_off(int srv_tag, const WOX::RT_Message& msg) override;
    // The record is not used.
    bool on_message(int srv_tag, WOX::RT_Message& msg, WOX::RT_Record& rec) override;
    void on_cancel(int srv_tag) override;
    const std::type_info& feature_type() const override;

private:
    static Level2SortRules load_sorting();

    Level2Books m_books;
};

}  // namespace datafeed
}  // namespace wox

#endif
