#include "helper/progress.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <utility>
#include <vector>

#include "test_util.h"

namespace helper {
namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = Fd(fds[0]);
        write = Fd(fds[1]);
    }
    Fd read, write;
};

TEST(Progress, OneLinePerWholePercentAndOneHundredOnlyAtTheEnd) {
    Pipe p;
    Progress progress(p.write.get(), 1000);
    progress.start();
    progress.advance(4);    // 0.4 %: no change
    progress.advance(6);    // 1 %
    progress.advance(5);    // 1.5 %: no change
    progress.advance(30);   // 4 %
    // 4 + 6 + 5 + 30 + 955 makes exactly 1000 units, yet the line is 99: only finish() brings 100.
    progress.advance(955);  // all units done, not finished
    progress.advance(10);   // more than the total
    progress.finish();
    p.write.reset();
    EXPECT_EQ(testing::drain(p.read.get()),
              "PROGRESS:0\nPROGRESS:1\nPROGRESS:4\nPROGRESS:99\nPROGRESS:100\n");
}

TEST(Progress, AVanishedReaderDoesNotStopTheJob) {
    auto old = ::signal(SIGPIPE, SIG_IGN);  // as the helper runs
    Pipe p;
    p.read.reset();
    Progress progress(p.write.get(), 10);
    progress.start();
    progress.advance(5);
    progress.finish();
    EXPECT_EQ(progress.percent(), 100);
    ::signal(SIGPIPE, old);
}

TEST(RateMeter, AtMostOncePerSecondFromTheUnitsOfThatTime) {
    using namespace std::chrono_literals;
    RateMeter meter;
    const RateMeter::Clock::time_point t0{};
    constexpr std::uint64_t kTotal = 100'000'000;
    // The first sample only starts the count; nothing within the second after it.
    EXPECT_FALSE(meter.sample(0, kTotal, t0));
    EXPECT_FALSE(meter.sample(5'000'000, kTotal, t0 + 999ms));
    // 20 MB in 2 s: 10 MB/s, 80 MB left: 8 s.
    auto rate = meter.sample(20'000'000, kTotal, t0 + 2s);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->perSecond, 10'000'000u);
    EXPECT_EQ(rate->secondsLeft, 8);
    EXPECT_EQ(RateMeter::line(*rate), "RATE:10000000 8");
    // A drive that stopped moving: no speed, time left unknown; a part second rounds up.
    rate = meter.sample(20'000'000, kTotal, t0 + 3s);
    ASSERT_TRUE(rate);
    EXPECT_EQ(RateMeter::line(*rate), "RATE:0 -1");
    rate = meter.sample(50'000'000, kTotal, t0 + 4500ms);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->perSecond, 20'000'000u);
    EXPECT_EQ(rate->secondsLeft, 3);
}

TEST(Progress, AWatcherIsToldTheUnitsAndThePercentage) {
    Progress progress(-1, 200);
    std::vector<std::pair<std::uint64_t, int>> told;
    progress.observe([&](std::uint64_t done, int percent) { told.emplace_back(done, percent); });
    progress.advance(1);
    progress.advance(199);
    progress.finish();
    const std::vector<std::pair<std::uint64_t, int>> want{{1, 0}, {200, 99}, {200, 100}};
    EXPECT_EQ(told, want);
}

}  // namespace
}  // namespace helper
