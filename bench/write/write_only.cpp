// The helper's write path alone (no checks, no verify): image to device, then fdatasync.
// Used by bench/write/run to time the write against dd.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>

#include "helper/write/writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench-write-only IMAGE DEVICE\n", stderr);
        return 2;
    }
    helper::ImageSource src{helper::Fd(::open(argv[1], O_RDONLY | O_CLOEXEC)), 0, argv[1]};
    helper::DeviceTarget dst{helper::Fd(::open(argv[2], O_RDWR | O_EXCL | O_DIRECT | O_CLOEXEC)), 0,
                             512, argv[2]};
    if (!src.fd || !dst.fd) {
        std::perror("open");
        return 1;
    }
    int blockSize = 512;
    off_t imageSize = ::lseek(src.fd.get(), 0, SEEK_END);
    if (imageSize <= 0 || ::ioctl(dst.fd.get(), BLKGETSIZE64, &dst.size) != 0 ||
        ::ioctl(dst.fd.get(), BLKSSZGET, &blockSize) != 0) {
        std::perror("size");
        return 1;
    }
    src.size = static_cast<std::uint64_t>(imageSize);
    dst.blockSize = static_cast<std::uint32_t>(blockSize);
    helper::Progress progress(-1, 1);
    auto r = helper::writeImage(src, dst, helper::systemIo(), progress);
    if (r) {
        r = helper::flushDevice(dst, helper::systemIo());
    }
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    return 0;
}
