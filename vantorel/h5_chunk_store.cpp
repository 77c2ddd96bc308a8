#include "vantorel/h5_chunk_store.h"

#include "vantorel/util/h5.h"

#include <H5Zpublic.h>
#include <unistd.h>
#include <zlib.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantorel::h5_chunk_store {

std::size_t StoredChunks::chunk_elements() const {
    std::size_t n = 1;
    for (hsize_t c : chunk)
        n *= static_cast<std::size_t>(c);
    return n;
}

std::optional<StoredChunks> locate(hid_t dataset, std::size_t element_size) {
    // No error stack printout for data sets we only probe.
    H5E_auto2_t old_func = nullptr;
    void* old_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &old_func, &old_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    struct Restore {
        H5E_auto2_t f;
        void* d;
        ~Restore() { H5Eset_auto2(H5E_DEFAULT, f, d); }
    } restore{old_func, old_data};

    h5::Handle space(H5Dget_space(dataset));
    if (!space) return std::nullopt;
    const int rank = H5Sget_simple_extent_ndims(space.get());
    if (rank < 1) return std::nullopt;
    StoredChunks s;
    s.element_size = element_size;
    s.dims.resize(static_cast<std::size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), s.dims.data(), nullptr);
    h5::Handle dcpl(H5Dget_create_plist(dataset));
    if (!dcpl || H5Pget_layout(dcpl.get()) != H5D_CHUNKED) return std::nullopt;
    s.chunk.resize(static_cast<std::size_t>(rank));
    if (H5Pget_chunk(dcpl.get(), rank, s.chunk.data()) != rank) return std::nullopt;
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
    h5::Handle file(H5Iget_file_id(dataset));
    if (!file) return std::nullopt;
    h5::Handle fcpl(H5Fget_create_plist(file.get()));
    if (!fcpl || H5Pget_userblock(fcpl.get(), &user_block) < 0) return std::nullopt;

    hsize_t n = 0;
    if (H5Dget_num_chunks(dataset, space.get(), &n) < 0) return std::nullopt;
    s.chunks.resize(n);
    std::vector<hsize_t> off(static_cast<std::size_t>(rank));
    for (hsize_t i = 0; i < n; ++i) {
        unsigned mask = 0;
        haddr_t addr = 0;
        hsize_t size = 0;
        if (H5Dget_chunk_info(dataset, space.get(), i, off.data(), &mask, &addr, &size) < 0)
            return std::nullopt;
        if (mask != 0 || addr == HADDR_UNDEF) return std::nullopt;  // a filter skipped
        s.chunks[i] = {off, addr + user_block, size};
    }
    return s;
}

const unsigned char* decode(const StoredChunks& s, const StoredChunk& c, int fd,
                            const std::string& path, const std::string& what, ChunkBuffers& buf) {
    buf.stored.resize(c.size);
    std::size_t got = 0;
    while (got < c.size) {
        const ssize_t r =
            pread(fd, buf.stored.data() + got, c.size - got, static_cast<off_t>(c.address + got));
        if (r <= 0) throw std::runtime_error(path + ": cannot read a chunk of '" + what + "'");
        got += static_cast<std::size_t>(r);
    }
    const std::size_t elems = s.chunk_elements();
    const std::size_t bytes = s.chunk_bytes();
    const unsigned char* src = buf.stored.data();
    if (s.deflate) {
        buf.inflated.resize(bytes);
        uLongf len = static_cast<uLongf>(bytes);
        if (uncompress(buf.inflated.data(), &len, buf.stored.data(),
                       static_cast<uLong>(buf.stored.size())) != Z_OK ||
            len != bytes)
            throw std::runtime_error(path + ": damaged chunk of '" + what + "'");
        src = buf.inflated.data();
    } else if (buf.stored.size() != bytes) {
        throw std::runtime_error(path + ": damaged chunk of '" + what + "'");
    }
    if (s.shuffle && s.element_size > 1) {
        buf.plain.resize(bytes);
        const std::size_t w = s.element_size;
        for (std::size_t b = 0; b < w; ++b) {
            const unsigned char* in = src + b * elems;
            unsigned char* out = buf.plain.data() + b;
            for (std::size_t i = 0; i < elems; ++i)
                out[i * w] = in[i];
        }
        src = buf.plain.data();
    }
    return src;
}

// ---- writing --------------------------------------------------------------------

