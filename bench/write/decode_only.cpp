// The helper's decoder alone: a compressed image decoded as the child decodes it, each piece
// dropped. Prints the decoded bytes. Used by bench/write/decode to time the decoders.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/fd.h"
#include "helper/source/decode.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench-decode-only IMAGE\n", stderr);
        return 2;
    }
    base::Fd fd(::open(argv[1], O_RDONLY | O_CLOEXEC));
    std::uint8_t head[8] = {};
    const ssize_t n = fd ? ::pread(fd.get(), head, sizeof head, 0) : -1;
    const off_t size = fd ? ::lseek(fd.get(), 0, SEEK_END) : -1;
    if (n < 0 || size < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto format = helper::detectFormat(std::span(head, static_cast<std::size_t>(n)));
    auto decoded = helper::decodeImage(format, fd.get(), static_cast<std::uint64_t>(size),
                                       [](std::span<const std::byte>) { return true; }, {});
    if (!decoded) {
        std::fprintf(stderr, "%s: %s\n", argv[1], decoded.error().c_str());
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(*decoded));
    return 0;
}
