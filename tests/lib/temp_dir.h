// A fresh directory for one test, removed with everything in it at the end of the scope; shared
// by every C++ test (include it as "tests/lib/temp_dir.h").
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace testlib {

/// Always under /tmp, not $TMPDIR: some tests hand the folder to an unprivileged user, who must be
/// able to reach it. A directory that cannot be made throws (GoogleTest fails the test with it).
class TempDir {
  public:
    TempDir() {
        std::string pattern = "/tmp/vantelio-test.XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// The path of `name` inside, as text: `dir / "image.iso"`.
    std::string operator/(std::string_view name) const {
        return path_.string() + "/" + std::string(name);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace testlib
