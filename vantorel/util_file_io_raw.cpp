/*
 * Writes records to HDF5 files and reads their traces back. The sample matrix, one row per
 * channel, becomes a compressed data set, and the other values become attributes after
 * `encode_attribute` has decided whether each is stored, skipped or impossible to store.
 * `save_raw_to_h5` passes that work as a callback to `write_h5_file`, which fills a temporary file
 * and reports failed writes as a false result with a message. Reading joins the current data set
 * and up to three legacy ones into a single matrix.
 */
#include "vantorel/util_file_io_raw.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "vantorel/util/atomic_write.h"
#include "vantorel/util/console.h"

namespace vantorel::util_file_io {

namespace fs = std::filesystem;

// ---- record values as attributes --------------------------------------------

AttrEncoding encode_attribute(const DataValue& v) {
    using Kind = AttrEncoding::Kind;
    // Three outcomes are kept apart: a value to store, nothing to store, and a value with no
    // attribute form. `save_raw_to_h5` skips the second and gives up on the third.
    auto stored = [](h5::Value x) { return AttrEncoding{Kind::value, std::move(x)}; };
    const AttrEncoding empty{Kind::empty, {}};
    const AttrEncoding unstorable{Kind::unstorable, {}};
    return std::visit(
        [&](const auto& x) -> AttrEncoding {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return empty;
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                                 std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
                                 std::is_same_v<T, RealArray> || std::is_same_v<T, IntArray> ||
                                 std::is_same_v<T, BoolArray> || std::is_same_v<T, TextArray>) {
                return stored(h5::Value(x));
            } else if constexpr (std::is_same_v<T, OptRealArray>) {
                // Gaps are filled with 0.0 only to keep the loop simple; a list with gaps is not
                // stored. One gap in two elements is unstorable, two in two counts as empty, and a
                // list without elements has no gaps and is stored.
                std::size_t missing = 0;
                RealArray values;
                values.reserve(x.size());
                for (const auto& e : x) {
                    if (!e) ++missing;
                    values.push_back(e.value_or(0.0));
                }
                if (missing == 0) return stored(h5::Value(std::move(values)));
                return missing == x.size() ? empty : unstorable;
            } else if constexpr (std::is_same_v<T, Matrix3>) {
                // Copied by index, so the result runs row by row however `Matrix3` is laid out:
                // element (1, 2) goes to position 5.
                h5::Matrix m{3, 3, std::vector<double>(9)};
                for (Eigen::Index r = 0; r < 3; ++r)
                    for (Eigen::Index c = 0; c < 3; ++c)
                        m.data[static_cast<std::size_t>(r * 3 + c)] = x(r, c);
                return stored(h5::Value(std::move(m)));
            } else if constexpr (std::is_same_v<T, TracesPtr>) {
                if (!x) return empty;
                // The elements are taken in memory order, which matches `h5::Matrix` only while
                // `TraceMatrix` is stored row by row.
                h5::Matrix m{static_cast<std::size_t>(x->rows()),
                             static_cast<std::size_t>(x->cols()),
                             std::vector<double>(x->data(), x->data() + x->size())};
                return stored(h5::Value(std::move(m)));
            } else {
                // Event lists, filters and components.
                return unstorable;
            }
        },
        v);
}

// Reverses `encode_attribute` as far as the stored form allows. The shape alone decides the matrix
// type, so traces of 3 channels by 3 samples come back as a `Matrix3`.
DataValue decode_attribute(const h5::Value& v) {
    return std::visit(
        [](const auto& x) -> DataValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, h5::Matrix>) {
                if (x.rows == 3 && x.cols == 3) {
                    Matrix3 m;
                    for (Eigen::Index r = 0; r < 3; ++r)
                        for (Eigen::Index c = 0; c < 3; ++c)
                            m(r, c) =
                                x.at(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
                    return m;
                }
                auto t = std::make_shared<TraceMatrix>(static_cast<Eigen::Index>(x.rows),
                                                       static_cast<Eigen::Index>(x.cols));
                std::copy(x.data.begin(), x.data.end(), t->data());
                return t;
            } else {
                return DataValue(x);
            }
        },
        v);
}

