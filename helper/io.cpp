/*
 * Wraps positional reads, writes and flushes in loops that finish the job or return an errno
 * value. The loops call the virtual Io methods, so a substitute Io sees each attempt, including
 * repeats. They use explicit offsets and leave the descriptor's file position alone. AlignedBuffer
 * supplies memory with the alignment direct I/O asks for.
 */
#include "helper/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text.h"

namespace helper {

ssize_t Io::pread(int fd, void* buf, std::size_t len, off_t offset) {
    return ::pread(fd, buf, len, offset);
}

ssize_t Io::pwrite(int fd, const void* buf, std::size_t len, off_t offset) {
    return ::pwrite(fd, buf, len, offset);
}

int Io::fdatasync(int fd) {
    return ::fdatasync(fd);
}

Io& systemIo() {
    static Io io;
    return io;
}

std::expected<std::size_t, int> readFull(Io& io, int fd, void* buf, std::size_t len,
                                         std::uint64_t offset) {
    auto* p = static_cast<std::byte*>(buf);
    std::size_t done = 0;
    while (done < len) {
        // Buffer position and offset advance together, so a short read resumes exactly where it
        // ended.
        ssize_t n = io.pread(fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::expected<std::size_t, std::string> FileSource::read(void* buf, std::size_t len,
                                                         std::uint64_t offset) {
    auto got = readFull(io_, fd_, buf, len, offset);
    if (!got) {
        return std::unexpected(base::errnoText(got.error()));
    }
    return *got;
}

std::expected<void, int> writeFull(Io& io, int fd, const void* buf, std::size_t len,
                                   std::uint64_t offset, std::uint32_t blockSize) {
    const auto* p = static_cast<const std::byte*>(buf);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = io.pwrite(fd, p + done, len - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        auto wrote = static_cast<std::size_t>(n);
        if (wrote < len - done) {
            // Resume on a block boundary; the bytes past it are simply written again.
            wrote -= wrote % blockSize;
        }
        // This also covers a short write of less than one block, which would otherwise be repeated
        // for ever.
        if (wrote == 0) {
            return std::unexpected(EIO);
        }
        done += wrote;
    }
    return {};
}

std::expected<void, int> syncData(Io& io, int fd) {
    while (io.fdatasync(fd) != 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return {};
}

AlignedBuffer::AlignedBuffer(std::size_t size, std::size_t alignment) : size_(size) {
    void* p = nullptr;
    // The error is returned rather than set in errno; the alignment must be a power of two and a
    // multiple of the pointer size.
    if (posix_memalign(&p, alignment, size) != 0) {
        throw std::bad_alloc();
    }
    std::memset(p, 0, size);
    data_.reset(static_cast<std::byte*>(p));
}

void AlignedBuffer::Free::operator()(std::byte* p) const {
    // Memory from posix_memalign has to go back through free, not the delete that unique_ptr uses
    // by default.
    std::free(p);
}

}  // namespace helper
