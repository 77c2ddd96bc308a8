/*
 * Loads measurement records from HDF5 files and writes statistics and combined records back.
 * Loading takes the attributes first, then data sets, event tables, filters and nested components,
 * and ends with the record's own formatting; a failure on the way empties the record and surfaces
 * as MeasurementFileError. Saving recurses into the components, then writes filters, attributes
 * and, last, the event tables. Those tables may already be compressing in the background, started
 * by constructing a PeakTablesInFlight; the writer then waits for them chunk by chunk through a
 * shared mutex and condition variable.
 */
#include "vantorel/data_files.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <limits>
#include <mutex>

#include "vantorel/mold_id.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_data.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/vt_peak.h"

namespace vantorel {

namespace {

// The position of a key is also the index of its table in PeakTablesInFlight::State, and the loops
// that load and save event tables run over this array, so the order matters only within one run
// and not in the file.
constexpr std::array<std::string_view, 3> kPeakTables = {keys::pks, keys::negpks,
                                                         keys::baseline_peaks};

// Keys written as data sets or groups, or never written as attributes.
constexpr std::array<std::string_view, 9> kNotAttributes = {
    keys::samples,          keys::polished_samples, keys::pks,
    keys::negpks,           keys::filteredPeaks,    keys::baseline_peaks,
    keys::filteredNegPeaks, keys::peak_filters,     keys::datads};

// Two groups are held back: keys that are not to be saved at all, and keys that have their own
// place in the file as a data set or group.
bool stored_as_attribute(std::string_view key) {
    if (keys::is_nosave_key(key)) return false;
    return std::find(kNotAttributes.begin(), kNotAttributes.end(), key) == kNotAttributes.end();
}

// A file name stored inside a file, used as a name in a folder: only its last
// component counts, so that a stored text cannot point outside the folder.
std::string stored_file_name(const std::string& text, const std::string& where) {
    // Both separators count on every platform, since the file may come from another one:
    // "C:\data\run1" gives "run1". A text ending in a separator leaves an empty name and is
    // refused below.
    const std::size_t cut = text.find_last_of("/\\");
    std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        throw h5::Error(fmt::format("Not a file name: \"{}\" in {}", text, where));
    return name;
}

// Every attribute of `obj` as a key of `rec`. An attribute of a type the
// record cannot hold is reported by name and left out.
void read_attributes(VantorelData& rec, const h5::Object& obj) {
    // The try block sits inside the loop, so one unreadable attribute costs only itself and the
    // rest are still loaded.
    for (const std::string& name : obj.attr_names()) {
        try {
            rec.set(name, util_file_io::decode_attribute(obj.attr(name)));
        } catch (const h5::Error& e) {
            console::aa_warning(
                fmt::format("{} of {} has a type that a record cannot hold and "
                            "is not loaded ({}).",
                            name, obj.where(), e.what()));
        }
    }
}

// NaN is how the file marks a missing coordinate; write_filter does the reverse. Turning it into
// an empty optional also keeps NaN out of the sort in read_filter, where it would break the
// ordering.
std::optional<double> coordinate(double v) {
    if (std::isnan(v)) return std::nullopt;
    return v;
}

// A missing attribute is an error only when required, but one that is not text is an error either
// way. With required set the result therefore holds a value, and callers dereference it directly.
std::optional<std::string> text_attr(const h5::Dataset& ds, const std::string& name,
                                     bool required) {
    if (!ds.has_attr(name)) {
        if (required)
            throw h5::Error(fmt::format("Missing attribute \"{}\" of {}", name, ds.where()));
        return std::nullopt;
    }
    const h5::Value v = ds.attr(name);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    throw h5::Error(fmt::format("The attribute \"{}\" of {} is not text", name, ds.where()));
}

// Flags may be stored as booleans or as integers, where nonzero means true. An absent flag and one
// of another type both come back empty.
std::optional<bool> flag_attr(const h5::Dataset& ds, const std::string& name) {
    if (!ds.has_attr(name)) return std::nullopt;
    const h5::Value v = ds.attr(name);
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
    return std::nullopt;
}

PeakFilter read_filter(const h5::Dataset& ds) {
    PeakFilterH5Attrs attrs;
    attrs.par_1 = *text_attr(ds, "par_1", true);
    attrs.par_2 = *text_attr(ds, "par_2", true);
    attrs.log_p1 = flag_attr(ds, "log_p1");
    attrs.log_p2 = flag_attr(ds, "log_p2");
    // Either flag can be absent, so they are settled together with the parameter names before the
    // filter is built.
    const auto [log_p1, log_p2] = get_logxy_from_legacy_peak_filter_h5_item(attrs);
    const std::string name = *text_attr(ds, "name", true);
    const std::optional<std::string> type = text_attr(ds, "type", false);

    std::vector<Vertex> verts;
    const h5::Value content = ds.read_value();
    if (const auto* m = std::get_if<h5::Matrix>(&content)) {
        // Columns beyond the second are ignored. A matrix without rows passes whatever its width
        // and gives a filter without vertices.
        if (m->rows > 0 && m->cols < 2)
            throw h5::Error("Filter vertices need two coordinates: " + ds.where());
        for (std::size_t r = 0; r < m->rows; ++r)
            verts.emplace_back(coordinate(m->at(r, 0)), coordinate(m->at(r, 1)));
    } else {
        // A filter without vertices may have been stored as an empty list.
        const auto* reals = std::get_if<std::vector<double>>(&content);
        const auto* ints = std::get_if<std::vector<std::int64_t>>(&content);
        const bool empty = std::holds_alternative<std::monostate>(content) ||
                           (reals && reals->empty()) || (ints && ints->empty());
        if (!empty)
            throw h5::Error("Filter vertices are not a two-dimensional array: " + ds.where());
    }
    // Repeated vertices are dropped; the filter orders its vertices itself.
    std::sort(verts.begin(), verts.end());
    // unique drops only neighbouring duplicates, which is why the sort comes first: (1,2), (3,4),
    // (1,2) becomes (1,2), (1,2), (3,4) and then two vertices.
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    try {
        return PeakFilter(name, attrs.par_1, attrs.par_2, std::move(verts), type, log_p1, log_p2);
    } catch (const std::exception& e) {
        // The constructor's complaint is rethrown with the place in the file, so that the message
        // tells which filter is at fault.
        throw h5::Error(fmt::format("Unusable filter {}: {}", ds.where(), e.what()));
    }
}

// Stores the vertices as a two-column matrix, row by row, with NaN for a missing coordinate. A
// filter without vertices gives a matrix of zero rows.
void write_filter(h5::Group& group, const PeakFilter& f) {
    h5::Matrix m;
    m.cols = 2;
    if (f.vertices) {
        m.rows = f.vertices->size();
        m.data.reserve(m.rows * 2);
        for (const auto& v : *f.vertices) {
            m.data.push_back(v.first.value_or(std::numeric_limits<double>::quiet_NaN()));
            m.data.push_back(v.second.value_or(std::numeric_limits<double>::quiet_NaN()));
        }
    }
    // Any name unique in the group will do: the filter's address in memory.
    const std::string name = std::to_string(reinterpret_cast<std::uintptr_t>(&f));
    // The data set name serves only to find the data set again; on load the filter's own name
    // comes from the "name" attribute.
    h5::Dataset ds = group.write_dataset(name, m);
    ds.set_attr("name", f.name);
    ds.set_attr("par_1", f.par_1);
    ds.set_attr("par_2", f.par_2);
    if (f.type) ds.set_attr("type", *f.type);
}

// A file is typed by its name; the type stored inside it must agree, or the
// record would be taken for what it is not.
void check_stored_type(const VantorelData& rec, std::string_view expected, const h5::Object& root) {
    // A file without a stored type is accepted. Only a type that is present and differs, or is not
    // text, stops the load.
    const DataValue* v = rec.find(keys::datatype);
    if (!v) return;
    const auto* text = std::get_if<std::string>(v);
    if (text && *text == expected) return;
    throw h5::Error(fmt::format("{} attribute \"{}\" holds {} where the file name says \"{}\"",
                                root.where(), keys::datatype,
                                text ? "\"" + *text + "\"" : std::string("no text"), expected));
}

// Runs a whole load as one unit: on a failure the record is emptied, so the caller never goes on
// with a half-filled one, and the cause is kept in the new message.
template <typename Load>
void load_or_fail(VantorelData& rec, const std::string& fname, Load&& load) {
    try {
        load();
    } catch (const std::exception& e) {
        rec.clear();
        throw MeasurementFileError(fmt::format("Cannot load {}: {}", fname, e.what()));
    }
}

}  // namespace

// ---- one level of a statistics or combined file ---------------------------------

void VantorelData::from_h5_object(const h5::Group& hdf_object, std::string_view ftype,
                                  const std::optional<std::string>& root_path, LoadMode mode) {
    // The attributes have to come first, because the path below is built from statsfname, which is
    // one of them.
    read_attributes(*this, hdf_object);
    if (root_path) {
        const DataValue* v = find(keys::statsfname);
        const auto* name = v ? std::get_if<std::string>(v) : nullptr;
        if (!name)
            throw h5::Error(fmt::format("Missing text attribute \"{}\" of {}", keys::statsfname,
                                        hdf_object.where()));
        // The folder and the name are joined as they are, so root_path must end with a separator:
        // "/data/" and "run1" give "/data/run1".
        absPath = *root_path + stored_file_name(*name, hdf_object.where());
    }
    // In select mode the record has its attributes and path but no event tables or filters.
    if (mode == LoadMode::select) return;

    // Only statistics records have event tables of their own; in a combined file they belong to
    // the components. A missing table becomes an empty list, so the key is set either way.
    if (ftype == keys::kind_stats) {
        for (std::string_view key : kPeakTables) {
            const std::string k(key);
            if (hdf_object.has_dataset(k)) {
                set(key, std::make_shared<PeakList>(util_data::read_peaks_from_hd5_into_peaks_list(
                             hdf_object.dataset(k))));
            } else {
                set(key, std::make_shared<PeakList>());
                console::aa_warning(fmt::format(" {} not in stats file", key));
            }
        }
    }
    const std::string pf(keys::peak_filters);
    // The group must exist even for a record without filters, which is why to_h5_object creates it
    // unconditionally.
    if (!hdf_object.has_group(pf)) throw h5::Error("Missing group " + hdf_object.where(pf));
    const h5::Group group = hdf_object.group(pf);
    FilterList filters;
    for (const std::string& name : group.member_names())
        filters.push_back(read_filter(group.dataset(name)));
    set(keys::peak_filters, std::move(filters));
}

h5::Group& VantorelData::to_h5_object(h5::Group& hdf_object, std::string_view ftype,
                                      PeakTablesInFlight* tables) const {
    // The type is checked before anything is created, so a wrong one leaves the group as it was.
    if (ftype != keys::kind_stats && ftype != keys::kind_comb)
        throw std::invalid_argument(fmt::format("Unknown file type \"{}\"", ftype));
    if (ftype == keys::kind_comb) {
        h5::Group datads_group = hdf_object.create_group(std::string(keys::datads));
        for (const DataPtr& comp : components()) {
            const DataValue* v = comp->find(keys::statsfname);
            const auto* name = v ? std::get_if<std::string>(v) : nullptr;
            // The name becomes the component's group name, and loading needs it again to rebuild
            // the component's path.
            if (!name)
                throw h5::Error("A component without statsfname cannot be written to " +
                                datads_group.where());
            h5::Group g = datads_group.create_group(*name);
            // No background tables are passed on, so the event tables of components are compressed
            // while they are written.
            comp->to_h5_object(g, keys::kind_stats);
        }
    }
    h5::Group filters_group = hdf_object.create_group(std::string(keys::peak_filters));
    if (const FilterList* fl = filters())
        for (const auto& f : *fl)
            write_filter(filters_group, f);

    for (const auto& [key, value] : entries()) {
        if (!stored_as_attribute(key)) continue;
        const util_file_io::AttrEncoding enc = util_file_io::encode_attribute(value);
        // Empty values are skipped without a word, while values that have no stored form are
        // reported. Neither stops the rest of the record from being saved.
        if (enc.kind == util_file_io::AttrEncoding::Kind::empty) continue;
        if (enc.kind == util_file_io::AttrEncoding::Kind::unstorable) {
            console::aa_warning(fmt::format("{} cannot be stored in {} and is not saved.", key,
                                            hdf_object.where()));
            continue;
        }
        try {
            hdf_object.set_attr(key, enc.value);
        } catch (const h5::Error& e) {
            console::aa_warning(
                fmt::format("{} could not be stored and is not saved ({}).", key, e.what()));
        }
    }
    // The event tables last: their compression, when already under way,
    // has had the time of everything above.
    if (ftype == keys::kind_stats) {
        for (std::string_view key : kPeakTables) {
            const DataValue* v = find(key);
            // A table that is absent or none is simply not written; loading the file then puts an
            // empty list in its place.
            if (!v || is_none(*v)) continue;
            const auto* list = std::get_if<PeakListPtr>(v);
            if (!list || !*list) {
                console::aa_warning(fmt::format("{} is not an event list and is not saved in {}.",
                                                key, hdf_object.where()));
                continue;
            }
            // write returns false when it does not hold exactly this list, and the table is then
            // compressed and written here.
            if (!tables || !tables->write(hdf_object, key, *list))
                util_data::write_peak_table(hdf_object, std::string(key), **list);
        }
    }
    return hdf_object;
}

// Looks for the raw file in the folder of absPath, under the name stored in the record. The
// samples must be set before the conditioning runs, because it gets the whole record and can read
// them there.
void VantorelData::add_samples_to_data(const TraceConditioner& condition) {
    if (!condition) throw std::invalid_argument("add_samples_to_data needs the trace conditioning");
    const std::string raw_name = stored_file_name(text(keys::filename), absPath);
    TracesPtr samples =
        util_file_io::get_samples_from_raw_file(util_file_io::getPath(absPath) + raw_name);
    set(keys::samples, std::move(samples));
    set(keys::polished_samples, condition(*this));
}

// ---- whole files ------------------------------------------------------------------

void load_raw_record(VantorelData& rec, const std::string& fname, const MoldCalTable* mold) {
    load_or_fail(rec, fname, [&] {
        rec.clear();
        rec.absPath = fname;
        h5::File f = h5::File::open(fname);
        read_attributes(rec, f);
        check_stored_type(rec, keys::kind_raw, f);
        for (const std::string& name : f.member_names()) {
            // The traces are left out here; add_samples_to_data fetches them when they are needed.
            if (name == keys::samples) continue;
            if (!f.has_dataset(name)) {
                console::aa_warning(
                    fmt::format("{} is not a data set and is not loaded.", f.where(name)));
                continue;
            }
            const h5::Dataset ds = f.dataset(name);
            try {
                const auto shape = ds.shape();
                // Counts the elements: shapes (), (1) and (1,1) all give 1, while (2,3) gives 6.
                // Only a single number takes the scalar path below, where integers too are read as
                // double.
                std::size_t n = 1;
                for (auto d : shape)
                    n *= static_cast<std::size_t>(d);
                const h5::Handle type = ds.stored_type();
                const H5T_class_t cls = H5Tget_class(type.get());
                if (n == 1 && (cls == H5T_INTEGER || cls == H5T_FLOAT)) {
                    // A data set without a data space holds no value at all.
                    const std::vector<double> v = ds.read_doubles();
                    rec.set(name, v.empty() ? DataValue() : DataValue(v.front()));
                } else
                    rec.set(name, util_file_io::decode_attribute(ds.read_value()));
            } catch (const h5::Error& e) {
                console::aa_warning(
                    fmt::format("{} has a type that a record cannot hold and is not loaded ({}).",
                                name, e.what()));
            }
        }
        f.close();
        // A stored timestamp wins; the creation time of the file only fills the gap, if it can be
        // found.
        if (!rec.contains(keys::timestamp_raw))
            if (auto ts = file_creation_time_iso(fname)) rec.set(keys::timestamp_raw, *ts);
        // The mark is cleared before the formatting, not after, so that a change marked by the
        // formatting step is kept.
        rec.set_modified(false);
        rec.format_raw_datad(mold);
    });
}

void load_stats_record(VantorelData& rec, const MoldCalTable* mold, const std::string& fname,
                       std::string_view ftype, LoadMode mode) {
    load_or_fail(rec, fname, [&] {
        if (ftype != keys::kind_stats && ftype != keys::kind_comb)
            throw std::invalid_argument(fmt::format("unknown file type \"{}\"", ftype));
        rec.clear();
        // This path is provisional: from_h5_object replaces it with the folder of the file plus
        // the stored statsfname.
        rec.absPath = fname;
        h5::File f = h5::File::open(fname);
        const std::string root = util_file_io::getPath(fname);
        rec.from_h5_object(f, ftype, root, mode);
        const std::string dd(keys::datads);
        if (ftype == keys::kind_comb && !f.has_group(dd))
            throw h5::Error("Missing group " + f.where(dd));
        check_stored_type(rec, ftype, f);
        if (ftype == keys::kind_comb) {
            const h5::Group group = f.group(dd);
            DataPtrList comps;
            for (const std::string& name : group.member_names()) {
                // Members that are not groups cannot be components and are passed over.
                if (!group.has_group(name)) continue;
                auto comp = std::make_shared<VantorelData>();
                // Each component is read as a statistics record with the same folder and mode, and
                // is formatted before it joins the list. The combined record is formatted last,
                // when its components are complete.
                comp->from_h5_object(group.group(name), keys::kind_stats, root, mode);
                comp->format_stats_datad(mold, keys::kind_stats, mode);
                comps.push_back(std::move(comp));
            }
            rec.set(keys::datads, std::move(comps));
        }
        f.close();
        rec.set_modified(false);
        rec.format_stats_datad(mold, ftype, mode);
    });
}

// tables may be null. If given, it should have been built from the lists this record still holds,
// since others are not recognised and are compressed anew.
std::pair<bool, std::string> save_record_to_h5(const VantorelData& rec,
                                               const std::string& full_fname,
                                               std::string_view ftype, PeakTablesInFlight* tables) {
    return util_file_io::write_h5_file(
        full_fname, [&](h5::File& f) { rec.to_h5_object(f, ftype, tables); }, true);
}

// Shared by the background thread, the pool and the writer. The mutex guards sized, made and
// error; chunk contents are filled without it, and the writer may use chunk k only once made[k] is
// set.
struct PeakTablesInFlight::State {
    struct Table {
        // Sharing ownership keeps the rows alive during compression, and the pointer is what write
        // compares to recognise the list.
        PeakListPtr list;
        h5::TableChunks chunks;
        std::vector<char> made;  // per chunk
        bool sized = false;
        std::exception_ptr error;
    };
    std::array<Table, kPeakTables.size()> tables;
    std::mutex mutex;
    std::condition_variable changed;
    // A thread of its own starts the work and takes part in it, so that it
    // goes on however busy or small the pool (the writer only waits).
    std::future<void> work;

