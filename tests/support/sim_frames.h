#ifndef ZARN_TESTS_SIM_FRAMES_H
#define ZARN_TESTS_SIM_FRAMES_H

// What the feed simulator received from its clients, looked up by kind.

#include "FeedSimulator.h"
#include "feed_wire.h"

#include <cstddef>
#include <string>

namespace zarn_test {

// Control frames the clients sent so far whose message key is `key`.
inline size_t control_frames(const feedsim::Observed& o, const std::string& key)
{
    size_t n = 0;
    for (const feedsim::Received& r : o.frames)
        if (r.type == 'C' && r.decoded && key_of(r.message) == key) ++n;
    return n;
}

}  // namespace zarn_test

#endif