// ---- writing through a temporary name --------------------------------------

std::pair<bool, std::string> write_h5_file(const std::string& full_fname,
                                           const std::function<void(h5::File&)>& write,
                                           bool replace) {
    // With an error code, a failed look-up does not throw and counts as no file. This early test
    // avoids needless work; a file that appears later is still caught below.
    std::error_code ec;
    if (!replace && fs::exists(full_fname, ec))
        return {false, fmt::format("The file {} already exists and is not replaced.", full_fname)};
    // The callback sees only the temporary name. Closing here, before the helper continues, means
    // the file is complete when it gets its final name.
    auto fill = [&](const std::string& tmp) {
        h5::File f = h5::File::create(tmp);
        write(f);
        // The data goes to the disk while the library closes the file.
        f.start_writeback();
        f.close();
    };
    try {
        if (replace)
            write_file_replacing(full_fname, fill);
        else
            write_file_new(full_fname, fill);
    } catch (const FileWriteError& e) {
        // The file was absent at the first test, so this cause means another writer created it in
        // between, and the message says so.
        const std::string cause =
            e.cause() == kFileExistsCause ? "a file of that name appeared meanwhile" : e.cause();
        return {false, fmt::format("Cannot write {}: {}", full_fname, cause)};
    }
    return {true, {}};
}

// ---- raw files -----------------------------------------------------------------

namespace {

constexpr hsize_t kTraceChunk = 131072;  // samples of one channel per chunk (1 MiB)

void write_samples(h5::File& f, const TraceMatrix& m) {
    const hsize_t dims[2] = {static_cast<hsize_t>(m.rows()), static_cast<hsize_t>(m.cols())};
    // A chunk covers one channel, so reading a channel does not unpack the others. 1,000 samples
    // give a chunk of 1,000; 300,000 give three chunks of 131,072, the last partly filled. The
    // lower bound of 1 is there because HDF5 rejects a chunk size of zero.
    const hsize_t chunk[2] = {1, std::max<hsize_t>(1, std::min(dims[1], kTraceChunk))};
    const std::string name(keys::samples);
    const std::string where = f.where(name);
    h5::Handle space(H5Screate_simple(2, dims, nullptr));
    h5::Handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    // Filters run in the order they are added. Shuffling first groups bytes of equal significance,
    // which helps the compression that follows.
    if (!space || !dcpl || H5Pset_chunk(dcpl.get(), 2, chunk) < 0 ||
        H5Pset_shuffle(dcpl.get()) < 0 || H5Pset_deflate(dcpl.get(), 4) < 0)
        throw h5::Error("Cannot prepare the data set " + where);
    // The file type is fixed as little-endian 64-bit, while the write names the machine's own type
    // and HDF5 converts if they differ.
    h5::Handle d(H5Dcreate2(f.id(), name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                            dcpl.get(), H5P_DEFAULT));
    if (!d) throw h5::Error("Cannot create the data set " + where);
    // An empty matrix still gets its data set, but there is nothing to write.
    if (m.size() > 0 &&
        H5Dwrite(d.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, m.data()) < 0)
        throw h5::Error("Cannot write the data set " + where);
}

}  // namespace

