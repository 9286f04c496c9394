// The image's SHA-256: the app's sha256OfFile and the implementations it was chosen from
// (OpenSSL's libcrypto, GLib's GChecksum, libgcrypt, nettle), each reading the same 1 GiB file
// front to back in 1 MiB pieces, against `sha256sum FILE` run in the same round. Rounds rotate the
// order; the medians, the ratio of the medians and the median of the per-round ratios are printed.
//
//   bench_checksum [ROUNDS] [FOLDER] [--cold]
//
// ROUNDS defaults to 7, FOLDER (where the file is made) to $TMPDIR or /tmp. The file stays in
// the page cache (read once before the first round) so that the hashing, not the disk, is what
// is measured; --cold (root) drops the page cache before every run instead.
#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <unistd.h>

#ifdef HAVE_GCRYPT
#include <gcrypt.h>
#endif
#ifdef HAVE_NETTLE
#include <nettle/sha2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/sha256.h"
#include "base/fd.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = std::size_t{1} << 30;
// kFileBytes must stay a multiple of this, and this a multiple of 8, for makeFile to write exactly
// the full size: 1024 pieces of 131 072 words.
constexpr std::size_t kPiece = 1 << 20;

// Takes a copy, so sorting leaves the caller's list in order. An even count gives the mean of the
// middle two: 1, 2, 4, 10 gives 3. The list must not be empty, which main ensures by running at
// least one round.
double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string hexOf(const unsigned char* digest, std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, and leading zeros are kept: byte 0x0a gives "0a".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

/// Feeds the file to `update` in pieces of kPiece.
void readPieces(const std::string& path,
                const std::function<void(const void*, std::size_t)>& update) {
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<unsigned char> piece(kPiece);
    // A read may return less than a full piece, so n is passed on, not the buffer's size. An error
    // ends the loop just as the end of the file does; main's comparison of digests then catches a
    // hash of too few bytes.
    for (ssize_t n; (n = ::read(fd.get(), piece.data(), piece.size())) > 0;) {
        update(piece.data(), static_cast<std::size_t>(n));
    }
}

std::string withOpenSSL(const std::string& path) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    readPieces(path, [ctx](const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return hexOf(digest, length);
}

std::string withGLib(const std::string& path) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    readPieces(path, [sum](const void* p, std::size_t n) {
        g_checksum_update(sum, static_cast<const guchar*>(p), static_cast<gssize>(n));
    });
    // The string belongs to the checksum, so it is copied before the free.
    std::string hex = g_checksum_get_string(sum);
    g_checksum_free(sum);
    return hex;
}

#ifdef HAVE_GCRYPT
std::string withGcrypt(const std::string& path) {
    gcry_md_hd_t md = nullptr;
    gcry_md_open(&md, GCRY_MD_SHA256, 0);
    readPieces(path, [md](const void* p, std::size_t n) { gcry_md_write(md, p, n); });
    // gcry_md_read finishes the hash and returns a pointer into the handle, so the hex is made
    // before the close. A SHA-256 digest is 32 bytes.
    std::string hex = hexOf(gcry_md_read(md, GCRY_MD_SHA256), 32);
    gcry_md_close(md);
    return hex;
}
#endif

#ifdef HAVE_NETTLE
std::string withNettle(const std::string& path) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    // The context is a struct on this stack, not a handle, so it is captured by reference; a copy
    // would leave ctx without the data.
    readPieces(path, [&ctx](const void* p, std::size_t n) {
        sha256_update(&ctx, n, static_cast<const uint8_t*>(p));
    });
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);
    return hexOf(digest, SHA256_DIGEST_SIZE);
}
#endif

std::string withApp(const std::string& path) {
    auto hex = sha256OfFile(path);
    // An error text can't equal a digest, so main stops on it and prints it like a wrong result.
    return hex ? *hex : "error: " + hex.error();
}

// The time main takes for this includes starting the process and collecting its output, not the
// hashing alone. The output is the digest, then a space and the file name, so it is cut at the
// first space.
std::string withSha256sum(const std::string& path) {
    auto ran = base::runCollecting({"sha256sum", path});
    if (!ran) {
        return "error: " + ran.error().text;
    }
    if (!ran->outcome) {
        return "error: sha256sum: " + ran->outcome.error();
    }
    return ran->output.substr(0, ran->output.find(' '));
}

