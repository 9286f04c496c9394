// The helper's write path alone (no device checks, no verify): the image opened (and, when
// compressed, sized and decoded in a child) as the helper does, written to the device, then
// fdatasync. Used by bench/write/run to time the write against dd and its pipelines.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>

#include "helper/source/image.h"
#include "helper/write/writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: bench-write-only IMAGE DEVICE\n", stderr);
        return 2;
    }
    auto image = helper::openImage(argv[1], std::nullopt);
    helper::Result<> r = image ? helper::readImageSize(*image, {}) : std::unexpected(image.error());
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    helper::DeviceTarget dst{helper::Fd(::open(argv[2], O_RDWR | O_EXCL | O_DIRECT | O_CLOEXEC)), 0,
                             512, argv[2]};
    int blockSize = 512;
    if (!dst.fd || ::ioctl(dst.fd.get(), BLKGETSIZE64, &dst.size) != 0 ||
        ::ioctl(dst.fd.get(), BLKSSZGET, &blockSize) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    dst.blockSize = static_cast<std::uint32_t>(blockSize);
    helper::Progress progress(-1, 1);
    helper::Written written;
    r = helper::writeImage(*image, dst, helper::systemIo(), progress, written);
    if (r) {
        r = helper::flushDevice(dst, helper::systemIo());
    }
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message.c_str());
        return 1;
    }
    return 0;
}
