// SHA-256 fed in pieces. OpenSSL's libcrypto does the hashing: it uses the processor's SHA
// extensions where they exist, several times faster than a portable implementation
// (bench/checksum measures it against sha256sum).
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace base {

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

}  // namespace base
