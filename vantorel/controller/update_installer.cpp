/*
 * Turns a downloaded zip archive into a running installer. The address gives the archive name and
 * the archive name gives the stem; prepare_installer then clears old files, unpacks through
 * extract_archive, has the verifier check dir/stem and makes it executable, and start_detached
 * launches it. Extraction treats members in two ways: one with an unsuitable name, type or place
 * is skipped and noted, while a read or write error ends the whole run. Call start_detached only
 * with the path of a result whose ok is true, since the path is filled in on failure as well.
 */
#include "vantorel/controller/update_installer.h"

#include "vantorel/controller/update_transfer.h"
#include "vantorel/util/console.h"

#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <regex>
#include <thread>

// POSIX leaves this declaration to the program. start_detached passes it on, so the installer
// inherits this program's environment.
extern char** environ;

namespace vantorel::update_installer {

namespace fs = std::filesystem;

std::optional<std::string> suite_archive_name(const std::string& file_url) {
    static const std::regex plain_zip("[A-Za-z0-9._-]+\\.zip");
    const auto seg = update_transfer::last_path_segment(file_url);
    // The match covers the whole decoded segment. "a%2Fb.zip" arrives here as "a/b.zip" and is
    // refused because of the slash, so the result is a single file name.
    if (!seg || !std::regex_match(*seg, plain_zip)) return std::nullopt;
    return seg;
}

std::string archive_stem(const std::string& archive_name) {
    // Only the last extension goes, so the dots inside a version number stay.
    return fs::path(archive_name).stem().string();
}

fs::path sanitize_member_name(std::string_view name) {
    std::string s(name);
    // Separators are unified before the split, so both kinds are cut alike. "C:\..\bin//setup"
    // becomes "/../bin//setup" once the drive is gone, and its parts "", "..", "bin", "" and
    // "setup" leave "bin/setup".
    for (char& c : s)
        if (c == '\\') c = '/';
    // A drive letter ("C:") at the start.
    if (s.size() >= 2 && s[1] == ':' &&
        ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
        s.erase(0, 2);
    fs::path out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find('/', start), s.size());
        const std::string part = s.substr(start, end - start);
        // A part never holds a slash, so appending it cannot turn the result into an absolute
        // path.
        if (!part.empty() && part != "." && part != "..") out /= part;
        start = end + 1;
    }
    return out;
}

namespace {

// True when `p` is `base` or lies below it (both already resolved).
bool within(const fs::path& p, const fs::path& base) {
    // Compares whole path components, not characters: "/opt/inst2" is not within "/opt/inst",
    // though the text starts the same.
    auto b = base.begin();
    auto q = p.begin();
    for (; b != base.end(); ++b, ++q) {
        if (b->empty()) continue;  // trailing separator of base
        if (q == p.end() || *q != *b) return false;
    }
    return true;
}

bool resolved_within(const fs::path& p, const fs::path& base) {
    std::error_code ec;
    // Resolves links in the part of the path that exists and keeps the rest as written, so it also
    // works for members not yet unpacked. A path that cannot be resolved counts as outside.
    const fs::path r = fs::weakly_canonical(p, ec);
    return !ec && within(r, base);
}

std::string zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        // One write may take fewer bytes than asked: if 4096 of 65536 go out, the loop continues
        // with the remaining 61440. An interrupted call is repeated.
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

ExtractResult extract_archive(const fs::path& archive, const fs::path& dir,
                              const std::function<bool()>& should_stop) {
    ExtractResult r;
    auto stop = [&] { return should_stop && should_stop(); };
    std::error_code ec;
    // The folder is resolved once, because within() compares resolved paths and a link in `dir`
    // itself would otherwise make members look foreign.
    const fs::path base = fs::canonical(dir, ec);
    if (ec) {
        r.error = fmt::format("the folder {} is missing", dir.string());
        return r;
    }

    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        r.error = fmt::format("{} could not be read: {}", archive.filename().string(),
                              zip_error_text(err));
        return r;
    }
    struct Closer {
        zip_t* z;
        // Runs on every return below. Discarding closes the archive without writing anything back
        // to it.
        ~Closer() { zip_discard(z); }
    } closer{za};

    auto skip = [&](const std::string& name, const std::string& why) {
        console::print(fmt::format("Archive member {} skipped: {}", name, why));
        r.skipped.push_back(name + ": " + why);
    };