/// 1 GiB of varied bytes (xorshift), written once; why not, when it could not be.
std::expected<void, std::string> makeFile(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        return std::unexpected("cannot create " + path + ": " + base::errnoText(errno));
    }
    std::vector<std::uint64_t> block(kPiece / 8);
    // Must not be zero, or the shifts and xors would yield zeros for ever. The state runs on from
    // block to block, so the blocks differ, while every run of the program makes the same file.
    std::uint64_t x = 88172645463325252ULL;
    for (std::size_t written = 0; written < kFileBytes; written += kPiece) {
        for (auto& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        for (std::size_t done = 0; done < kPiece;) {
            // A write may take only part of the piece; the next one goes on from `done`.
            ssize_t n = ::write(fd.get(), bytes + done, kPiece - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::unexpected("cannot write " + path + ": " + base::errnoText(errno));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    return {};
}

// The sync comes first because the kernel drops only clean pages; those not yet written to disk
// would stay cached.
void dropCaches() {
    ::sync();
    std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    bool cold = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cold") == 0) {
            cold = true;
        } else if (positional++ == 0) {
            // The first argument other than --cold is always ROUNDS, so FOLDER can only follow it:
            // "bench_checksum /data" gives atoi 0, raised to 1 round, in the default folder.
            rounds = std::max(1, std::atoi(argv[i]));
        } else {
            folder = argv[i];
        }
    }
    if (cold && ::geteuid() != 0) {
        std::fprintf(stderr, "bench_checksum: --cold needs root (it drops the page cache)\n");
        return 2;
    }
    std::string dir = folder + "/vantelio-bench-checksum.XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name from here on.
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // Removes the folder and its 1 GiB file on every return below. The error_code form keeps
    // remove_all from throwing a filesystem error out of the destructor.
    struct Remove {
        std::string dir;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove{dir};
    const std::string file = dir + "/image.img.xz";
    if (auto made = makeFile(file); !made) {
        std::fprintf(stderr, "bench_checksum: %s\n", made.error().c_str());
        return 1;
    }

    struct Candidate {
        // Also the key of the maps below, so names must differ, and the baseline's must stay
        // "sha256sum", which the ratios look up.
        const char* name;
        std::string (*run)(const std::string&);
    };
    std::vector<Candidate> candidates = {
        {"sha256sum", withSha256sum},  // the baseline: first in the list, rotated like the rest
        {"app (sha256OfFile)", withApp}, {"OpenSSL libcrypto", withOpenSSL},
        {"GLib GChecksum", withGLib},
#ifdef HAVE_GCRYPT
        {"libgcrypt", withGcrypt},
#endif
#ifdef HAVE_NETTLE
        {"nettle", withNettle},
#endif
    };
#ifdef HAVE_GCRYPT
    // libgcrypt wants this call before any other, and the end of initialization declared before
    // hashing starts.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
#endif
    const std::string expected = withSha256sum(file);  // also brings the file into the cache
    if (expected.starts_with("error: ")) {
        std::fprintf(stderr, "bench_checksum: the baseline failed: %s\n",
                     expected.substr(7).c_str());
        return 1;
    }
    std::printf("1 GiB file, %s page cache, %d rounds; sha256sum says %s\n", cold ? "cold" : "warm",
                rounds, expected.c_str());

    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, std::vector<double>> ratios;
    for (int r = 0; r < rounds; ++r) {
        std::map<std::string, double> took;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            // Each round starts one candidate later, so none always gains or loses by its place:
            // with four, round 1 runs 1, 2, 3, 0.
            const auto& c = candidates[(k + static_cast<std::size_t>(r)) % candidates.size()];
            if (cold) {
                // Done before the clock starts, so its cost isn't counted.
                dropCaches();
            }
            auto start = Clock::now();
            std::string hex = c.run(file);
            std::chrono::duration<double> elapsed = Clock::now() - start;
            // A wrong digest ends the whole benchmark, so no time is reported for a run that
            // failed or hashed the wrong bytes.
            if (hex != expected) {
                std::fprintf(stderr, "bench_checksum: %s gave %s\n", c.name, hex.c_str());
                return 1;
            }
            took[c.name] = elapsed.count();
            seconds[c.name].push_back(elapsed.count());
        }
        // Ratios wait for the end of the round, since rotation may run the baseline after other
        // candidates.
        for (const auto& c : candidates) {
            ratios[c.name].push_back(took[c.name] / took["sha256sum"]);
        }
    }

    const double base = median(seconds["sha256sum"]);
    std::printf("%-20s %10s %10s %18s %18s\n", "", "median s", "MiB/s", "ratio of medians",
                "median of ratios");
    // The two ratios can differ: times 1, 4, 3 against a baseline of 2, 2, 6 give medians 3 / 2 =
    // 1.5, but per-round ratios 0.5, 2, 0.5 with median 0.5. Below 1 is faster than sha256sum. The
    // 1024 is the file's size in MiB and must follow kFileBytes.
    for (const auto& c : candidates) {
        double m = median(seconds[c.name]);
        std::printf("%-20s %10.3f %10.0f %18.3f %18.3f\n", c.name, m, 1024 / m, m / base,
                    median(ratios[c.name]));
    }
    return 0;
}
