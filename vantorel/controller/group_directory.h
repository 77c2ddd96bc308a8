// Local group membership for the sign-in service's compliance level.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantorel {

class GroupDirectory {
  public:
    virtual ~GroupDirectory() = default;
    // The names of every group the account belongs to, its primary group
    // included; none when the account is unknown or the look-up failed.
    virtual std::optional<std::vector<std::string>> groups_of(const std::string& user_name) = 0;
};

// The system's user and group databases (getpwnam_r, getgrouplist,
// getgrgid_r). Group names are returned as stored, so comparing them is exact
// and case-sensitive.
class SystemGroupDirectory : public GroupDirectory {
  public:
    std::optional<std::vector<std::string>> groups_of(const std::string& user_name) override;
};

}  // namespace vantorel
