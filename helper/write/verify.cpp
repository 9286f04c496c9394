/*
 * Checks what a write left on the device by rereading it and hashing it again, extent by extent.
 * The extents and hashes recorded during the write are put in offset order, a chunk reader fetches
 * them from the device into the read-back ring, and each hash is compared with the recorded one.
 * The image file is opened up again only after a mismatch, to turn "this extent differs" into an
 * exact byte where that is possible. The first mismatch, read error or stop ends the run.
 */
#include "helper/write/verify.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include "helper/stop.h"
#include "helper/write/chunk_reader.h"

namespace helper {
namespace {

/// The first byte of `e` where the device's bytes `back` differ from the raw image's; nullopt
/// when the image cannot be read to tell.
std::optional<std::uint64_t> firstDifference(const ImageSource& image, Io& io, const Extent& e,
                                             const std::byte* back) {
    // Without a descriptor there is no file to reread, so the caller reports the extent's whole
    // range instead of a byte.
    if (!image.fd) {
        return std::nullopt;
    }
    std::vector<std::byte> want(static_cast<std::size_t>(e.length));
    auto got = readFull(io, image.fd.get(), want.data(), want.size(), e.offset);
    if (!got || *got != want.size()) {
        return std::nullopt;
    }
    auto* diff = std::mismatch(back, back + e.length, want.data()).first;
    // The hashes differed but the file now equals the device, so no single byte can be named.
    if (diff == back + e.length) {
        return std::nullopt;
    }
    // The position inside the extent becomes an image offset: a difference at index 5 of an extent
    // starting at 1048576 gives 1048581.
    return e.offset + static_cast<std::uint64_t>(diff - back);
}

}  // namespace

Result<> verifyImage(const ImageSource& image, const DeviceTarget& device, Io& io,
                     Progress& progress, const Written& written, BurnBuffers* buffers) {
    std::optional<BurnBuffers> own;
    if (!buffers) {
        buffers = &own.emplace();
    }
    const std::string when = "while verifying " + device.path;
    // The device is read in the order of its offsets (the head, written last, first).
    std::vector<std::size_t> index(written.hashes.size());
    // Sorting indices rather than the extents keeps the link from each extent to its hash, as both
    // vectors share the write order. Sizing by the hashes leaves out extents that never got one.
    std::iota(index.begin(), index.end(), std::size_t{0});
    std::sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        return written.extents[a].offset < written.extents[b].offset;
    });
    std::vector<Extent> order;
    for (std::size_t i : index) {
        order.push_back(written.extents[i]);
    }
    FileSource disk(io, device.fd.get());
    ChunkReader actual({&disk, order, device.blockSize, "reading back " + device.path,
                        "the device ended early", when},
                       buffers->readBack);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (int sig = stopSignal()) {
            return stopped(sig, when);
        }
        auto back = actual.acquire(i);
        if (!back) {
            return std::unexpected(back.error());
        }
        const Extent& e = order[i];
        // `i` counts in offset order, so `index[i]` leads back to the hash's place in write order.
        // Only `e.length` bytes are hashed, which leaves out device bytes that merely share the
        // image's last block.
        if (hashOf(*back, e.length) != written.hashes[index[i]]) {
            if (auto at = firstDifference(image, io, e, *back)) {
                return fail(ExitCode::verifyMismatch,
                            "verification failed: " + device.path + " differs from image " +
                                image.path + " at byte " + std::to_string(*at),
                            {codes::verifyMismatch,
                             {{"offset", std::to_string(*at)},
                              {"drive", device.path},
                              {"image", image.path}}},
                            "verification failed at byte " + groupDigits(*at) + ": " + device.path +
                                " does not hold the image " + image.path);
            }
            // The range is inclusive: offset 1048576 with length 4096 ends at 1052671.
            const std::uint64_t last = e.offset + e.length - 1;
            return fail(ExitCode::verifyMismatch,
                        "verification failed: " + device.path + " differs from image " +
                            image.path + " between bytes " + std::to_string(e.offset) + " and " +
                            std::to_string(last),
                        {codes::verifyMismatchRange,
                         {{"from", std::to_string(e.offset)},
                          {"to", std::to_string(last)},
                          {"drive", device.path},
                          {"image", image.path}}},
                        "verification failed between bytes " + groupDigits(e.offset) + " and " +
                            groupDigits(last) + ": " + device.path + " does not hold the image " +
                            image.path);
        }
        // The slot is given back only now because `firstDifference` still reads from it after a
        // mismatch.
        actual.release(i);
        progress.advance(e.length);
    }
    return {};
}

}  // namespace helper
