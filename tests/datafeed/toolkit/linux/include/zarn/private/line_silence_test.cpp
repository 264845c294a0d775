#include <zarn/private/line_silence.h>

#include <gtest/gtest.h>

#include <vector>

using namespace WOX;

namespace {

// One step of a line's life: at `at` ms something happens, then due() and
// wait_ms() are read at that time.
struct Step {
    int64_t at;
    enum { LOOK, HEARD, PAUSE, RESUME, KEEP_ALIVE_SENT } what;
    LineSilence::Due due;
    int64_t wait;
};

void run(const std::vector<Step>& steps)
{
    LineSilence s(100, 0);  // keep-alive after 100 ms of silence, drop at 400
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at);
        switch (st.what) {
        case Step::LOOK: break;
        case Step::HEARD: s.heard(st.at); break;
        case Step::PAUSE: s.pause(st.at); break;
        case Step::RESUME: s.resume(st.at); break;
        case Step::KEEP_ALIVE_SENT: s.sent_keep_alive(st.at); break;
        }
        EXPECT_EQ(st.due, s.due(st.at));
        EXPECT_EQ(st.wait, s.wait_ms(st.at));
    }
}

}  // namespace

TEST(LineSilence, AQuietLineIsAskedThenDropped)
{
    run({{0, Step::LOOK, LineSilence::NOTHING, 100},
         {60, Step::LOOK, LineSilence::NOTHING, 40},
         {100, Step::LOOK, LineSilence::KEEP_ALIVE, 100},
         {350, Step::LOOK, LineSilence::KEEP_ALIVE, 50},
         {400, Step::LOOK, LineSilence::DROP, 0}});
}

TEST(LineSilence, InputRestartsTheCount)
{
    run({{90, Step::HEARD, LineSilence::NOTHING, 100}, {250, Step::LOOK, LineSilence::KEEP_ALIVE, 100}});
}

// Held back reads: no drop however long, a keep-alive each idle period,
// and the time held back is not counted as silence afterwards.
TEST(LineSilence, TimeWithReadsHeldBackIsNotSilence)
{
    run({{50, Step::PAUSE, LineSilence::NOTHING, 100},
         {149, Step::LOOK, LineSilence::NOTHING, 1},
         {150, Step::LOOK, LineSilence::KEEP_ALIVE, 0},
         {150, Step::KEEP_ALIVE_SENT, LineSilence::NOTHING, 100},
         {5000, Step::LOOK, LineSilence::KEEP_ALIVE, 0},
         {5000, Step::KEEP_ALIVE_SENT, LineSilence::NOTHING, 100},
         // 50 ms of silence before the pause count on.
         {6000, Step::RESUME, LineSilence::NOTHING, 50},
         {6030, Step::LOOK, LineSilence::NOTHING, 20},
         {6050, Step::LOOK, LineSilence::KEEP_ALIVE, 100},
         {6350, Step::LOOK, LineSilence::DROP, 0}});
}
