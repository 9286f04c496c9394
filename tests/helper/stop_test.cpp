// The stop request as something a job can wait on: the descriptor wakes a poll() at once.
#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include "helper/stop.h"

namespace helper {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(Stop, DescriptorWakesOnARequestAndRestsWhenCleared) {
    requestStop(0);
    EXPECT_FALSE(stopRequested());
    EXPECT_FALSE(readable(stopFd()));
    requestStop(SIGTERM);
    EXPECT_TRUE(stopRequested());
    EXPECT_TRUE(readable(stopFd()));
    EXPECT_TRUE(readable(stopFd())) << "it stays readable for every later wait";
    requestStop(0);
    EXPECT_FALSE(readable(stopFd()));
}

TEST(Stop, ASignalWakesTheDescriptorAndTheFirstSignalIsKept) {
    requestStop(0);
    catchStopSignals();
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(stopSignal(), SIGINT);
    EXPECT_TRUE(readable(stopFd()));
    requestStop(0);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
}  // namespace helper
