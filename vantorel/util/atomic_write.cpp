#include "vantorel/util/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace vantorel::util_file_io {

namespace fs = std::filesystem;

FileWriteError::FileWriteError(std::string file, std::string cause)
    : std::runtime_error(file + ": " + cause), file_(std::move(file)), cause_(std::move(cause)) {}

namespace {

// Reserves a new temporary name beside `target`: created empty, with the
// permissions a new file gets (0666 less the umask).
std::string create_temporary(const std::string& target) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target + ".";
        for (int i = 0; i < 6; ++i)
            name += kChars[pick(rng)];
        name += ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) throw FileWriteError(target, std::strerror(errno));
    }
    throw FileWriteError(target, "no free temporary name");
}

}  // namespace

namespace {

enum class Placing { replace, no_replace };

// Moves `tmp` to `target`; false with errno set on failure.
bool place(const std::string& tmp, const std::string& target, Placing how) {
    if (how == Placing::replace) return ::rename(tmp.c_str(), target.c_str()) == 0;
    return rename_no_replace(tmp, target);
}

void write_and_place(const std::string& target,
                     const std::function<void(const std::string& tmp_path)>& write, Placing how) {
    const std::string tmp = create_temporary(target);
    auto discard = [&] {
        std::error_code ec;
        fs::remove(tmp, ec);
    };
    try {
        write(tmp);
    } catch (const FileWriteError& e) {
        discard();
        throw FileWriteError(target, e.cause());
    } catch (const std::exception& e) {
        discard();
        throw FileWriteError(target, e.what());
    } catch (...) {
        discard();
        throw;
    }
    if (!place(tmp, target, how)) {
        const int err = errno;
        discard();
        throw FileWriteError(target, err == EEXIST ? kFileExistsCause : std::strerror(err));
    }
}

}  // namespace

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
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
