// The HDF5 file driver of every file we open: the library's POSIX driver in
// behaviour (same system calls, same locks, no driver information in the
// file, so every reader sees an ordinary file), except that a failed write
// (a full disk, a file-size limit, a pulled drive) is never handed back to
// the library.
//
// HDF5 1.10 cannot survive a failed close: when H5Fclose fails it frees the
// file's structures but keeps its identifier, and the next use of that
// identifier (another close, the library's shutdown at exit) crashes. So here
// the first failed write only marks the file as failed, with its cause; from
// then on nothing reaches the disk (metadata stays in memory, so that the
// library reads back what it wrote), every call succeeds, the close completes
// and frees everything, and File::close reports the failure.
#pragma once

#include <hdf5.h>

#include <memory>
#include <string>

namespace vantorel::h5::detail {

// What became of the writes of one open file.
struct WriteStatus {
    bool failed = false;
    std::string cause;  // the system's message of the first failed write
};

// A file access property list that selects the driver (caller owns it).
hid_t write_driver_access_plist();

// The status of an open file that uses the driver; nothing for any other file.
std::shared_ptr<const WriteStatus> write_status(hid_t file_id);

}  // namespace vantorel::h5::detail
