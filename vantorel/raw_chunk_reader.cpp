#include "vantorel/raw_chunk_reader.h"

#include "vantorel/h5_chunk_store.h"
#include "vantorel/util/h5.h"
#include "vantorel/util/h5_write_driver.h"
#include "vantorel/util_file_io_raw.h"

#include <fcntl.h>
#include <hdf5.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vantorel::raw_chunk_reader {

namespace {

namespace cs = h5_chunk_store;

// Where the stored chunks of "samples" lie, or nothing when the layout is not
// ours or the data set lies outside the file.
std::optional<cs::StoredChunks> fetch(const std::string& path) {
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

    h5::Handle fapl(h5::detail::write_driver_access_plist());
    if (!fapl) return std::nullopt;
    h5::Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, fapl.get()));
    if (!file) return std::nullopt;
    for (const char* legacy : {"samples_fluor", "samples_fl2", "samples_fl3"})
        if (H5Lexists(file.get(), legacy, H5P_DEFAULT) > 0) return std::nullopt;
    if (H5Lexists(file.get(), "samples", H5P_DEFAULT) <= 0) return std::nullopt;
    // Only a data set stored in this very file: an external (or soft) link
    // may lead into another file, whose chunk addresses mean nothing here.
    H5L_info_t link{};
    if (H5Lget_info(file.get(), "samples", &link, H5P_DEFAULT) < 0 || link.type != H5L_TYPE_HARD)
        return std::nullopt;
    h5::Handle ds(H5Dopen2(file.get(), "samples", H5P_DEFAULT));
    if (!ds) return std::nullopt;
    h5::Handle type(H5Dget_type(ds.get()));
    if (!type || H5Tequal(type.get(), H5T_IEEE_F64LE) <= 0) return std::nullopt;
    std::optional<cs::StoredChunks> s = cs::locate(ds.get(), sizeof(double));
    if (!s || s->dims.size() != 2) return std::nullopt;
    return s;
}

// One chunk into the matrix: its part that lies inside the data set and
// within the matrix's rows.
void unpack(const cs::StoredChunks& s, const cs::StoredChunk& c, int fd, TraceMatrix& out,
            const std::string& path, cs::ChunkBuffers& buf) {
    const unsigned char* src = cs::decode(s, c, fd, path, "samples", buf);
    const hsize_t rows = static_cast<hsize_t>(out.rows()), cols = s.dims[1];
    const hsize_t r_end = std::min(c.offset[0] + s.chunk[0], rows);
    const hsize_t c_end = std::min(c.offset[1] + s.chunk[1], cols);
    for (hsize_t r = c.offset[0]; r < r_end; ++r) {
        const unsigned char* row_src = src + (r - c.offset[0]) * s.chunk[1] * sizeof(double);
        std::memcpy(out.data() + r * cols + c.offset[1], row_src,
                    (c_end - c.offset[1]) * sizeof(double));
    }
}

TracesPtr read(const std::string& rawfName, std::optional<std::size_t> max_rows,
               std::recursive_mutex* lock) {
    std::unique_lock<std::recursive_mutex> held;
    if (lock) held = std::unique_lock(*lock);
    const std::optional<cs::StoredChunks> stored = fetch(rawfName);
    if (!stored) {
        held = {};
        TracesPtr all = util_file_io::get_samples_from_raw_file(rawfName, lock);
        if (!max_rows || static_cast<std::size_t>(all->rows()) <= *max_rows) return all;
        return std::make_shared<TraceMatrix>(all->topRows(static_cast<Eigen::Index>(*max_rows)));
    }
    const cs::StoredChunks& s = *stored;
    if (s.dims[0] == 0 || s.dims[1] == 0)
        throw h5::Error(util_file_io::empty_trace_message(rawfName + ":/samples"));
    const hsize_t rows =
        max_rows ? std::min<hsize_t>(s.dims[0], static_cast<hsize_t>(*max_rows)) : s.dims[0];
    std::vector<const cs::StoredChunk*> wanted;
    for (const cs::StoredChunk& c : s.chunks)
        if (c.offset[0] < rows) wanted.push_back(&c);
    const int fd = open(rawfName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw h5::Error(rawfName + ": cannot open the file");
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    auto out = std::make_shared<TraceMatrix>(static_cast<Eigen::Index>(rows),
                                             static_cast<Eigen::Index>(s.dims[1]));
    out->setZero();  // chunks never written hold the fill value 0
    // Reading and inflating, chunk by chunk, on the pool's threads.
    tbb::parallel_for(std::size_t{0}, wanted.size(), [&](std::size_t i) {
        thread_local cs::ChunkBuffers buffers;
        unpack(s, *wanted[i], fd, *out, rawfName, buffers);
    });
    return out;
}

}  // namespace

TracesPtr read_samples(const std::string& rawfName, std::recursive_mutex* lock) {
    return read(rawfName, std::nullopt, lock);
}

TracesPtr read_first_rows(const std::string& rawfName, std::size_t rows,
                          std::recursive_mutex* lock) {
    return read(rawfName, rows, lock);
}

}  // namespace vantorel::raw_chunk_reader
