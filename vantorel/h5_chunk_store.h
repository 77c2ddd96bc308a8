// The stored chunks of an HDF5 data set, read and decoded without the
// library: for readers that spread reading and decompression over threads
// (HDF5 inflates one chunk after another under its global lock).
//
// Only the storage the suite and h5py write by default is handled: a chunked
// data set behind deflate, optionally with byte shuffle in front, or with no
// filter. Anything else gives nothing, and the caller reads through the
// library instead.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::h5_chunk_store {

struct StoredChunk {
    std::vector<hsize_t> offset;  // element coordinates of the chunk's first element
    haddr_t address = 0;          // in the file, user block included
    hsize_t size = 0;             // stored bytes
};

struct StoredChunks {
    std::vector<hsize_t> dims;   // the data set's shape
    std::vector<hsize_t> chunk;  // the chunk shape
    std::size_t element_size = 0;
    bool shuffle = false;
    bool deflate = false;
    std::vector<StoredChunk> chunks;

    std::size_t chunk_elements() const;
    std::size_t chunk_bytes() const { return chunk_elements() * element_size; }
};

// Where the chunks of `dataset` (of `element_size`-byte elements) lie, or
// nothing when its storage is not handled (not chunked, other filters, a
// chunk stored with a filter skipped). Calls HDF5; the caller holds whatever
// lock it needs around it.
std::optional<StoredChunks> locate(hid_t dataset, std::size_t element_size);

// Reusable buffers of one reading thread.
struct ChunkBuffers {
    std::vector<unsigned char> stored, inflated, plain;
};

// One whole chunk read from the open file `fd` and decoded (inflated,
// un-shuffled): chunk_bytes() bytes in element order, valid until the
// buffers are used again. Calls no HDF5 function, so threads may decode
// chunks at the same time. Throws std::runtime_error naming `path` and
// `what` (the data set) for a chunk that cannot be read or is damaged.
const unsigned char* decode(const StoredChunks& s, const StoredChunk& c, int fd,
                            const std::string& path, const std::string& what, ChunkBuffers& buf);
// As decode, but the decoded chunk goes to `into` (chunk_bytes() bytes),
// not to the buffers: no copy of it from there.
void decode_into(const StoredChunks& s, const StoredChunk& c, int fd, const std::string& path,
                 const std::string& what, ChunkBuffers& buf, unsigned char* into);

}  // namespace vantorel::h5_chunk_store
