// Peak tables read with reading, decompression and row conversion spread over
// threads.
//
// A statistics file's event table is large (684 bytes a row, 100,000 rows
// and more) and HDF5 inflates and converts its chunks one after another under
// its global lock. For a table of exactly the layout this suite writes
// (kPeakTableFields, a chunked one-dimensional data set behind deflate and
// optionally byte shuffle, or no filter), HDF5 here only says where the
// stored chunks lie; worker threads read them from the file, inflate,
// un-shuffle and copy each row's fields into its VantorelPeak, as the
// library's conversion to the in-memory compound type does.
#pragma once

#include "vantorel/util/h5.h"
#include "vantorel/vt_peak.h"

#include <vector>

namespace vantorel::peak_table_reader {

// Fills `rows` (one default VantorelPeak per table row, already sized) from
// the table and returns true; false, with `rows` untouched, when the table's
// layout or storage is not the one handled here, or it lies in another file
// behind an external link (the caller then reads it through the library). Throws h5::Error naming the file for a chunk that
// cannot be read or is damaged.
bool read_full_table(const h5::Dataset& table, std::vector<VantorelPeak>& rows);

}  // namespace vantorel::peak_table_reader
