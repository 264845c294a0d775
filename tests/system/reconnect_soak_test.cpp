// ctest-labels: threads
// The consumer against the feed simulator while the line is dropped and
// restored over and over, once left silent until the idle limit, with
// updates streaming to thousands of subscriptions.  Afterwards every
// subscription must be live, every record image must equal the simulator's,
// no update may have come twice or gone missing after a recovery image, and
// the heap must not have grown.
//
// The short run is part of the suite.  A long one:
//   ZARN_SOAK_CYCLES=500 ZARN_SOAK_RECORDS=5000 build/release/tests/reconnect_soak_test
#include "sim_consumer.h"
#include "sim_updates.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

size_t env_size(const char* name, size_t fallback)
{
    const char* v = std::getenv(name);
    return v && std::atol(v) > 0 ? size_t(std::atol(v)) : fallback;
}

// The updates' steps (sim_updates.h) show a repeat or a gap.
constexpr long CYCLE = SIM_CYCLE;

struct Subscription {
    std::string key;
    long first_price = 0;  // the generated value: step CYCLE / 2
    long step = -1;        // of the last image or update; -1 while none is due
    bool image_is_first = false;
    bool live = false;
    unsigned images = 0, stale_messages = 0, updates = 0;  // stale_messages: those that found it live
};

struct Soak {
    std::map<int, Subscription> subs;
    std::map<std::string, unsigned> events;  // control message key -> count
    unsigned idle_drops = 0;
    uint64_t updates_on_line = 0;  // delivered since the last "CONNECTED"
    std::vector<std::string> faults;

    void fault(const Subscription& s, const std::string& what)
    {
        if (faults.size() < 20) faults.push_back(s.key + ": " + what);
    }

    long step_of(const Subscription& s, const RT_Message& m) { return sim_step(s.first_price, m); }

    void on_message(int tag, const RT_Message& m)
    {
        Subscription& s = subs.at(tag);
        if (m.is_stale()) {
            // A line lost again before the recovery image came marks the
            // still-pending subscription stale once more: that one needs no
            // image of its own, the next recovery brings it.
            if (s.live) ++s.stale_messages;
            s.live = false;
            s.step = -1;
            return;
        }
        const long step = step_of(s, m);
        if (step == -2) return fault(s, "price out of its range: " + text(m.get(SIM_PRICE_FID)));
        if (m.is_response()) {
            ++s.images;
            if (s.live) fault(s, "an image while live");
            s.live = true;
            s.step = step;
            s.image_is_first = step == CYCLE / 2;
            return;
        }
        ++s.updates;
        ++updates_on_line;
        if (!s.live) return fault(s, "an update while stale");
        // An image of a record never updated shows its first values; the
        // simulator's next update is then step 1.
        const bool follows = step == (s.step + 1) % CYCLE || (s.image_is_first && step == 1);
        if (!follows)
            fault(s, step == s.step ? "an update came twice" : "updates lost between steps " + std::to_string(s.step) +
                                                                   " and " + std::to_string(step));
        s.step = step;
        s.image_is_first = false;
    }

    size_t live() const
    {
        size_t n = 0;
        for (const auto& s : subs) n += s.second.live ? 1 : 0;
        return n;
    }
};

void on_message(int tag, const RT_Message* m, const RT_Record*, void* closure)
{
    static_cast<Soak*>(closure)->on_message(tag, *m);
}

void on_control(bool, const RT_Message* m, void* closure)
{
    Soak& soak = *static_cast<Soak*>(closure);
    int n = 0;
    const char* k = m->get_key(&n);
    const std::string key(k ? k : "", k ? size_t(n) : 0);
    ++soak.events[key];
    if (key == "DISCONNECTED" && m->get_error() == 110) ++soak.idle_drops;
    if (key == "CONNECTED") soak.updates_on_line = 0;
}

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

