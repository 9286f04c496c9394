/*
 * Turns the uid that pkexec or sudo reports into a User with its groups, and gives a process that
 * user's rights or those of nobody. requestingUser checks the value with parseUid before it looks
 * the user up; becomeUser applies such a User later. Failures come back as values.
 */
#include "helper/source/user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace helper {
namespace {

// from_chars takes no minus sign or space here and fails beyond 32 bits: "1000" passes, "-1" and
// "1000x" do not. 4294967295 is refused because setresuid reads (uid_t)-1 as "leave this id as it
// is".
std::optional<uid_t> parseUid(std::string_view s) {
    std::uint32_t uid = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), uid);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
        uid == static_cast<std::uint32_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<uid_t>(uid);
}

}  // namespace

Result<std::optional<User>> requestingUser(const char* pkexecUid, const char* sudoUid) {
    const char* name = pkexecUid ? "PKEXEC_UID" : "SUDO_UID";
    const char* value = pkexecUid ? pkexecUid : sudoUid;
    if (value == nullptr) {
        return std::nullopt;
    }
    auto who = [&] { return std::string(name) + " is \"" + value + "\""; };
    auto uid = parseUid(value);
    if (!uid) {
        return fail(ExitCode::notRoot, "cannot tell who asked for the job: " + who());
    }
    // The strings in `pw` point into this buffer, so it must live until getgrouplist has used
    // pw_name.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return fail(ExitCode::notRoot, "cannot tell who asked for the job: " + who() +
                                           ", and there is no user with that id");
    }
    User user{*uid, pw.pw_gid, {}};
    // With more than 64 groups getgrouplist returns -1 and stores the count it needs, say 100, for
    // the next round; with 5, the last resize trims the list to 5.
    int count = 64;
    user.groups.resize(static_cast<std::size_t>(count));
    while (getgrouplist(pw.pw_name, pw.pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<std::size_t>(count));
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}

std::expected<void, int> becomeUser(const User& user) {
    // The user ids change last: the two calls before need the privilege that setresuid gives up.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
        ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

std::expected<void, int> becomeNobody() {
    constexpr id_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

}  // namespace helper