std::pair<bool, std::string> save_raw_to_h5(const VantorelData& datad,
                                            const std::string& full_fname) {
    // A missing key, a value of another kind and a null pointer all end in the same refusal,
    // before a file is created.
    const DataValue* s = datad.find(keys::samples);
    const TracesPtr* traces = s ? std::get_if<TracesPtr>(s) : nullptr;
    if (!traces || !*traces)
        return {false, fmt::format("Cannot write {}: the record holds no samples.", full_fname)};
    auto write = [&](h5::File& f) {
        write_samples(f, **traces);
        for (const auto& [key, value] : datad) {
            // The samples are already written as a data set, and the polished samples are left out
            // of raw files.
            if (key == keys::samples || key == keys::polished_samples) continue;
            AttrEncoding enc = encode_attribute(value);
            if (enc.kind == AttrEncoding::Kind::empty) continue;
            // One such value abandons the write instead of leaving a file that silently lacks it.
            // The console line names the key.
            if (enc.kind == AttrEncoding::Kind::unstorable) {
                console::aa_error(
                    fmt::format("{} cannot be stored in the raw file {}.", key, full_fname));
                throw h5::Error(fmt::format("the value of {} cannot be stored", key));
            }
            f.set_attr(key, enc.value);
        }
    };
    // Raw files are not replaced: an existing name gives a false result.
    return write_h5_file(full_fname, write, false);
}

namespace {

// An opened data set with its size, so all shapes can be checked before memory is allocated or
// samples are read.
struct TracePart {
    h5::Dataset ds;
    hsize_t rows = 0;
    hsize_t cols = 0;
};

TracePart trace_part(const h5::File& f, const std::string& name) {
    TracePart p{f.dataset(name)};
    const auto shape = p.ds.shape();
    // A one-dimensional data set counts as a single channel, so 5,000 values become 1 row of
    // 5,000.
    if (shape.size() == 1) {
        p.rows = 1;
        p.cols = shape[0];
    } else if (shape.size() == 2) {
        p.rows = shape[0];
        p.cols = shape[1];
    } else {
        throw h5::Error("Not a one- or two-dimensional trace: " + f.where(name));
    }
    return p;
}

}  // namespace

std::string empty_trace_message(const std::string& where) {
    return fmt::format("The traces {} hold no samples", where);
}

TracesPtr get_samples_from_raw_file(const std::string& rawfName, std::recursive_mutex* lock) {
    // Declared before the file, so it is destroyed after it: even when an exception is thrown, the
    // file is closed while the lock is still held. Without a lock it owns nothing. The mutex is
    // recursive, so a thread already holding it may call this.
    std::unique_lock<std::recursive_mutex> hold;
    if (lock) hold = std::unique_lock<std::recursive_mutex>(*lock);
    h5::File f = h5::File::open(rawfName);
    std::vector<TracePart> parts;
    // The order of this list fixes the row numbers: `samples` first, then those legacy sets that
    // exist.
    parts.push_back(trace_part(f, std::string(keys::samples)));
    for (const char* legacy : {"samples_fluor", "samples_fl2", "samples_fl3"})
        if (f.has_dataset(legacy)) parts.push_back(trace_part(f, legacy));
    hsize_t rows = 0;
    const hsize_t cols = parts.front().cols;
    for (const auto& p : parts) {
        // All parts share one matrix, so they need the same number of columns.
        if (p.cols != cols)
            throw h5::Error(fmt::format("{} holds {} samples per channel where samples holds {}",
                                        p.ds.where(), p.cols, cols));
        rows += p.rows;
    }
    if (rows == 0 || cols == 0)
        throw h5::Error(empty_trace_message(f.where(std::string(keys::samples))));
    auto out = std::make_shared<TraceMatrix>(static_cast<Eigen::Index>(rows),
                                             static_cast<Eigen::Index>(cols));
    double* at = out->data();
    for (const auto& p : parts) {
        // Each part is read straight into its rows and the pointer moves past them. With 2 by
        // 1,000 and then 1 by 1,000, the second starts at element 2,000 and becomes row 2. This
        // needs row-by-row storage.
        if (p.rows * p.cols > 0) p.ds.read_raw(H5T_NATIVE_DOUBLE, at);
        at += p.rows * p.cols;
    }
    f.close();
    return out;
}

}  // namespace vantorel::util_file_io
