// Peak tables of the statistics and combined files: the packed 684-byte row of
// 64 fields (four blocks of sixteen, electrical, FL1, FL2, FL3) and its
// conversions to and from lists of VantorelPeak.
//
// Tables are written from and read into std::vector<VantorelPeak> directly:
// an in-memory compound type over VantorelPeak (from kPeakTableFields) lets
// HDF5 convert every row in one bulk H5Dwrite or H5Dread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "vantorel/util/h5.h"
#include "vantorel/vt_peak.h"

namespace vantorel::util_data {

using PeakRows = std::vector<VantorelPeak>;

// The packed, little-endian file type of a peak row (684 bytes): 64-bit floats,
// 32-bit signed integers, 15-byte null-padded ASCII fit forms and arrays of six
// 64-bit floats at the offsets of kPeakTableFields.
h5::Handle peak_table_file_type();
// The same 64 fields laid over VantorelPeak (native types, sizeof(VantorelPeak)).
h5::Handle peak_table_mem_type();

// The rows as they are stored: a copy of `peak_list` in which each fluorescence
// channel whose index is not set or zero has every field zero (empty fit form),
// and an electrical index without value is 0. Everything else is stored as the
// peak holds it: the raw diameter before linearisation, NaN for a real without
// value, NaN for fit parameters without value, the fit form cut to 15 bytes.
PeakRows make_dataset_from_peak_list(const PeakRows& peak_list);

// Writes `peaks` as the table `name` of `group` (chunked, gzip 4 behind the
// shuffle filter; zero rows for an empty list).
h5::Dataset write_peak_table(h5::Group& group, const std::string& name, const PeakRows& peaks);
// The same in two steps: the stored rows compressed into the table's chunks
// (no library call: any thread, while the file is being made), then the
// chunks written as the table `name` (`ready` as Group::write_table_chunks
// takes it: the chunks may still be being made).
h5::TableChunks compress_peak_table(const PeakRows& peaks);
h5::Dataset write_peak_table_chunks(h5::Group& group, const std::string& name,
                                    const h5::TableChunks& chunks,
                                    const std::function<void(std::size_t)>& ready = {});
// Its parts, each on any thread: the table's chunk shape and count (no chunk
// made yet), then chunk k made from its rows as stored.
h5::TableChunks peak_table_chunks_for(const PeakRows& peaks);
void compress_peak_table_chunk(h5::TableChunks& chunks, std::size_t k, const PeakRows& peaks);

// Which fields of a stored table are read, found by name in its stored type.
struct PeakTableLayout {
    // The fields read, in kPeakTableFields order.
    std::vector<const PeakTableField*> fields;
    // Per channel: whether width2 was read (the symmetry is recomputed then).
    std::array<bool, kPeakChannelCount> width2_read{};
};

// The layout of a stored compound type. The electrical fields other than
// `pk_int`, `linearizing_s` and `pk_sym` are required (h5::Error naming
// `where` and the field otherwise); a fluorescence channel is read in the
// order fit form, position, index, width, width1, width2, size, int, arbdia,
// sn, fiterr, chis, diffchis, params, linearizing factor up to its first
// missing field. Stored symmetries are never read.
PeakTableLayout peak_table_layout(hid_t stored_type, const std::string& where);

// Turns rows read with the layout into finished peaks (parameter counts and
// symmetries); fields the layout does not read keep the peaks' defaults.
using PeakRowsHelper = std::function<PeakRows(PeakRows rows, const PeakTableLayout& layout)>;
PeakRows fill_peak_data_helper_function(PeakRows np_array_pks, const PeakTableLayout& pks_datatype);

// Reads a whole table data set in one bulk read (zero rows: an empty list) and
// returns what `helper_func` makes of its rows.
PeakRows read_peaks_from_hd5_into_peaks_list(
    const h5::Dataset& pks_dataset,
    const PeakRowsHelper& helper_func = fill_peak_data_helper_function);

}  // namespace vantorel::util_data
