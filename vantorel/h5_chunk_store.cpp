/*
 * Turns the chunks of an HDF5 data set into plain element bytes with pread and libdeflate. locate
 * comes first: it asks HDF5 for the shape, the filters and the file address of each chunk, and
 * gives up on storage the decoder cannot undo. decode and decode_into then take that record and
 * one of its chunks; both run through decode_to, which reads, inflates and un-shuffles as the
 * record's flags say. The scratch memory is the caller's ChunkBuffers and the inflater belongs to
 * the thread, so threads can share the record and the descriptor but each needs its own buffers.
 */
#include "vantorel/h5_chunk_store.h"

#include "vantorel/util/h5.h"

#include <H5Zpublic.h>
#include <emmintrin.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

namespace vantorel::h5_chunk_store {

// HDF5 stores chunks at the data set's edge in the full chunk shape, so this one count holds for
// every chunk. A chunk shape of {100, 10} gives 1000 elements, or 8000 bytes at 8 bytes each.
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
    // Puts the caller's error handler back on every return path. It is declared before the handles
    // and so destroyed after them: they are released while printing is still off.
    struct Restore {
        H5E_auto2_t f;
        void* d;
        ~Restore() { H5Eset_auto2(H5E_DEFAULT, f, d); }
    } restore{old_func, old_data};

    h5::Handle space(H5Dget_space(dataset));
    if (!space) return std::nullopt;
    const int rank = H5Sget_simple_extent_ndims(space.get());
    // A scalar data space has rank 0 and a failed call gives a negative number. Both must stop
    // here, before rank is cast to an unsigned size.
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
        // In and out: HDF5 takes it as the capacity of cd and writes back the filter's own count,
        // so it has to be set again for each filter.
        size_t nelem = 8;
        unsigned cd[8];
        char name[64];
        unsigned config = 0;
        ids.push_back(H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nelem, cd,
                                     sizeof name, name, &config));
    }
    // The whole list is compared, so order and length count: deflate before shuffle, or a checksum
    // after deflate, is refused. An empty list means unfiltered chunks and leaves both flags
    // false.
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

    // Chunks never written have no storage and are not counted, so the list can be shorter than
    // the chunk grid. A reader must place each chunk by its offset, not by its index.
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
        // The shuffle and deflate flags describe the data set as a whole, so a single chunk stored
        // differently makes all of it unsuitable.
        if (mask != 0 || addr == HADDR_UNDEF) return std::nullopt;  // a filter skipped
        s.chunks[i] = {off, addr + user_block, size};
    }
    return s;
}

namespace {

// The calling thread's inflater (libdeflate's state is not to be shared by
// threads at once).
libdeflate_decompressor* decompressor() {
    // Made on a thread's first call and freed when the thread ends.
    thread_local const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        d(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!d) throw std::bad_alloc();
    return d.get();
}

// The shuffle filter's byte planes (byte b of every element, plane after
// plane) back into elements of w bytes.
void unshuffle(const unsigned char* in, unsigned char* out, std::size_t elems, std::size_t w) {
    // Shared by both loops: of 20 eight-byte elements the vector loop does 0-15 and the scalar
    // loop 16-19. Other widths take the scalar loop from 0.
    std::size_t i = 0;
    if (w == 8) {
        // Sixteen 8-byte elements at a time: the planes' 16 bytes each
        // interleaved by bytes, pairs and quads.
        for (; i + 16 <= elems; i += 16) {
            __m128i p[8];
            for (std::size_t b = 0; b < 8; ++b)
                p[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b * elems + i));
            const __m128i a0 = _mm_unpacklo_epi8(p[0], p[1]), a1 = _mm_unpackhi_epi8(p[0], p[1]);
            const __m128i b0 = _mm_unpacklo_epi8(p[2], p[3]), b1 = _mm_unpackhi_epi8(p[2], p[3]);
            const __m128i c0 = _mm_unpacklo_epi8(p[4], p[5]), c1 = _mm_unpackhi_epi8(p[4], p[5]);
            const __m128i d0 = _mm_unpacklo_epi8(p[6], p[7]), d1 = _mm_unpackhi_epi8(p[6], p[7]);
            // Bytes 0-3 (lo) and 4-7 (hi) of elements 0-3, 4-7, 8-11, 12-15.
            const __m128i lo[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0),
                                   _mm_unpacklo_epi16(a1, b1), _mm_unpackhi_epi16(a1, b1)};
            const __m128i hi[4] = {_mm_unpacklo_epi16(c0, d0), _mm_unpackhi_epi16(c0, d0),
                                   _mm_unpacklo_epi16(c1, d1), _mm_unpackhi_epi16(c1, d1)};
            auto* o = reinterpret_cast<__m128i*>(out + i * 8);
            // Joining the 4-byte halves completes two elements per store: for q = 1, elements 4
            // and 5, then 6 and 7.
            for (std::size_t q = 0; q < 4; ++q) {
                _mm_storeu_si128(o + 2 * q, _mm_unpacklo_epi32(lo[q], hi[q]));
                _mm_storeu_si128(o + 2 * q + 1, _mm_unpackhi_epi32(lo[q], hi[q]));
            }
        }
    }
    for (; i < elems; ++i)
        for (std::size_t b = 0; b < w; ++b)
            out[i * w + b] = in[b * elems + i];
}

