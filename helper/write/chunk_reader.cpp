#include "helper/write/chunk_reader.h"

#include <exception>

namespace helper {

ChunkReader::ChunkReader(ByteSource& source, std::span<const Extent> extents, std::size_t slotSize,
                         std::size_t alignment, std::uint32_t roundTo, std::string what,
                         std::string shortText)
    : source_(source),
      extents_(extents),
      roundTo_(roundTo),
      what_(std::move(what)),
      shortText_(std::move(shortText)) {
    for (std::size_t i = 0; i < kRingSlots; ++i) {
        slots_.emplace_back(slotSize, alignment);
    }
    thread_ = std::thread([this] { run(); });
}

ChunkReader::~ChunkReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    source_.cancel();
    thread_.join();
}

Result<std::byte*> ChunkReader::acquire(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return filled_ > i || failure_; });
    if (filled_ <= i) {
        return std::unexpected(*failure_);
    }
    return slots_[i % kRingSlots].data();
}

void ChunkReader::release(std::size_t i) {
    {
        std::lock_guard lock(mutex_);
        released_ = i + 1;
    }
    changed_.notify_all();
}

void ChunkReader::run() {
    try {
        readAll();
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        failure_ = Failure{ExitCode::internalError, what_ + ": " + e.what()};
        changed_.notify_all();
    }
}

void ChunkReader::readAll() {
    for (std::size_t i = 0; i < extents_.size(); ++i) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || i - released_ < kRingSlots; });
            if (stop_) {
                return;
            }
        }
        const Extent& e = extents_[i];
        auto got =
            source_.read(slots_[i % kRingSlots].data(), roundUp(e.length, roundTo_), e.offset);
        std::lock_guard lock(mutex_);
        if (!got || *got < e.length) {
            failure_ =
                Failure{ExitCode::writeError, what_ + " failed at byte " +
                                                  std::to_string(e.offset + (got ? *got : 0)) +
                                                  ": " + (got ? shortText_ : got.error())};
            changed_.notify_all();
            return;
        }
        filled_ = i + 1;
        changed_.notify_all();
    }
}

}  // namespace helper
