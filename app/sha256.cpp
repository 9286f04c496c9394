#include "app/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/fd.h"
#include "base/text.h"

namespace {

/// Pieces of 1 MiB: large enough that the system calls cost nothing beside the hashing, small
/// enough that a stop is seen within a millisecond or so.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

std::expected<std::string, std::string> sha256OfFile(const std::string& path,
                                                     const HashWatch& watch) {
    auto failed = [&path](int err) { return std::unexpected(path + ": " + base::errnoText(err)); };
    // Not blocking on open: a FIFO by that name is refused below rather than waited on.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return failed(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(path + ": not a regular file");
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto total = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t done = 0;
    int shown = -1;
    auto report = [&] {
        // An empty file counts as complete, which also avoids dividing by zero. Multiplying before
        // dividing keeps the fraction: 1 MiB of 3 MiB gives 33.
        int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        // Starting from -1 lets the first 0 through; after that a piece that leaves the percentage
        // unchanged is not reported.
        if (percent != shown && watch.progress) {
            shown = percent;
            watch.progress(percent);
        }
    };
    report();

    Sha256 hash;
    std::vector<std::byte> piece(kPiece);
    for (;;) {
        if (watch.stopped && watch.stopped()) {
            return std::unexpected(std::string("cancelled"));
        }
        ssize_t n = ::read(fd.get(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failed(errno);
        }
        if (n == 0) {
            break;
        }
        hash.update(std::span(piece).first(static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
        // Growth is caught before reporting, so no percentage above 100 is passed on.
        if (done > total) {
            return std::unexpected(path + ": changed size while it was read");
        }
        report();
    }
    // Reaching the end early means that the file shrank, and the digest would cover only what was
    // left.
    if (done != total) {
        return std::unexpected(path + ": changed size while it was read");
    }
    report();
    return hash.finishHex();
}
