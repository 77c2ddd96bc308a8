// Writing a file so that nobody ever sees half of it: the content goes to a
// temporary file in the target's own folder, which is synced to the disk and
// renamed to the target once complete (or, for files that must never replace
// another, moved into place only while no file of that name exists), and the
// folder is synced after the rename. A write that fails anywhere (the writer,
// a full disk, the rename) removes the temporary file and leaves any previous
// file of the target's name as it was.
//
// Temporary names carry the writing process's id, so that what a killed
// process left behind can be told from what a running one is writing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::util_file_io {

// A file that could not be written. what() reads "<file>: <cause>"; `cause`
// is the system's (or the writing library's) message alone.
class FileWriteError : public std::runtime_error {
  public:
    FileWriteError(std::string file, std::string cause);
    const std::string& file() const { return file_; }
    const std::string& cause() const { return cause_; }

  private:
    std::string file_;
    std::string cause_;
};

// A new temporary name beside `target`, not yet taken by any file:
// "<target>.<process id>.<six characters>.tmp" (for "20240105_003.h5" of
// process 4711, "20240105_003.h5.4711.k3x9q0.tmp"). Such names match none of
// the raw, statistics and combined file-name patterns.
std::string temporary_file_name(const std::string& target);

// The process id in a name made by temporary_file_name (a base name or a
// path); nothing for any other name.
std::optional<pid_t> temporary_file_owner(std::string_view name);

// Forces a file's content, or a folder's entries, to the disk. Throws
// FileWriteError naming `path`.
void sync_file(const std::string& path);
void sync_folder(const std::string& folder);

// Creates an empty, new temporary file beside `target` (temporary_file_name),
// runs `write` with its path, syncs it and renames it to `target`, replacing
// a previous file, then syncs the folder. `write` writes the whole file to the
// path it is given and throws on failure (a FileWriteError's cause, or any
// exception's what(), becomes the cause reported). Throws FileWriteError
// naming `target`.
void write_file_replacing(const std::string& target,
                          const std::function<void(const std::string& tmp_path)>& write);

// The cause of a FileWriteError from write_file_new when the target exists.
inline constexpr const char* kFileExistsCause = "File exists";

// As write_file_replacing, but the complete file is moved into place only
// when no file of the target's name exists at that moment (the check and the
// move are one step, so a file made meanwhile by anyone is never replaced).
// An existing target: FileWriteError with the cause kFileExistsCause, and the
// existing file untouched.
void write_file_new(const std::string& target,
                    const std::function<void(const std::string& tmp_path)>& write);

// Renames `from` to `to` only while no file named `to` exists (one step:
// renameat2's RENAME_NOREPLACE, or where the file system lacks it a hard link
// and the removal of `from`; on a file system with neither, a test for `to`
// and a plain rename). False with errno set on failure, EEXIST when `to`
// exists.
bool rename_no_replace(const std::string& from, const std::string& to);

}  // namespace vantorel::util_file_io
