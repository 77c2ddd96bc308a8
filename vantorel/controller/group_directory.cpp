#include "vantorel/controller/group_directory.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vantorel {

namespace {

long buffer_size(int name) {
    const long n = sysconf(name);
    return n > 0 ? n : 16384;
}

}  // namespace

std::optional<std::vector<std::string>> SystemGroupDirectory::groups_of(
    const std::string& user_name) {
    if (user_name.empty()) return std::nullopt;

    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(buffer_size(_SC_GETPW_R_SIZE_MAX));
    int rc;
    while ((rc = getpwnam_r(user_name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found) return std::nullopt;
    const gid_t primary = pw.pw_gid;

    // getgrouplist puts the primary group in the list and says how many
    // entries it needs when the list is too short.
    int count = 32;
    std::vector<gid_t> gids(count);
    while (getgrouplist(user_name.c_str(), primary, gids.data(), &count) < 0) {
        if (count <= static_cast<int>(gids.size())) count = static_cast<int>(gids.size()) * 2;
        gids.resize(count);
    }
    gids.resize(count);

    std::vector<std::string> names;
    std::vector<char> gbuf(buffer_size(_SC_GETGR_R_SIZE_MAX));
    for (gid_t gid : gids) {
        group gr{};
        group* got = nullptr;
        while ((rc = getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &got)) == ERANGE)
            gbuf.resize(gbuf.size() * 2);
        // A group id without a name in the database matches no group name.
        if (rc == 0 && got && got->gr_name) names.emplace_back(got->gr_name);
    }
    return names;
}

}  // namespace vantorel
