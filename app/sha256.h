// The SHA-256 of an image file as downloaded, computed with the user's rights. OpenSSL's
// libcrypto does the hashing: it uses the processor's SHA extensions where they exist, several
// times faster than a portable implementation (bench/checksum measures it against sha256sum).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

/// A SHA-256 fed in pieces.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::byte> bytes);
    /// The digest of everything fed so far, as 64 lower-case hexadecimal digits. Ends the hash:
    /// feed nothing after it.
    std::string finishHex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// What sha256OfFile reports while it reads, and asks whether to go on.
struct HashWatch {
    /// Called with the whole percent of the file read each time it grows (0 first, 100 last).
    std::function<void(int)> progress;
    /// Asked before each piece is read: true stops the work, which then fails with "cancelled".
    std::function<bool()> stopped;
};

/// The SHA-256 of the regular file at `path`, front to back, as 64 lower-case hexadecimal
/// digits. Fails with "<path>: <reason>" when it cannot be opened or read or is not a regular
/// file, "<path>: changed size while it was read" when it does, and "cancelled" when stopped.
std::expected<std::string, std::string> sha256OfFile(const std::string& path,
                                                     const HashWatch& watch = {});