    // Waits under `lock` until `done` holds or table t failed (then throws).
    template <typename Done>
    void wait_for(std::unique_lock<std::mutex>& lock, const Table& t, Done done) {
        // An error ends the wait as well, so the writer does not hang on a chunk that will never
        // be finished. The error comes before the condition: even a finished chunk is refused once
        // its table has failed.
        changed.wait(lock, [&] { return t.error || done(); });
        if (t.error) std::rethrow_exception(t.error);
    }

    // Works in two steps: it lays out the chunks and announces them through sized, then fills them
    // in parallel. Errors are not thrown from here but left in t.error for the writer.
    void compress(Table& t) {
        // To be called only inside a catch block, as it takes the current exception. The first
        // error is kept.
        auto failed = [&] {
            std::lock_guard lock(mutex);
            if (!t.error) t.error = std::current_exception();
        };
        try {
            const util_data::PeakRows& rows = *t.list;
            h5::TableChunks sized = util_data::peak_table_chunks_for(rows);
            {
                std::lock_guard lock(mutex);
                // made gets its final size before sized is announced and is not resized
                // afterwards, so the writer and the pool can index it.
                t.made.assign(sized.chunks.size(), 0);
                t.chunks = std::move(sized);
                t.sized = true;
            }
            changed.notify_all();
            tbb::parallel_for(std::size_t{0}, t.made.size(), [&](std::size_t k) {
                // Catching here keeps the exception from cancelling the loop, so the other chunks
                // are still compressed.
                try {
                    util_data::compress_peak_table_chunk(t.chunks, k, rows);
                    // The lock is taken only after the compression, so that chunks can be worked
                    // on at the same time.
                    std::lock_guard lock(mutex);
                    t.made[k] = 1;
                } catch (...) {
                    failed();
                }
                changed.notify_all();
            });
        } catch (...) {
            failed();
            changed.notify_all();
        }
    }
};

PeakTablesInFlight::PeakTablesInFlight(const VantorelData& rec) : s_(std::make_unique<State>()) {
    for (std::size_t i = 0; i < kPeakTables.size(); ++i) {
        const DataValue* v = rec.find(kPeakTables[i]);
        const auto* list = v ? std::get_if<PeakListPtr>(v) : nullptr;
        // A key without an event list leaves its table empty; write then returns false for it.
        if (!list || !*list) continue;
        s_->tables[i].list = *list;
    }
    // The thread works on a bare pointer to the state, which stays valid because the destructor
    // waits for it.
    s_->work = std::async(std::launch::async, [s = s_.get()] {
        // The three tables side by side: their chunks share the pool.
        tbb::task_group tables;
        for (State::Table& t : s->tables)
            if (t.list) tables.run([s, &t] { s->compress(t); });
        // The tasks refer to the tables in the state, so the thread must not end before they have.
        tables.wait();
    });
}

PeakTablesInFlight::~PeakTablesInFlight() {
    if (s_->work.valid()) s_->work.wait();
}

bool PeakTablesInFlight::write(h5::Group& group, std::string_view key, const PeakListPtr& list) {
    const auto at = std::find(kPeakTables.begin(), kPeakTables.end(), key);
    if (at == kPeakTables.end()) return false;
    State::Table& t = s_->tables[static_cast<std::size_t>(at - kPeakTables.begin())];
    // The lists are compared by address, not by content. A list replaced in the record after
    // construction does not match, so outdated chunks are not written.
    if (!list || t.list != list) return false;
    {
        std::unique_lock lock(s_->mutex);
        // The chunk layout may be read only once sized is set. The lock is released before the
        // writing starts, or the compression could not report its chunks.
        s_->wait_for(lock, t, [&] { return t.sized; });
    }
    // The callback blocks until chunk k is compressed, so writing can begin while later chunks are
    // still in work. If the table has failed, the stored error is thrown from here.
    util_data::write_peak_table_chunks(group, std::string(key), t.chunks, [&](std::size_t k) {
        std::unique_lock lock(s_->mutex);
        s_->wait_for(lock, t, [&] { return t.made[k] != 0; });
    });
    // The table goes to the disk while the rest is written.
    group.start_writeback();
    return true;
}

}  // namespace vantorel
