// Raw acquisition files: the writer of `Acquire`'s raw-save operation, the
// reader of the sampled traces, and what every measurement-file writer shares:
// the encoding of record values as attributes and the write to a temporary
// name followed by a rename.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vantorel/data.h"
#include "vantorel/util/atomic_write.h"
#include "vantorel/util/h5.h"

namespace vantorel::util_file_io {

// ---- record values as attributes --------------------------------------------

// How a record value is stored as an attribute.
struct AttrEncoding {
    enum class Kind {
        value,       // stored as `value`
        empty,       // an empty value (nothing, or a list of nothing but empty values): not stored
        unstorable,  // a list with some empty values, a mapping, an object
    };
    Kind kind = Kind::unstorable;
    h5::Value value;
};
AttrEncoding encode_attribute(const DataValue& v);

// An attribute's value as a record value: scalars as numbers, booleans or text,
// arrays as arrays of the stored element type, a 3 x 3 matrix as Matrix3 and
// any other two-dimensional array as a trace matrix, an empty attribute as the
// empty value.
DataValue decode_attribute(const h5::Value& v);

// ---- writing through a temporary name --------------------------------------

// Creates a temporary file beside `full_fname` (temporary_file_name of
// util/atomic_write.h: it names the writing process and matches none of the
// raw, statistics and combined name patterns, so folder scans never pick it
// up), runs `write` on it, closes it, syncs it and renames it to `full_fname`.
// With `replace` false an existing `full_fname` is kept and the write refused.
// On any failure the temporary file is removed, any previous file of that name
// is left as it was, and (false, message naming the file and the cause) is
// returned.
std::pair<bool, std::string> write_h5_file(const std::string& full_fname,
                                           const std::function<void(h5::File&)>& write,
                                           bool replace);

// ---- raw files -----------------------------------------------------------------

// Writes the acquisition record `datad` as a new raw file: its `samples` (one
// row per channel) as the compressed data set "samples", every other key but
// `polished_samples` whose value is not empty as a root attribute. A file of
// that name is never replaced; a value that cannot be stored fails the save
// (and is reported on the console by key). Returns (true, "") or (false, message).
std::pair<bool, std::string> save_raw_to_h5(const VantorelData& datad,
                                            const std::string& full_fname);

// The traces of a raw file, one row per channel: "samples" (a one-dimensional
// data set gives one row), then the rows of the legacy data sets
// "samples_fluor", "samples_fl2" and "samples_fl3" that the file holds. With
// `lock`, it is held from opening the file until it is closed. Throws h5::Error
// naming the file and the item, also for traces without a sample (no channel,
// or channels of length zero).
// The message of traces without a sample; `where` is "<file>:/<item>".
std::string empty_trace_message(const std::string& where);

TracesPtr get_samples_from_raw_file(const std::string& rawfName,
                                    std::recursive_mutex* lock = nullptr);

}  // namespace vantorel::util_file_io
