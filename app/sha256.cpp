/*
 * Hashes a file piece by piece through an OpenSSL digest context, reporting progress on the way.
 * sha256OfFile takes the file's size once, before reading; the percentages and the checks for a
 * changed file both rest on that number. A turn of its loop asks whether to stop, reads, hashes,
 * counts and reports, in that order. The digest is finished only after the byte count has matched
 * the size.
 */
#include "app/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/fd.h"
#include "base/text.h"

// Keeps the OpenSSL types out of the header; the deleter frees the context together with its
// owner.
struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Neither fails but for want of memory, which the first update would then meet.
    if (state_->ctx) {
        EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
    }
}
// Defaulted here and not in the header because unique_ptr needs the complete State to destroy it.
// A moved-from Sha256 holds no state and must not be fed or finished.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
    EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xa7 becomes "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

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