TEST(ReconnectSoak, EverySubscriptionComesBackWholeAfterEachDrop)
{
    const size_t records = env_size("ZARN_SOAK_RECORDS", 2000);
    const size_t cycles = std::max<size_t>(env_size("ZARN_SOAK_CYCLES", 12), 8);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    f.sim.generate_records("SIM", records);
    f.sim.set_compression(true);
    feedsim::RecordBook book;  // the same generated records, for their first prices
    book.generate("SIM", records);

    Soak soak;
    f.c->set_connection_ctrl_cb(on_control, &soak, nullptr);
    ASSERT_EQ(0, f.connect());
    for (size_t i = 0; i < records; ++i) {
        Subscription s;
        s.key = feedsim::RecordBook::generated_key(i);
        s.first_price = first_price(book, i);
        int tag = 0;
        ASSERT_EQ(0, f.c->request(watch("SIM", s.key.c_str()), on_message, &soak, &tag));
        soak.subs[tag] = s;
    }
    ASSERT_TRUE(f.dispatch_until([&] { return soak.live() == records; }, 30000)) << soak.live();
    f.sim.set_update_rate(double(records) * 4);

    size_t heap_after_warm_up = 0;
    for (size_t cycle = 0; cycle < cycles; ++cycle) {
        f.sim.clear_observed();  // the simulator keeps every frame it read, the requests of each reconnect too
        const uint64_t sent = f.sim.observed().updates_sent;
        ASSERT_TRUE(f.dispatch_until([&] { return f.sim.observed().updates_sent >= sent + records / 2; }, 10000));
        const unsigned connects = soak.events["CONNECTED"];
        switch (cycle % 4) {
        case 0: f.sim.drop(); break;
        case 1: f.sim.drop(true); break;
        case 2: f.sim.send_reconnect(0); break;
        case 3:  // the server goes away for a while and comes back
            f.sim.stop();
            f.dispatch_until([] { return false; }, 300);
            ASSERT_EQ(0, f.sim.start(f.sim.port()));
            break;
        }
        if (cycle == 1) {
            // Silence: the server neither reads nor writes until the engine
            // gives up on the line.
            f.dispatch_until([&] { return soak.events["CONNECTED"] > connects && soak.live() == records; }, 20000);
            const unsigned idle = soak.idle_drops;
            f.sim.stall(true);
            EXPECT_TRUE(f.dispatch_until([&] { return soak.idle_drops > idle; }, 40000)) << "no idle drop";
            f.sim.stall(false);
        }
        ASSERT_TRUE(f.dispatch_until(
            [&] { return soak.events["CONNECTED"] > connects && soak.live() == records; }, 20000))
            << "cycle " << cycle << ": " << soak.live() << " of " << records << " live";
        // By then every buffer has seen its peak: the silence leaves the
        // largest burst behind it.
        if (cycle == 3) heap_after_warm_up = heap_in_use();
    }

    // Every subscription gets updates on the last line too; then they stop,
    // and once every one the server made for this line has been delivered,
    // every image must be the server's.
    ASSERT_TRUE(f.dispatch_until([&] { return f.sim.observed().updates_sent_live >= 2 * records; }, 30000));
    f.sim.set_update_rate(0);
    ASSERT_TRUE(f.dispatch_until(
        [&] {
            const feedsim::Observed o = f.sim.observed();
            return o.live == 1 && o.updates_sent_live == soak.updates_on_line;
        },
        30000))
        << soak.updates_on_line << " updates delivered on the line, " << f.sim.observed().updates_sent_live
        << " sent";
    EXPECT_EQ(std::vector<std::string>(), soak.faults);
    size_t differ = 0;
    for (const auto& entry : soak.subs) {
        const Subscription& s = entry.second;
        EXPECT_TRUE(s.live) << s.key;
        EXPECT_EQ(s.stale_messages + 1, s.images) << s.key << ": one recovery image per stale message that found it live";
        RT_Record mine;
        ASSERT_EQ(0, f.c->get_record(entry.first, mine, nullptr)) << s.key;
        std::vector<RT_Message> image;
        ASSERT_TRUE(f.sim.current_image("SIM", s.key, &image)) << s.key;
        ASSERT_EQ(1u, image.size()) << s.key;
        const RT_Message& server = image[0];
        EXPECT_FALSE(mine.is_stale()) << s.key;
        for (int i = 0; i < server.count(); ++i) {
            const RT_FidField fld = server.get_by_idx(i);
            if (text(mine.get(fld.fid)) != text(fld.data) && ++differ <= 5)
                ADD_FAILURE() << s.key << " FID " << fld.fid << ": " << text(mine.get(fld.fid)) << " != "
                              << text(fld.data);
        }
    }
    EXPECT_EQ(0u, differ);
    EXPECT_GE(soak.events["DISCONNECTED"], cycles);
    EXPECT_GE(soak.idle_drops, 1u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The heap in use after the warm-up against after the last cycle: the
    // records, subscriptions and buffers are all there already by then.
    const size_t heap_at_end = heap_in_use();
    EXPECT_LT(heap_at_end, heap_after_warm_up + heap_after_warm_up / 10 + (1u << 20))
        << heap_after_warm_up << " -> " << heap_at_end;
#else
    (void)heap_after_warm_up;
#endif
}

}  // namespace
