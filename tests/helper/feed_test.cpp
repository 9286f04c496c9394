// The one read of an image that feeds several drives: what each reader gets, who waits for whom
// with a file and with a stream, and a failure of the read.
#include "helper/write/feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "helper/write/writer.h"

namespace helper {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kSize = 24 * kMiB + 512;  // extents: six of the rest, then the head

std::byte patternAt(std::uint64_t offset) {
    return static_cast<std::byte>((offset ^ (offset >> 11) ^ (offset >> 19)) & 0xff);
}

/// The image's bytes at any offset (a raw image's file), or in order only (a decoded stream,
/// which may end `short_` bytes early).
class Pattern : public ByteSource {
  public:
    explicit Pattern(bool stream, std::uint64_t shortBy = 0)
        : stream_(stream), end_(kSize - shortBy) {}
    std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                 std::uint64_t offset) override {
        if (stream_ && offset != next_) {
            return std::unexpected(std::string("a stream read out of order"));
        }
        const auto n = static_cast<std::size_t>(
            offset >= end_ ? 0 : std::min<std::uint64_t>(len, end_ - offset));
        for (std::size_t i = 0; i < n; ++i) {
            static_cast<std::byte*>(buf)[i] = patternAt(offset + i);
        }
        next_ = offset + n;
        return n;
    }

  private:
    bool stream_;
    std::uint64_t end_;
    std::uint64_t next_ = 0;
};

/// Reads drive `d`'s extents `from`..`to` (indices of writeOrder) and checks their bytes.
void readExtents(Feed& feed, std::size_t d, std::size_t from, std::size_t to) {
    const std::vector<Extent> order = writeOrder(kSize);
    std::vector<std::byte> buf(kChunkSize);
    for (std::size_t i = from; i < to; ++i) {
        auto got = feed.source(d).read(buf.data(), order[i].length, order[i].offset);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(*got, order[i].length);
        for (std::uint64_t b = 0; b < order[i].length; b += 4093) {
            ASSERT_EQ(buf[b], patternAt(order[i].offset + b)) << "drive " << d << " extent " << i;
        }
    }
}

/// Waits (a few seconds at most) until `done` holds.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(Feed, WithAFileAReaderLeftBehindIsCutLooseAndReadsItsOwn) {
    FeedPlan plan;
    plan.file = std::make_unique<Pattern>(false);
    plan.size = kSize;
    Feed feed(std::move(plan), 2, 2);
    const std::size_t extents = writeOrder(kSize).size();
    // Drive 0 takes everything while drive 1 has taken nothing: drive 1 never held it back.
    readExtents(feed, 0, 0, extents);
    EXPECT_TRUE(feed.lagging(1));
    EXPECT_FALSE(feed.lagging(0));
    readExtents(feed, 1, 0, extents);
}

TEST(Feed, WithAStreamTheFastestWaitsWhileTheSlowestHoldsTheOldestChunk) {
    Pattern stream(true);
    FeedPlan plan;
    plan.stream = &stream;
    plan.size = kSize;
    Feed feed(std::move(plan), 2, 2);
    const std::size_t extents = writeOrder(kSize).size();
    readExtents(feed, 0, 0, 2);  // the ring's two chunks
    std::thread fast([&] { readExtents(feed, 0, 2, extents); });
    EXPECT_TRUE(eventually([&] { return feed.waiting(0); }));
    EXPECT_FALSE(feed.lagging(1));
    // Each chunk the slow one takes lets the fast one take one more.
    readExtents(feed, 1, 0, extents);
    fast.join();
}

TEST(Feed, ADroppedReaderHoldsNoOneBackAndAFailureIsEveryReadersOwn) {
    {
        Pattern stream(true);
        FeedPlan plan;
        plan.stream = &stream;
        plan.size = kSize;
        Feed feed(std::move(plan), 2, 2);
        feed.drop(1);
        readExtents(feed, 0, 0, writeOrder(kSize).size());
    }
    Pattern stream(true, 3 * kMiB);  // ends inside its sixth extent
    FeedPlan plan;
    plan.stream = &stream;
    plan.size = kSize;
    plan.shortText = "the decoded image ended early";
    Feed feed(std::move(plan), 2, 8);
    const std::vector<Extent> order = writeOrder(kSize);
    std::vector<std::byte> buf(kChunkSize);
    for (std::size_t d = 0; d < 2; ++d) {
        std::expected<std::size_t, std::string> got;
        for (std::size_t i = 0; i < order.size() && got; ++i) {
            got = feed.source(d).read(buf.data(), order[i].length, order[i].offset);
        }
        ASSERT_FALSE(got) << "drive " << d;
        EXPECT_EQ(got.error(), "the decoded image ended early");
    }
}

}  // namespace
}  // namespace helper
