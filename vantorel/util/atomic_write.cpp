/*
 * Both public writers run through write_and_place, which reserves an empty temporary file, lets
 * the caller fill it, syncs it, moves it to the target and then syncs the folder. They differ only
 * in whether the move may replace an existing file. Errors from any step before the folder sync
 * remove the temporary file, and those reported as FileWriteError name the target, not the
 * temporary path. temporary_file_name and temporary_file_owner are a pair: the second takes apart
 * exactly the layout the first builds, so a change to one needs the same change in the other.
 */
#include "vantorel/util/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace vantorel::util_file_io {

namespace fs = std::filesystem;

// The base class is initialised before the members, so the message is built while both strings
// still hold their text; only then are they moved.
FileWriteError::FileWriteError(std::string file, std::string cause)
    : std::runtime_error(file + ": " + cause), file_(std::move(file)), cause_(std::move(cause)) {}

namespace {

constexpr std::string_view kTmpSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;

std::string random_chars() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock.
    thread_local std::mt19937 rng{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the closing NUL: 36 characters give a size of 37
    // and a last index of 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
    std::string out;
    for (std::size_t i = 0; i < kRandomChars; ++i)
        out += kChars[pick(rng)];
    return out;
}

// Reserves a new temporary name beside `target`: created empty, with the
// permissions a new file gets (0666 less the umask).
std::string create_temporary(const std::string& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporary_file_name(target);
        // O_EXCL makes the test for the name and the creation one step, so two writers can't end
        // up with the same temporary file.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another try; a missing folder or a lack of permission would
        // fail the same way again.
        if (errno != EEXIST) throw FileWriteError(target, std::strerror(errno));
    }
    throw FileWriteError(target, "no free temporary name");
}

// A bare file name has no parent path, and an empty string can't be opened as a folder, so "a.h5"
// gives "." while "/data/a.h5" gives "/data".
std::string folder_of(const std::string& path) {
    const fs::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

enum class Placing { replace, no_replace };

// Moves `tmp` to `target`; false with errno set on failure.
bool place(const std::string& tmp, const std::string& target, Placing how) {
    if (how == Placing::replace) return ::rename(tmp.c_str(), target.c_str()) == 0;
    return rename_no_replace(tmp, target);
}

void write_and_place(const std::string& target,
                     const std::function<void(const std::string& tmp_path)>& write, Placing how) {
    const std::string tmp = create_temporary(target);
    // Uses the error_code form of remove so that a failed clean-up doesn't throw and hide the
    // error being reported.
    auto discard = [&] {
        std::error_code ec;
        fs::remove(tmp, ec);
    };
    try {
        write(tmp);
        // The content must reach the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file. The sync opens the file anew, so `write` must have
        // flushed its own buffers by the time it returns.
        sync_file(tmp);
    } catch (const FileWriteError& e) {
        discard();
        // Takes cause() and not what(), which would put the temporary file's path into the
        // message. This handler must stay ahead of the std::exception one, which would also match.
        throw FileWriteError(target, e.cause());
    } catch (const std::exception& e) {
        discard();
        throw FileWriteError(target, e.what());
    } catch (...) {
        discard();
        throw;
    }
    if (!place(tmp, target, how)) {
        // Saved first because removing the temporary file may change errno.
        const int err = errno;
        discard();
        // The fixed text lets callers compare the cause with kFileExistsCause, whatever strerror
        // would say in the current locale.
        throw FileWriteError(target, err == EEXIST ? kFileExistsCause : std::strerror(err));
    }
    // The file is complete and in place; a folder that cannot be synced (some
    // network file systems) does not undo that.
    try {
        sync_folder(folder_of(target));
    } catch (const FileWriteError&) {
    }
}

void sync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw FileWriteError(path, std::strerror(errno));
    int rc;
    do {
        // A signal can interrupt fsync, so EINTR means trying again.
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // close may overwrite errno, so the result of fsync is kept first.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw FileWriteError(path, std::strerror(err));
}

}  // namespace

std::string temporary_file_name(const std::string& target) {
    return target + "." + std::to_string(::getpid()) + "." + random_chars() +
           std::string(kTmpSuffix);
}

// Works from the end, since the target's name may itself contain dots. For
// "20240105_003.h5.4711.k3x9q0.tmp" it removes ".tmp", then ".k3x9q0", and reads what follows the
// last dot left, "4711".
std::optional<pid_t> temporary_file_owner(std::string_view name) {
    const std::size_t sep = name.find_last_of('/');
    if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
    // <target>.<pid>.<six characters>.tmp
    if (!name.ends_with(kTmpSuffix)) return std::nullopt;
    name.remove_suffix(kTmpSuffix.size());
    if (name.size() < kRandomChars + 1 || name[name.size() - kRandomChars - 1] != '.')
        return std::nullopt;
    // The casts matter because the character tests are undefined for negative char values.
    for (char c : name.substr(name.size() - kRandomChars))
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c))))
            return std::nullopt;
    name.remove_suffix(kRandomChars + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot at position 0 would mean an empty target name.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The whole text must be a number, so "47a" is refused. from_chars also accepts a minus sign,
    // hence the test for values above 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

void sync_file(const std::string& path) {
    sync_path(path, O_RDONLY);
}

void sync_folder(const std::string& folder) {
    sync_path(folder, O_RDONLY | O_DIRECTORY);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only errors that mean the flag or call isn't supported lead to the fallbacks; others, EEXIST
    // among them, are final and stay in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // link fails when `to` exists, so it gives the same one-step guarantee. For a moment both
    // names refer to the complete file.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // Neither is supported: the check and the rename are then two steps.
    std::error_code ec;
    if (fs::exists(to, ec)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void write_file_replacing(const std::string& target,
                          const std::function<void(const std::string& tmp_path)>& write) {
    write_and_place(target, write, Placing::replace);
}

void write_file_new(const std::string& target,
                    const std::function<void(const std::string& tmp_path)>& write) {
    write_and_place(target, write, Placing::no_replace);
}

}  // namespace vantorel::util_file_io
