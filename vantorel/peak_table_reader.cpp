#include "vantorel/peak_table_reader.h"

#include "vantorel/h5_chunk_store.h"
#include "vantorel/util_data.h"

#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantorel::peak_table_reader {

namespace cs = h5_chunk_store;

namespace {

// Bytes a field takes in the stored row.
std::size_t stored_bytes(PeakStoredType t) {
    switch (t) {
        case PeakStoredType::f64:
            return sizeof(double);
        case PeakStoredType::i32:
            return sizeof(std::int32_t);
        case PeakStoredType::str15:
            return kFitFormCapacity;
        case PeakStoredType::f64x6:
            return kFitParamCapacity * sizeof(double);
    }
    return 0;
}

// One stored row into its record: the stored types are the native ones of a
// little-endian machine (checked against the file type), so each field is a
// plain copy, as the library's conversion does it.
void row_into(const unsigned char* row, VantorelPeak& peak) {
    auto* dst = reinterpret_cast<unsigned char*>(&peak);
    for (const PeakTableField& f : kPeakTableFields)
        std::memcpy(dst + f.mem_offset, row + f.stored_offset, stored_bytes(f.type));
}

// True when `table` is stored in the file it was opened through: a table
// reached through an external link lies in another file, where the chunk
// addresses point.
bool stored_in_own_file(const h5::Dataset& table) {
    h5::Handle file(H5Iget_file_id(table.id()));
    if (!file) return false;
    const ssize_t n = H5Fget_name(file.get(), nullptr, 0);
    if (n <= 0) return false;
    std::string name(static_cast<std::size_t>(n), '\0');
    if (H5Fget_name(file.get(), name.data(), name.size() + 1) != n) return false;
    std::error_code ec;
    return std::filesystem::equivalent(name, table.file_name(), ec);
}

}  // namespace

bool read_full_table(const h5::Dataset& table, std::vector<VantorelPeak>& rows) {
    static_assert(std::endian::native == std::endian::little);
    const h5::Handle stored_type = table.stored_type();
    const h5::Handle ours = util_data::peak_table_file_type();
    if (H5Tequal(stored_type.get(), ours.get()) <= 0) return false;
    if (!stored_in_own_file(table)) return false;
    const std::optional<cs::StoredChunks> located = cs::locate(table.id(), kPeakRowBytes);
    if (!located || located->dims.size() != 1 || located->dims[0] != rows.size()) return false;
    const cs::StoredChunks& s = *located;
    const std::string& path = table.file_name();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct Close {
        int fd;
        ~Close() { close(fd); }
    } closer{fd};
    const std::size_t n = rows.size();
    const std::size_t per_chunk = static_cast<std::size_t>(s.chunk[0]);
    // Every row stored (a chunk never written would hold the fill value).
    std::size_t covered = 0;
    for (const cs::StoredChunk& c : s.chunks) {
        const auto first = static_cast<std::size_t>(c.offset[0]);
        if (first >= n) return false;
        covered += std::min(per_chunk, n - first);
    }
    if (covered != n) return false;
    try {
        tbb::parallel_for(std::size_t{0}, s.chunks.size(), [&](std::size_t i) {
            thread_local cs::ChunkBuffers buffers;
            const cs::StoredChunk& c = s.chunks[i];
            const unsigned char* src = cs::decode(s, c, fd, path, table.path(), buffers);
            const std::size_t first = static_cast<std::size_t>(c.offset[0]);
            const std::size_t end = std::min(first + per_chunk, n);
            for (std::size_t r = first; r < end; ++r)
                row_into(src + (r - first) * kPeakRowBytes, rows[r]);
        });
    } catch (const std::runtime_error& e) {
        throw h5::Error(e.what());
    }
    return true;
}

}  // namespace vantorel::peak_table_reader
