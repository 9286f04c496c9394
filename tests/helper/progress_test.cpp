/*
 * Feeds a progress reporter unit counts and compares the lines that reach a real pipe, then checks
 * that it still gets to 100 when the pipe has lost its reader. The write end must be closed before
 * drain(), which reads until end of file.
 */
#include "helper/progress.h"

#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace
}  // namespace helper