    std::array<char, 64 * 1024> buf{};
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        if (stop()) {
            r.stopped = true;
            r.error = "stopped";
            return r;
        }
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        if (!raw_name) {
            r.error =
                fmt::format("member {} of {} has no readable name", i, archive.filename().string());
            return r;
        }
        const std::string name(raw_name);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, index, 0, &opsys, &attributes);
        // Archives made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0100644,
        // a regular file. For other systems the mode stays 0, and only a trailing separator marks
        // a folder.
        const mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
        if (S_ISLNK(mode)) {
            skip(name, "symbolic link");
            continue;
        }
        const bool is_dir =
            S_ISDIR(mode) || (!name.empty() && (name.back() == '/' || name.back() == '\\'));

        const fs::path rel = sanitize_member_name(name);
        if (rel.empty()) {
            if (!is_dir) skip(name, "no file name");
            continue;
        }
        const fs::path dest = base / rel;
        // Checked before any folder is made, since create_directories would follow a link already
        // in the folder and build the path outside.
        if (!resolved_within(dest.parent_path(), base)) {
            skip(name, "outside the installer folder");
            continue;
        }
        if (is_dir) {
            fs::create_directories(dest, ec);
            // The member itself may name an existing link to a folder, which create_directories
            // accepts, so the finished path is resolved as well.
            if (ec || !resolved_within(dest, base)) skip(name, "folder could not be made");
            continue;
        }
        fs::create_directories(dest.parent_path(), ec);
        if (ec || !resolved_within(dest.parent_path(), base)) {
            skip(name, "folder could not be made");
            continue;
        }

        Fd out;
        // O_NOFOLLOW covers the last component, which the parent check does not: an existing link
        // there makes the open fail and the member is skipped. A repeated name overwrites the
        // earlier content. The file is not executable yet; prepare_installer changes that after
        // the check.
        out.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out.fd < 0) {
            skip(name, std::strerror(errno));
            continue;
        }
        zip_file_t* zf = zip_fopen_index(za, index, 0);
        if (!zf) {
            r.error = fmt::format("member {} could not be read: {}", name, zip_strerror(za));
            return r;
        }
        bool read_ok = true;
        bool write_ok = true;
        while (true) {
            if (stop()) {
                zip_fclose(zf);
                r.stopped = true;
                r.error = "stopped";
                return r;
            }
            const zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
            if (got < 0) {
                read_ok = false;
                break;
            }
            if (got == 0) break;
            if (!write_all(out.fd, buf.data(), static_cast<std::size_t>(got))) {
                write_ok = false;
                break;
            }
        }
        // Must be read before zip_fclose, which frees `zf`.
        const std::string file_error = zip_file_strerror(zf);
        const int close_rc = zip_fclose(zf);
        if (!read_ok || close_rc != 0) {
            // A member that broke off is listed too, so `written` can name an incomplete file.
            r.written.push_back(dest);
            r.error = fmt::format("member {} could not be read: {}", name, file_error);
            return r;
        }
        r.written.push_back(dest);
        if (!write_ok) {
            r.error = fmt::format("member {} could not be written: {}", name, std::strerror(errno));
            return r;
        }
    }
    r.ok = true;
    return r;
}

PreparedInstaller prepare_installer(const fs::path& archive, const fs::path& dir,
                                    const std::string& stem, const InstallerVerifier& verifier,
                                    const std::function<bool()>& should_stop) {
    PreparedInstaller p;
    p.installer = dir / stem;
    const fs::path sig = dir / (stem + ".sig");
    std::error_code ec;
    // Nothing left from an earlier archive may stand in for this one's files.
    fs::remove(p.installer, ec);
    fs::remove(sig, ec);

    auto fail = [&](std::string why) {
        std::error_code ec2;
        // Keeps a rejected or half-written installer from staying under the expected name.
        fs::remove(p.installer, ec2);
        p.reason = std::move(why);
        return p;
    };

    const ExtractResult ex = extract_archive(archive, dir, should_stop);
    if (ex.stopped) {
        p.stopped = true;
        return fail("stopped");
    }
    if (!ex.ok) return fail(fmt::format("the archive could not be unpacked: {}", ex.error));
    // symlink_status does not follow links, so a link with the installer's name is not taken for a
    // regular file.
    const auto st = fs::symlink_status(p.installer, ec);
    if (ec || !fs::is_regular_file(st))
        return fail(fmt::format("the archive holds no installer named {}", stem));
    const VerifyResult v = verifier.verify(p.installer);
    // Asked again because the verifier is not given `should_stop` and a request may have come in
    // meanwhile.
    if (should_stop && should_stop()) {
        p.stopped = true;
        return fail("stopped");
    }
    if (!v.ok) return fail(v.reason);
    // Comes last, so the file gets its execute permission only after the verifier has accepted it.
    if (::chmod(p.installer.c_str(), 0755) != 0)
        return fail(
            fmt::format("the installer could not be made executable: {}", std::strerror(errno)));
    p.ok = true;
    return p;
}

StartResult start_detached(const fs::path& program) {
    StartResult r;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // None of this program's files, sockets or databases go to the installer.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Blocked and ignored signals survive an exec. The installer therefore starts with an empty
    // mask and default handling of these four, whatever this program has set.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default set take effect only when their flags are given here.
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so `rc` is used and not errno.
    if (rc != 0) {
        r.error = std::strerror(rc);
        return r;
    }
    // Collects the exit status so that the ended installer does not remain as a zombie. The status
    // is not looked at: `ok` tells that the installer started, not that it succeeded.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    r.ok = true;
    return r;
}

}  // namespace vantorel::update_installer
