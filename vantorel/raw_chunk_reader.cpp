#include "vantorel/raw_chunk_reader.h"

#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_raw.h"

#include <H5Zpublic.h>
#include <fcntl.h>
#include <hdf5.h>
#include <tbb/parallel_for.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantorel::raw_chunk_reader {

namespace {

struct StoredChunk {
    std::array<hsize_t, 2> offset{};
    haddr_t address = 0;  // in the file, user block included
    hsize_t size = 0;     // stored bytes
};

struct Stored {
    hsize_t rows = 0, cols = 0;
    std::array<hsize_t, 2> chunk{};
    bool shuffle = false;
    bool deflate = false;
    std::vector<StoredChunk> chunks;
};

// Where the stored chunks of "samples" lie, or nothing when the layout is not
// ours.
std::optional<Stored> fetch(const std::string& path) {
    // No error stack printout for files we only probe.
    H5E_auto2_t old_func = nullptr;
    void* old_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &old_func, &old_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    struct Restore {
        H5E_auto2_t f;
        void* d;
        ~Restore() { H5Eset_auto2(H5E_DEFAULT, f, d); }
    } restore{old_func, old_data};

    h5::Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!file) return std::nullopt;
    for (const char* legacy : {"samples_fluor", "samples_fl2", "samples_fl3"})
        if (H5Lexists(file.get(), legacy, H5P_DEFAULT) > 0) return std::nullopt;
    if (H5Lexists(file.get(), "samples", H5P_DEFAULT) <= 0) return std::nullopt;
    h5::Handle ds(H5Dopen2(file.get(), "samples", H5P_DEFAULT));
    if (!ds) return std::nullopt;
    h5::Handle type(H5Dget_type(ds.get()));
    if (!type || H5Tequal(type.get(), H5T_IEEE_F64LE) <= 0) return std::nullopt;
    h5::Handle space(H5Dget_space(ds.get()));
    if (!space || H5Sget_simple_extent_ndims(space.get()) != 2) return std::nullopt;
    Stored s;
    hsize_t dims[2];
    H5Sget_simple_extent_dims(space.get(), dims, nullptr);
    s.rows = dims[0];
    s.cols = dims[1];
    h5::Handle dcpl(H5Dget_create_plist(ds.get()));
    if (!dcpl || H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return std::nullopt;
    hsize_t cdims[2];
    if (H5Pget_chunk(dcpl.get(), 2, cdims) != 2) return std::nullopt;
    s.chunk = {cdims[0], cdims[1]};
    // Filters, in pipeline order: [shuffle,] deflate.
    const int nfilters = H5Pget_nfilters(dcpl.get());
    std::vector<H5Z_filter_t> ids;
    for (int i = 0; i < nfilters; ++i) {
        unsigned flags = 0;
        size_t nelem = 8;
        unsigned cd[8];
        char name[64];
        unsigned config = 0;
        ids.push_back(H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nelem, cd,
                                     sizeof name, name, &config));
    }
    if (ids == std::vector<H5Z_filter_t>{H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE}) {
        s.shuffle = s.deflate = true;
    } else if (ids == std::vector<H5Z_filter_t>{H5Z_FILTER_DEFLATE}) {
        s.deflate = true;
    } else if (!ids.empty()) {
        return std::nullopt;
    }

    hsize_t user_block = 0;
    h5::Handle fcpl(H5Fget_create_plist(file.get()));
    if (!fcpl || H5Pget_userblock(fcpl.get(), &user_block) < 0) return std::nullopt;

    hsize_t n = 0;
    if (H5Dget_num_chunks(ds.get(), space.get(), &n) < 0) return std::nullopt;
    s.chunks.resize(n);
    for (hsize_t i = 0; i < n; ++i) {
        unsigned mask = 0;
        haddr_t addr = 0;
        hsize_t size = 0;
        hsize_t off[2];
        if (H5Dget_chunk_info(ds.get(), space.get(), i, off, &mask, &addr, &size) < 0)
            return std::nullopt;
        if (mask != 0 || addr == HADDR_UNDEF) return std::nullopt;  // a filter skipped
        s.chunks[i] = {{off[0], off[1]}, addr + user_block, size};
    }
    return s;
}