void encode(const unsigned char* plain, std::size_t bytes, std::size_t element_size, bool shuffle,
            int level, std::vector<unsigned char>& out, std::vector<unsigned char>& scratch) {
    const unsigned char* src = plain;
    if (shuffle && element_size > 1) {
        // Byte k of every element together, element order kept; a remainder
        // shorter than one element stays at the end as it is.
        const std::size_t n = bytes / element_size;
        scratch.resize(bytes);
        for (std::size_t k = 0; k < element_size; ++k) {
            unsigned char* dst = scratch.data() + k * n;
            const unsigned char* from = plain + k;
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = from[i * element_size];
        }
        std::memcpy(scratch.data() + n * element_size, plain + n * element_size,
                    bytes - n * element_size);
        src = scratch.data();
    }
    uLongf len = compressBound(static_cast<uLong>(bytes));
    out.resize(len);
    if (compress2(out.data(), &len, src, static_cast<uLong>(bytes), level) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(len);
}

std::optional<h5::Dataset> write_table_threaded(h5::Group& group, const std::string& name,
                                                hid_t file_type, hid_t mem_type, const void* rows,
                                                std::size_t n_rows, const h5::DatasetOptions& opt) {
    if (!opt.compress || opt.lzf || n_rows == 0) return std::nullopt;
    const std::size_t fsize = H5Tget_size(file_type);
    const std::size_t msize = H5Tget_size(mem_type);
    if (fsize == 0 || msize == 0) return std::nullopt;
    // The chunk Group::write_table chooses: about 1 MiB of rows.
    std::size_t chunk_rows = opt.chunk_rows > 0 ? static_cast<std::size_t>(opt.chunk_rows)
                                                : std::max<std::size_t>(1, (1u << 20) / fsize);
    chunk_rows = std::min(chunk_rows, n_rows);
    if (chunk_rows >= n_rows) return std::nullopt;

    const std::string where = group.where(name);
    const hsize_t dims[1] = {n_rows};
    h5::Handle space(H5Screate_simple(1, dims, nullptr));
    h5::Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    const hsize_t chunk[1] = {chunk_rows};
    if (!space || !dcpl || H5Pset_chunk(dcpl.get(), 1, chunk) < 0 ||
        (opt.shuffle && H5Pset_shuffle(dcpl.get()) < 0) ||
        H5Pset_deflate(dcpl.get(), static_cast<unsigned>(opt.gzip_level)) < 0)
        throw h5::Error("Cannot set up data set " + where);
    h5::Handle d(H5Dcreate2(group.id(), name.c_str(), file_type, space.get(), H5P_DEFAULT,
                            dcpl.get(), H5P_DEFAULT));
    if (!d) throw h5::Error("Cannot create data set " + where);

    // A batch of chunks at a time: converted to the stored layout by the
    // library, compressed side by side, then written in order.
    const std::size_t n_chunks = (n_rows + chunk_rows - 1) / chunk_rows;
    const std::size_t batch = 64;
    const std::size_t chunk_bytes = chunk_rows * fsize;
    std::vector<unsigned char> conv, bkg;
    std::vector<std::vector<unsigned char>> encoded(std::min(batch, n_chunks));
    std::vector<std::vector<unsigned char>> scratch(encoded.size());
    const auto* in = static_cast<const unsigned char*>(rows);
    for (std::size_t first = 0; first < n_chunks; first += batch) {
        const std::size_t count = std::min(batch, n_chunks - first);
        const std::size_t row0 = first * chunk_rows;
        const std::size_t nr = std::min(n_rows - row0, count * chunk_rows);
        conv.assign(count * chunk_rows * std::max(fsize, msize), 0);
        std::memcpy(conv.data(), in + row0 * msize, nr * msize);
        bkg.assign(nr * fsize, 0);
        if (H5Tconvert(mem_type, file_type, nr, conv.data(), bkg.data(), H5P_DEFAULT) < 0)
            throw h5::Error("Cannot convert the rows of " + where);
        // Rows past the end of the table are the fill value (zero bytes).
        std::fill(conv.begin() + static_cast<std::ptrdiff_t>(nr * fsize),
                  conv.begin() + static_cast<std::ptrdiff_t>(count * chunk_bytes), 0);
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
            encode(conv.data() + i * chunk_bytes, chunk_bytes, fsize, opt.shuffle, opt.gzip_level,
                   encoded[i], scratch[i]);
        });
        for (std::size_t i = 0; i < count; ++i) {
            const hsize_t offset[1] = {(first + i) * chunk_rows};
            if (H5Dwrite_chunk(d.get(), H5P_DEFAULT, 0, offset, encoded[i].size(),
                               encoded[i].data()) < 0)
                throw h5::Error("Cannot write data set " + where);
        }
    }
    const std::string path = group.path() == "/" ? "/" + name : group.path() + "/" + name;
    return h5::Dataset(std::move(d), group.file_name(), path);
}

}  // namespace vantorel::h5_chunk_store
