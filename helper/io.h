// The block I/O the writer, verifier and formatter go through, so tests can inject faults.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace helper {

/// Positional reads and writes plus flush. The default implementation is the plain system call;
/// tests override single calls to corrupt a read-back or fail a write mid-way.
class Io {
  public:
    virtual ~Io() = default;
    virtual ssize_t pread(int fd, void* buf, std::size_t len, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t len, off_t offset);
    virtual int fdatasync(int fd);
};

/// The system-call implementation.
Io& systemIo();

/// Where a chunk reader takes bytes from: a file or a device read at any offset, or a stream
/// read in order (a decoded image).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    /// Reads up to `len` bytes at `offset`: the count (less than `len` only at the end), or the
    /// error text.
    virtual std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                         std::uint64_t offset) = 0;
    /// Ends a read that waits on a stream (its reader is being torn down); nothing for a file.
    virtual void cancel() {}
};

/// A file or device read with pread through `io`.
class FileSource : public ByteSource {
  public:
    FileSource(Io& io, int fd) : io_(io), fd_(fd) {}
    std::expected<std::size_t, std::string> read(void* buf, std::size_t len,
                                                 std::uint64_t offset) override;

  private:
    Io& io_;
    int fd_;
};

/// Reads until `len` bytes or end of file, retrying EINTR and short reads. Returns the byte
/// count (less than `len` only at end of file) or the errno value.
std::expected<std::size_t, int> readFull(Io& io, int fd, void* buf, std::size_t len,
                                         std::uint64_t offset);

/// Writes all `len` bytes, retrying EINTR and short writes. After a short write the next write
/// restarts at a multiple of `blockSize` (O_DIRECT needs aligned offsets). Returns errno on
/// failure; EIO when the device accepts nothing.
std::expected<void, int> writeFull(Io& io, int fd, const void* buf, std::size_t len,
                                   std::uint64_t offset, std::uint32_t blockSize);

/// fdatasync retried on EINTR; errno on failure.
std::expected<void, int> syncData(Io& io, int fd);

/// The largest logical block the helper's buffers are aligned and padded for; openDevice
/// refuses a disk with larger ones.
inline constexpr std::size_t kMaxBlockSize = 64 * 1024;

/// `n` rounded up to a multiple of `block`.
inline std::uint64_t roundUp(std::uint64_t n, std::uint64_t block) {
    return (n + block - 1) / block * block;
}

/// A zero-filled buffer aligned for O_DIRECT.
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    AlignedBuffer(std::size_t size, std::size_t alignment);
    std::byte* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

  private:
    struct Free {
        void operator()(std::byte* p) const;
    };
    std::unique_ptr<std::byte, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace helper
