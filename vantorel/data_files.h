// The measurement record's files: the raw loader, the statistics and combined
// loader (VantorelData's constructor calls them by file type), and the whole-file
// writer of statistics and combined records. The per-level readers and writers
// are members of VantorelData (from_h5_object, to_h5_object).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/data.h"

namespace vantorel {

// A measurement file that cannot be loaded; the message names the file and the
// missing or unreadable item.
class MeasurementFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a raw file's attributes and small data sets (never its traces) into
// `rec`, then fills the raw defaults. On failure `rec` is left empty and
// MeasurementFileError is thrown.
void load_raw_record(VantorelData& rec, const std::string& fname, const MoldCalTable* mold);

// Reads a statistics ("stats") or combined ("comb") file into `rec` (mode
// select: attributes only), then fills the record's defaults. On failure `rec`
// is left empty and MeasurementFileError is thrown.
void load_stats_record(VantorelData& rec, const MoldCalTable* mold, const std::string& fname,
                       std::string_view ftype, LoadMode mode);

// Writes `rec` as a statistics or combined file: to_h5_object on the root of
// a new file written under a temporary name in the target folder and renamed
// to `full_fname` once complete (replacing any previous file of that name only
// then). Returns (true, "") or (false, message naming the file and the cause).
// `tables`, when given, holds the statistics record's event tables already
// being compressed (made for `rec`).
std::pair<bool, std::string> save_record_to_h5(const VantorelData& rec,
                                               const std::string& full_fname,
                                               std::string_view ftype,
                                               PeakTablesInFlight* tables = nullptr);

// The event tables of a statistics record (pks, negpks, baseline_peaks),
// compressed on the pool's threads from the moment this is made, while the
// caller names and creates the file and writes the rest of it. It keeps the
// lists it compresses; the destructor waits for the work.
class PeakTablesInFlight {
  public:
    explicit PeakTablesInFlight(const VantorelData& rec);
    ~PeakTablesInFlight();
    PeakTablesInFlight(const PeakTablesInFlight&) = delete;
    PeakTablesInFlight& operator=(const PeakTablesInFlight&) = delete;

    // Writes the table `key` into `group` when `list` is the list being
    // compressed for it, each chunk as soon as it is made (rethrows what the
    // work threw); false, writing nothing, for any other list.
    bool write(h5::Group& group, std::string_view key, const PeakListPtr& list);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vantorel
