// The traces of a raw file read with reading and decompression spread over
// threads.
//
// HDF5 inflates a data set's chunks one after another under its global lock,
// which makes reading the floor of a whole-file analysis. Here HDF5 only says
// where the stored (compressed) chunks of "samples" lie; worker threads read
// them from the file and inflate and un-shuffle them. Any layout this does not handle (not a
// chunked two-dimensional float64 data set behind deflate and optionally
// shuffle, stored in the file itself; a file with the legacy fluorescence data
// sets) is read by the ordinary reader instead, with the same result.
#pragma once

#include "vantorel/data.h"

#include <functional>
#include <mutex>
#include <string>

namespace vantorel::raw_chunk_reader {

// As util_file_io::get_samples_from_raw_file: one row per channel; `lock`, when
// given, is held from opening the file until it is closed. Throws h5::Error
// (or std::runtime_error for a damaged chunk) naming the file.
TracesPtr read_samples(const std::string& rawfName, std::recursive_mutex* lock = nullptr);
// The first `rows` rows only (all when the file holds fewer): the electrical
// channel alone is row 0. Only the chunks of those rows are read.
TracesPtr read_first_rows(const std::string& rawfName, std::size_t rows,
                          std::recursive_mutex* lock = nullptr);
// As read_samples, handing each row to `on_row(row, samples)` as soon as it is
// complete, while later rows are still being read: rows come in about row
// order, each once, from whichever thread completed it (several may run at
// once). The matrix keeps its address; a row handed on is not written again.
// An error of `on_row` ends the read as a read error does.
using RowReady = std::function<void(std::size_t, TraceMatrix&)>;
// `on_part`, when given, is called on the reading thread for each stored
// chunk's part of a row as soon as it is in the matrix, before the row is
// handed on: `on_part(row, first, last, samples)` for columns [first, last),
// which it may rewrite (the data is still in that thread's cache). Parts of
// one row may come at once from several threads, never the same columns
// twice (the columns of chunks never stored, fill values, come from the
// calling thread before the reading starts). Files read by the ordinary
// reader get no call: their rows are handed on as read.
using PartReady = std::function<void(std::size_t, std::size_t, std::size_t, TraceMatrix&)>;
TracesPtr read_samples_by_row(const std::string& rawfName, const RowReady& on_row,
                              std::recursive_mutex* lock = nullptr,
                              const PartReady* on_part = nullptr);

// A row being read, handed on before it is complete.
class RowFeed {
  public:
    // Returns once the row's first `count` samples are in the matrix (and
    // through the part hook). The calling thread reads chunks of the row
    // itself that no other thread has taken yet, so waiting never depends on
    // a free thread. Throws when the read has failed meanwhile.
    virtual void wait_for(std::size_t count) = 0;

  protected:
    ~RowFeed() = default;
};
// As read_samples_by_row, but each row is handed on as soon as one of its
// chunks is in, so that its use can follow the reading: `on_start(row,
// samples, feed)` runs on the thread that read that chunk, once per row, and
// waits through `feed` for the samples it goes on to read. Layouts this does
// not follow (several rows a chunk, chunks never written, files for the
// ordinary reader) hand each row on complete, with a feed that never waits.
using RowStarted = std::function<void(std::size_t, TraceMatrix&, RowFeed&)>;
TracesPtr read_samples_streamed(const std::string& rawfName, const RowStarted& on_start,
                                std::recursive_mutex* lock = nullptr,
                                const PartReady* on_part = nullptr);

// read_samples_by_row's (and read_samples_streamed's) memory is kept for the
// next file: the matrix it returned, once nobody holds it, serves the next
// read of the same shape, and the chunk buffers serve every read. This prepares both for files shaped as
// `rawfName`, memory written once, before the first is read (nothing when
// the file cannot be read this way; read errors are the read's to report).
void prepare_buffers(const std::string& rawfName);

}  // namespace vantorel::raw_chunk_reader
