/*
 * Implements an HDF5 file driver on POSIX calls that hides a failed write from the library, so
 * that the library can go on and close everything. The first failure is recorded in a WriteStatus;
 * from then on nothing more is written to the disk, and metadata is kept in memory and laid over
 * later reads. Callers open files with the list from write_driver_access_plist() and fetch the
 * status with write_status() while the file is open. They hold it by shared pointer, so it can
 * still be read after closing, when the last failures may appear.
 */
#include "vantorel/util/h5_write_driver.h"

#include <H5FDpublic.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace vantorel::h5::detail {
namespace {

// As the POSIX driver: the largest address an off_t can hold.
constexpr haddr_t kMaxAddr = (haddr_t(1) << (8 * sizeof(off_t) - 1)) - 1;

// Owns a copy of the bytes, since the library's buffer is good only for the duration of the write
// call.
struct Patch {
    haddr_t addr;
    std::vector<unsigned char> bytes;
};

struct State {
    haddr_t eoa = 0;
    haddr_t eof = 0;  // of the file as the library sees it
    dev_t device = 0;
    ino_t inode = 0;
    // Shared because it must outlive this State, which guarded_close deletes.
    std::shared_ptr<WriteStatus> status = std::make_shared<WriteStatus>();
    // Metadata written after the failure, applied in order over what is read.
    std::vector<Patch> patches;
};

// The library's part comes first, as its driver interface requires.
struct GuardedFile {
    H5FD_t pub;
    int fd;
    // A raw pointer keeps the struct standard-layout, which the cast in self() and the offsetof in
    // write_status() rely on. guarded_close frees it.
    State* state;
};

GuardedFile* self(H5FD_t* f) {
    return reinterpret_cast<GuardedFile*>(f);
}
const GuardedFile* self(const H5FD_t* f) {
    return reinterpret_cast<const GuardedFile*>(f);
}

// Keeps the first cause, as later errors tend to follow from it. The mark is never taken back.
void mark_failed(State& s, int err) {
    if (s.status->failed) return;
    s.status->failed = true;
    s.status->cause = std::strerror(err);
}

H5FD_t* guarded_open(const char* name, unsigned flags, hid_t, haddr_t maxaddr) {
    if (!name || !*name || maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMaxAddr)
        return nullptr;
    int o_flags = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
    if (flags & H5F_ACC_TRUNC) o_flags |= O_TRUNC;
    if (flags & H5F_ACC_CREAT) o_flags |= O_CREAT;
    if (flags & H5F_ACC_EXCL) o_flags |= O_EXCL;
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(name, o_flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat sb {};
    if (::fstat(fd, &sb) < 0) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new GuardedFile{};
    f->fd = fd;
    f->state = new State;
    // Read after the open, so a truncated file starts at 0.
    f->state->eof = static_cast<haddr_t>(sb.st_size);
    f->state->device = sb.st_dev;
    f->state->inode = sb.st_ino;
    return &f->pub;
}

// Reports success even if closing fails; the error goes to the shared status, which has to be
// marked before State is deleted.
herr_t guarded_close(H5FD_t* file) {
    GuardedFile* f = self(file);
    const int rc = ::close(f->fd);
    if (rc < 0) mark_failed(*f->state, errno);
    delete f->state;
    delete f;
    return 0;
}

// Compares device and inode rather than names, so the library recognises one file reached through
// two paths.
int guarded_cmp(const H5FD_t* a, const H5FD_t* b) {
    const State& x = *self(a)->state;
    const State& y = *self(b)->state;
    if (x.device != y.device) return x.device < y.device ? -1 : 1;
    if (x.inode != y.inode) return x.inode < y.inode ? -1 : 1;
    return 0;
}

// With these features the library may gather small pieces and pass them on late, even while
// closing, so a status read before the close is not final.
herr_t guarded_query(const H5FD_t*, unsigned long* flags) {
    if (flags) {
        *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA |
                 H5FD_FEAT_DATA_SIEVE | H5FD_FEAT_AGGREGATE_SMALLDATA |
                 H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    }
    return 0;
}

haddr_t guarded_get_eoa(const H5FD_t* file, H5FD_mem_t) {
    return self(file)->state->eoa;
}

// Only notes the end of the allocated space; the file itself changes size in guarded_write and
// guarded_truncate.
herr_t guarded_set_eoa(H5FD_t* file, H5FD_mem_t, haddr_t addr) {
    self(file)->state->eoa = addr;
    return 0;
}

haddr_t guarded_get_eof(const H5FD_t* file, H5FD_mem_t) {
    return self(file)->state->eof;
}

herr_t guarded_get_handle(H5FD_t* file, hid_t, void** handle) {
    if (!handle) return -1;
    *handle = &self(file)->fd;
    return 0;
}

herr_t guarded_read(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void* buf) {
    GuardedFile* f = self(file);
    State& s = *f->state;
    // Written as a subtraction so that addr + size cannot wrap around; the sums below depend on
    // it.
    if (addr == HADDR_UNDEF || addr > kMaxAddr || size > kMaxAddr - addr) return -1;
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(f->fd, out + done, size - done, static_cast<off_t>(addr + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;  // past the end: zeros, as the POSIX driver gives
        done += static_cast<size_t>(n);
    }
    // For 100 bytes at 950 in a file of 1000, 50 are read and the other 50 become zero.
    std::memset(out + done, 0, size - done);
    // Oldest first, so the newest bytes win where patches overlap. Reading 50 bytes at 100 over a
    // 10-byte patch at 120 gives lo = 120 and hi = 130, copied to out + 20.
    for (const Patch& p : s.patches) {
        const haddr_t lo = std::max(addr, p.addr);
        const haddr_t hi = std::min<haddr_t>(addr + size, p.addr + p.bytes.size());
        if (lo < hi) std::memcpy(out + (lo - addr), p.bytes.data() + (lo - p.addr), hi - lo);
    }
    return 0;
}

herr_t guarded_write(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t addr, size_t size,
                     const void* buf) {
    GuardedFile* f = self(file);
    State& s = *f->state;
    if (addr == HADDR_UNDEF || addr > kMaxAddr || size > kMaxAddr - addr || addr + size > s.eoa)
        return -1;
    const auto* in = static_cast<const unsigned char*>(buf);
    if (!s.status->failed) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pwrite(f->fd, in + done, size - done, static_cast<off_t>(addr + done));
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as an I/O error, since retrying it could loop forever.
            if (n <= 0) {
                mark_failed(s, n < 0 ? errno : EIO);
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    // Tested again because the write above may just have failed; its metadata is then kept whole,
    // including any part that reached the disk. Raw data is dropped, which keeps memory use small.
    if (s.status->failed && type != H5FD_MEM_DRAW)
        s.patches.push_back({addr, std::vector<unsigned char>(in, in + size)});
    // Advances even when nothing reached the disk, so that the library sees the length it expects.
    s.eof = std::max<haddr_t>(s.eof, addr + size);
    return 0;
}

herr_t guarded_truncate(H5FD_t* file, hid_t, hbool_t) {
    GuardedFile* f = self(file);
    State& s = *f->state;
    // After a failure eof no longer describes the real file, so its size is left alone.
    if (s.status->failed || s.eoa == s.eof) return 0;
    if (::ftruncate(f->fd, static_cast<off_t>(s.eoa)) < 0) {
        mark_failed(s, errno);
        return 0;
    }
    s.eof = s.eoa;
    return 0;
}

// LOCK_NB makes a file locked elsewhere fail at once instead of waiting. A system without flock
// (ENOSYS) counts as locked.
herr_t guarded_lock(H5FD_t* file, hbool_t rw) {
    if (::flock(self(file)->fd, (rw ? LOCK_EX : LOCK_SH) | LOCK_NB) < 0 && errno != ENOSYS)
        return -1;
    return 0;
}

herr_t guarded_unlock(H5FD_t* file) {
    if (::flock(self(file)->fd, LOCK_UN) < 0 && errno != ENOSYS) return -1;
    return 0;
}

// The entries are positional and must follow the order of H5FD_class_t in the HDF5 header in use.
const H5FD_class_t kGuardedClass = {
    "vantorel_guarded_posix",
    kMaxAddr,
    H5F_CLOSE_WEAK,
    nullptr,  // terminate
    nullptr,  // sb_size: no driver information in the file
    nullptr,  // sb_encode
    nullptr,  // sb_decode
    0,        // fapl_size
    nullptr,  // fapl_get
    nullptr,  // fapl_copy
    nullptr,  // fapl_free
    0,        // dxpl_size
    nullptr,  // dxpl_copy
    nullptr,  // dxpl_free
    guarded_open,
    guarded_close,
    guarded_cmp,
    guarded_query,
    nullptr,  // get_type_map
    nullptr,  // alloc
    nullptr,  // free
    guarded_get_eoa,
    guarded_set_eoa,
    guarded_get_eof,
    guarded_get_handle,
    guarded_read,
    guarded_write,
    nullptr,  // flush: the POSIX driver keeps no buffer either
    guarded_truncate,
    guarded_lock,
    guarded_unlock,
    H5FD_FLMAP_DICHOTOMY,
};

// Registers the driver once per process, from whichever thread comes first; a failed registration
// is not tried again.
hid_t driver_id() {
    static std::once_flag once;
    static hid_t id = H5I_INVALID_HID;
    std::call_once(once, [] { id = H5FDregister(&kGuardedClass); });
    return id;
}

}  // namespace

// The caller owns the returned list and closes it with H5Pclose; an invalid identifier means
// failure.
hid_t write_driver_access_plist() {
    const hid_t id = driver_id();
    if (id < 0) return H5I_INVALID_HID;
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    if (fapl < 0) return H5I_INVALID_HID;
    if (H5Pset_driver(fapl, id, nullptr) < 0) {
        H5Pclose(fapl);
        return H5I_INVALID_HID;
    }
    return fapl;
}

std::shared_ptr<const WriteStatus> write_status(hid_t file_id) {
    const hid_t fapl = H5Fget_access_plist(file_id);
    if (fapl < 0) return nullptr;
    // Must come before the pointer arithmetic below, which is valid only for a file of this
    // driver; other files give a null pointer.
    const bool ours = H5Pget_driver(fapl) == driver_id();
    H5Pclose(fapl);
    if (!ours) return nullptr;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file_id, H5P_DEFAULT, &handle) < 0 || !handle) return nullptr;
    // The handle is the address of the fd member inside GuardedFile, as guarded_get_handle returns
    // it, so stepping back by the member's offset gives the whole object.
    const auto* f = reinterpret_cast<const GuardedFile*>(static_cast<const char*>(handle) -
                                                         offsetof(GuardedFile, fd));
    return f->state->status;
}

}  // namespace vantorel::h5::detail