// One chunk into the matrix: inflate, un-shuffle, copy its part that lies
// inside the data set.
void unpack(const Stored& s, const StoredChunk& c, int fd, TraceMatrix& out,
            const std::string& path, std::vector<unsigned char>& stored,
            std::vector<unsigned char>& inflated, std::vector<unsigned char>& plain) {
    stored.resize(c.size);
    std::size_t got = 0;
    while (got < c.size) {
        const ssize_t r =
            pread(fd, stored.data() + got, c.size - got, static_cast<off_t>(c.address + got));
        if (r <= 0) throw std::runtime_error(path + ": cannot read a chunk of 'samples'");
        got += static_cast<std::size_t>(r);
    }
    const std::size_t elems = static_cast<std::size_t>(s.chunk[0] * s.chunk[1]);
    const std::size_t bytes = elems * sizeof(double);
    const unsigned char* src = stored.data();
    if (s.deflate) {
        inflated.resize(bytes);
        uLongf len = static_cast<uLongf>(bytes);
        if (uncompress(inflated.data(), &len, stored.data(), static_cast<uLong>(stored.size())) !=
                Z_OK ||
            len != bytes)
            throw std::runtime_error(path + ": damaged chunk of 'samples'");
        src = inflated.data();
    } else if (stored.size() != bytes) {
        throw std::runtime_error(path + ": damaged chunk of 'samples'");
    }
    if (s.shuffle) {
        plain.resize(bytes);
        for (std::size_t b = 0; b < sizeof(double); ++b) {
            const unsigned char* in = src + b * elems;
            for (std::size_t i = 0; i < elems; ++i)
                plain[i * sizeof(double) + b] = in[i];
        }
        src = plain.data();
    }
    const hsize_t r_end = std::min(c.offset[0] + s.chunk[0], s.rows);
    const hsize_t c_end = std::min(c.offset[1] + s.chunk[1], s.cols);
    for (hsize_t r = c.offset[0]; r < r_end; ++r) {
        const unsigned char* row_src = src + (r - c.offset[0]) * s.chunk[1] * sizeof(double);
        std::memcpy(out.data() + r * s.cols + c.offset[1], row_src,
                    (c_end - c.offset[1]) * sizeof(double));
    }
}

}  // namespace

TracesPtr read_samples(const std::string& rawfName, std::recursive_mutex* lock) {
    std::unique_lock<std::recursive_mutex> held;
    if (lock) held = std::unique_lock(*lock);
    const std::optional<Stored> stored = fetch(rawfName);
    if (!stored) {
        held = {};
        return util_file_io::get_samples_from_raw_file(rawfName, lock);
    }
    const Stored& s = *stored;
    const int fd = open(rawfName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw h5::Error(rawfName + ": cannot open the file");
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    auto out = std::make_shared<TraceMatrix>(static_cast<Eigen::Index>(s.rows),
                                             static_cast<Eigen::Index>(s.cols));
    // Chunks never written hold the fill value 0. When every chunk is stored
    // the matrix is written only by the chunks, each on its own thread (so
    // its pages are first touched in parallel).
    const hsize_t grid =
        ((s.rows + s.chunk[0] - 1) / s.chunk[0]) * ((s.cols + s.chunk[1] - 1) / s.chunk[1]);
    if (s.chunks.size() != grid) out->setZero();
    // Reading and inflating, chunk by chunk, on the pool's threads.
    tbb::parallel_for(std::size_t{0}, s.chunks.size(), [&](std::size_t i) {
        thread_local std::vector<unsigned char> bytes, inflated, plain;
        unpack(s, s.chunks[i], fd, *out, rawfName, bytes, inflated, plain);
    });
    return out;
}

}  // namespace vantorel::raw_chunk_reader
