// The suite's installer archive: its file name from the download address, its
// unpacking into the installer folder, the installer's check and its start.
//
// Unpacking never writes outside the folder: a member's drive letter, leading
// separators and ".." steps are dropped ("\" counts as a separator), symbolic
// links are not extracted, and a member that would still land outside (through
// a link already in the folder) is skipped.
#pragma once

#include "vantorel/controller/installer_verifier.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::update_installer {

// The archive's file name: the last path segment of the address,
// percent-decoded, when it is a plain name ending in ".zip"
// ([A-Za-z0-9._-]+\.zip); otherwise nothing.
std::optional<std::string> suite_archive_name(const std::string& file_url);

// "vt_suite_3.8.0.1.zip" -> "vt_suite_3.8.0.1".
std::string archive_stem(const std::string& archive_name);

// The member name as a path relative to the folder, or an empty path when
// nothing is left of it.
std::filesystem::path sanitize_member_name(std::string_view name);

struct ExtractResult {
    bool ok = false;  // the archive was read to the end
    bool stopped = false;
    std::string error;
    std::vector<std::filesystem::path> written;
    std::vector<std::string> skipped;  // "name: why"
};

// Unpacks every member into `dir` (which must exist), checking `should_stop`
// between reads. Skipped members are printed.
ExtractResult extract_archive(const std::filesystem::path& archive,
                              const std::filesystem::path& dir,
                              const std::function<bool()>& should_stop = {});

struct PreparedInstaller {
    bool ok = false;
    bool stopped = false;
    std::filesystem::path installer;
    std::string reason;  // why not (empty when ok)
};

// Unpacks the archive into `dir` and checks the installer `dir`/`stem`: it
// must be a regular file that `verifier` accepts; it is then made executable.
// An installer of that name (and its signature) left from before is removed
// first; one that fails the check is removed again.
PreparedInstaller prepare_installer(const std::filesystem::path& archive,
                                    const std::filesystem::path& dir, const std::string& stem,
                                    const InstallerVerifier& verifier,
                                    const std::function<bool()>& should_stop = {});

struct StartResult {
    bool ok = false;
    std::string error;
};

// Starts `program` in a session of its own, without arguments and without a
// shell, and does not wait for it (it is reaped in the background).
StartResult start_detached(const std::filesystem::path& program);

}  // namespace vantorel::update_installer
