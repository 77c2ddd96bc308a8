// The peak-filter library of the analysis program: the named filters a user
// applies to statistics and combined records, kept in "PeakFilters.json" of
// the reference folder.
//
// The file is one JSON array, one object per filter in library order, each
// with the keys "name", "type", "par_1", "par_2", "vertices", "log_p1",
// "log_p2" in that order, on one line in the form Python's json module writes
// ("[{"name": "tt", "type": "Linear", "par_1": "pk_width", "par_2":
// "pk_arbdia", "vertices": [[10.0, null], [100.0, null]], "log_p1": false,
// "log_p2": false}]"). The reader also takes the older key "verticies"
// (preferred when both are there) and objects without the two log keys
// (guessed from "size" in the parameter names); it drops repeated vertices,
// skips entries it cannot use (a console line names each) and keeps the first
// of equal filters.
//
// Every change rewrites the whole file under a temporary name that is then
// renamed, so that a failed write leaves the previous file. A file that could
// not be read at the start is renamed aside ("PeakFilters.json.bad-<time>")
// before the first write, so that its content is never lost.
//
// Threads: the owner (the GUI thread) changes the library; after each change
// the library publishes an immutable copy that any thread may take with
// snapshot().
#pragma once

#include "vantorel/data.h"
#include "vantorel/util/py_json.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace derazid {

inline constexpr const char* kFilterSkippedLine = "Error loading filter from file, skipping:";

// One filter as a library object, keys in file order.
vantorel::py_json::Value peak_filter_to_library_json(const vantorel::PeakFilter& filter);
// The whole file's text for these filters.
std::string peak_filter_library_text(const vantorel::FilterList& filters);

struct PeakFilterLibraryRead {
    vantorel::FilterList filters;
    // False when the text is not JSON or not an array (or the file could not
    // be opened); the filters are then empty.
    bool readable = true;
    std::string error;
};
// Reads the library text; each skipped entry prints kFilterSkippedLine, a
// blank and its name ("unknown filter" without one). An entry is skipped when
// a key is missing or of the wrong kind, a vertex has fewer than two values,
// a Polygon has an empty coordinate, or a Linear filter keeps fewer than two
// distinct vertices.
PeakFilterLibraryRead parse_peak_filter_library(std::string_view text);
PeakFilterLibraryRead read_peak_filter_library(const std::string& path);

class PeakFilterLibrary {
  public:
    // Reads `path` at once (see failed_to_load).
    explicit PeakFilterLibrary(std::string path);
    // A library on a list, without file (for tests and tools): writes do
    // nothing.
    explicit PeakFilterLibrary(vantorel::FilterList filters);

    const std::string& path() const { return path_; }
    // True when the file was missing or unreadable at the start.
    bool failed_to_load() const { return failed_to_load_; }
    // True while an unreadable file sits at `path` (until it is kept aside).
    bool unreadable_file_present() const { return unreadable_file_present_; }

    // Owner's thread only.
    const vantorel::FilterList& filters() const { return filters_; }
    // Appends and rewrites the file (no check for duplicates). Throws
    // vantorel::util_file_io::FileWriteError when the file could not be
    // written; the filter is in the library all the same.
    void add(vantorel::PeakFilter filter);
    // Appends without writing (several additions, then one write()).
    void append_without_writing(vantorel::PeakFilter filter);
    // Removes the entry at `index` (nothing when out of range) and rewrites.
    void remove(std::size_t index);
    // Rewrites the file from the library. An unreadable file found at the
    // start is kept aside first; when that fails nothing is written (throws).
    void write();

    // Any thread: the library as of its last change.
    std::shared_ptr<const vantorel::FilterList> snapshot() const;

  private:
    void publish();

    std::string path_;
    bool failed_to_load_ = false;
    bool unreadable_file_present_ = false;
    vantorel::FilterList filters_;
    mutable std::mutex snapshot_mutex_;
    std::shared_ptr<const vantorel::FilterList> snapshot_;
};

}  // namespace derazid