// Decodes into `into` when given, into the buffers otherwise.
const unsigned char* decode_to(const StoredChunks& s, const StoredChunk& c, int fd,
                               const std::string& path, const std::string& what, ChunkBuffers& buf,
                               unsigned char* into) {
    buf.stored.resize(c.size);
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated from where it stopped. An end of
    // file inside the chunk gives 0 and throws instead of looping. It leaves the descriptor's
    // position alone, so threads can share fd.
    while (got < c.size) {
        const ssize_t r =
            pread(fd, buf.stored.data() + got, c.size - got, static_cast<off_t>(c.address + got));
        if (r <= 0) throw std::runtime_error(path + ": cannot read a chunk of '" + what + "'");
        got += static_cast<std::size_t>(r);
    }
    const std::size_t elems = s.chunk_elements();
    const std::size_t bytes = s.chunk_bytes();
    // Shuffling one-byte elements changes nothing, so that step is dropped and the data can
    // inflate straight into the target.
    const bool shuffled = s.shuffle && s.element_size > 1;
    const unsigned char* src = buf.stored.data();
    if (s.deflate) {
        unsigned char* to = into && !shuffled ? into : nullptr;
        if (!to) {
            buf.inflated.resize(bytes);
            to = buf.inflated.data();
        }
        // The stream must inflate to exactly the chunk's bytes, its checksum
        // checked.
        if (libdeflate_zlib_decompress(decompressor(), buf.stored.data(), buf.stored.size(), to,
                                       bytes, nullptr) != LIBDEFLATE_SUCCESS)
            throw std::runtime_error(path + ": damaged chunk of '" + what + "'");
        src = to;
    } else if (buf.stored.size() != bytes) {
        throw std::runtime_error(path + ": damaged chunk of '" + what + "'");
    }
    if (shuffled) {
        unsigned char* to = into;
        if (!to) {
            buf.plain.resize(bytes);
            to = buf.plain.data();
        }
        unshuffle(src, to, elems, s.element_size);
        src = to;
    } else if (into && src != into) {
        // Reached with unfiltered chunks only: inflated data that needs no un-shuffling is already
        // in `into`.
        std::memcpy(into, src, bytes);
        src = into;
    }
    return src;
}

}  // namespace

// The result points into plain, inflated or stored, whichever the last step filled, so the caller
// must leave all three alone while using it.
const unsigned char* decode(const StoredChunks& s, const StoredChunk& c, int fd,
                            const std::string& path, const std::string& what, ChunkBuffers& buf) {
    return decode_to(s, c, fd, path, what, buf, nullptr);
}

void decode_into(const StoredChunks& s, const StoredChunk& c, int fd, const std::string& path,
                 const std::string& what, ChunkBuffers& buf, unsigned char* into) {
    decode_to(s, c, fd, path, what, buf, into);
}

}  // namespace vantorel::h5_chunk_store
