/*
 * Converts lists of VantorelPeak to and from compressed HDF5 tables, with names, types and offsets
 * all taken from kPeakTableFields. Writing fixes the chunk shape, compresses each chunk from its
 * rows, which may run on several threads, and then stores the finished chunks. Rows are brought to
 * their stored form on the way, without touching the caller's list. Reading finds the usable
 * fields by name, tries the threaded reader, falls back to HDF5's own conversion, and lets a
 * helper complete the rows.
 */
#include "vantorel/util_data.h"

#include "vantorel/peak_table_reader.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vantorel::util_data {

namespace {

h5::Handle array6(hid_t base) {
    const hsize_t dims[1] = {kFitParamCapacity};
    return h5::Handle(H5Tarray_create2(base, 1, dims));
}

void insert(hid_t compound, const PeakTableField& f, std::size_t offset, bool file) {
    const std::string name(f.name);
    // Starts as a failure, so a field type without a case below ends in the error and is not
    // silently left out.
    herr_t rc = -1;
    switch (f.type) {
        case PeakStoredType::f64:
            rc = H5Tinsert(compound, name.c_str(), offset,
                           file ? H5T_IEEE_F64LE : H5T_NATIVE_DOUBLE);
            break;
        case PeakStoredType::i32:
            rc = H5Tinsert(compound, name.c_str(), offset, file ? H5T_STD_I32LE : H5T_NATIVE_INT32);
            break;
        case PeakStoredType::str15: {
            // The same byte string serves file and memory, so `file` plays no part here. H5Tinsert
            // copies the member type, so the handle may close at the end of the case.
            h5::Handle s = h5::fixed_string_type(kFitFormCapacity);
            rc = H5Tinsert(compound, name.c_str(), offset, s.get());
            break;
        }
        case PeakStoredType::f64x6: {
            h5::Handle a = array6(file ? H5T_IEEE_F64LE : H5T_NATIVE_DOUBLE);
            rc = H5Tinsert(compound, name.c_str(), offset, a.get());
            break;
        }
    }
    if (rc < 0) throw h5::Error("Cannot build the peak-table type at field " + name);
}

h5::Handle mem_type_of(const std::vector<const PeakTableField*>& fields) {
    // The type spans the whole struct even when few fields are inserted; parts without a field are
    // simply not described to HDF5.
    h5::Handle t(H5Tcreate(H5T_COMPOUND, sizeof(VantorelPeak)));
    if (!t) throw h5::Error("Cannot build the peak-table type");
    for (const PeakTableField* f : fields)
        insert(t.get(), *f, f->mem_offset, false);
    return t;
}

// Whether a row must be changed before it is stored.
bool needs_change(const VantorelPeak& p) {
    // Must be true for every row that to_stored would alter, because compress_peak_table_chunk
    // skips the copy on a false answer. An electrical index of 0 is a value and stays; a
    // fluorescence index of 0 marks a channel to be blanked.
    if (!p.ch[0].has_index()) return true;
    for (std::size_t c = 1; c < kPeakChannelCount; ++c)
        if (!p.ch[c].has_index() || p.ch[c].index == 0) return true;
    return false;
}

void to_stored(VantorelPeak& p) {
    // Only the index is replaced here: the other electrical fields are kept, unlike those of a
    // fluorescence channel without an index.
    if (!p.ch[0].has_index()) p.ch[0].index = 0;
    for (std::size_t c = 1; c < kPeakChannelCount; ++c) {
        PeakChannel& ch = p.ch[c];
        if (!ch.has_index() || ch.index == 0) {
            // Every field zero: reals 0.0, index 0, empty fit form, zero parameters.
            std::memset(static_cast<void*>(&ch), 0, sizeof ch);
        }
    }
}

// The fluorescence fields in the order they are read; reading a channel stops
// at the first one the table lacks.
constexpr std::array<PeakField, 15> kFluorReadOrder = {
    PeakField::fit_form, PeakField::position, PeakField::index,         PeakField::width,
    PeakField::width1,   PeakField::width2,   PeakField::size,          PeakField::integral,
    PeakField::arbdia,   PeakField::sn,       PeakField::fiterr,        PeakField::chis,
    PeakField::diffchis, PeakField::params,   PeakField::linearizing_s,
};

// Returns a reference into kPeakTableFields itself, not a copy; peak_table_layout works out the
// field's position from its address.
const PeakTableField& field_of(std::size_t channel, PeakField f) {
    for (const PeakTableField& t : kPeakTableFields)
        if (t.channel == channel && t.field == f) return t;
    throw std::logic_error("no such peak-table field");
}

}  // namespace

h5::Handle peak_table_file_type() {
    h5::Handle t(H5Tcreate(H5T_COMPOUND, kPeakRowBytes));
    if (!t) throw h5::Error("Cannot build the peak-table type");
    for (const PeakTableField& f : kPeakTableFields)
        insert(t.get(), f, f.stored_offset, true);
    return t;
}

h5::Handle peak_table_mem_type() {
    std::vector<const PeakTableField*> all;
    for (const PeakTableField& f : kPeakTableFields)
        all.push_back(&f);
    return mem_type_of(all);
}

PeakRows make_dataset_from_peak_list(const PeakRows& peak_list) {
    PeakRows rows = peak_list;
    // Does for a whole list what compress_peak_table_chunk does for the rows of one chunk, through
    // the same to_stored.
    for (VantorelPeak& p : rows)
        to_stored(p);
    return rows;
}

namespace {

// Chunks of about 256 KiB: a table of thousands of events is compressed on
// several threads at once (readers do not depend on the chunk shape).
h5::DatasetOptions peak_table_options() {
    h5::DatasetOptions opt;
    // With rows of 684 bytes this is 262144 / 684 = 383 rows. The lower bound of 1 keeps the chunk
    // from having no rows if a row ever outgrew 256 KiB. Shaping, compressing and writing all take
    // these same options, so they agree on the chunks.
    opt.chunk_rows = std::max<hsize_t>(1, (hsize_t{256} << 10) / kPeakRowBytes);
    return opt;
}

// Worked out once.
const h5::TablePacking& peak_table_packing() {
    // A static local is initialised once even when several threads arrive together, as the
    // compressing tasks may. If the set-up throws, the next call tries again.
    static const h5::TablePacking packing = [] {
        const h5::Handle file_type = peak_table_file_type();
        const h5::Handle mem_type = peak_table_mem_type();
        auto p = h5::TablePacking::of(file_type.get(), mem_type.get());
        if (!p) throw std::logic_error("the peak table's rows do not pack by copying");
        return *p;
    }();
    return packing;
}

}  // namespace

h5::TableChunks peak_table_chunks_for(const PeakRows& peaks) {
    return h5::table_chunks_for(peak_table_packing(), peaks.size(), peak_table_options());
}

void compress_peak_table_chunk(h5::TableChunks& chunks, std::size_t k, const PeakRows& peaks) {
    const auto n = static_cast<std::size_t>(chunks.chunk_rows);
    // Chunk k holds rows k * n up to, but not including, (k + 1) * n, cut at the end of the list.
    // With n = 383 and 1000 rows, chunk 2 holds rows 766 to 999.
    const auto first = peaks.begin() + static_cast<std::ptrdiff_t>(k * n);
    const auto last =
        peaks.begin() + static_cast<std::ptrdiff_t>(std::min(peaks.size(), (k + 1) * n));
    // When no row needs changing, the chunk is compressed straight from the caller's memory. k
    // must name a chunk that has rows, since the first one is dereferenced.
    if (std::none_of(first, last, needs_change)) {
        h5::compress_table_chunk(chunks, k, peak_table_packing(), &*first, peak_table_options());
        return;
    }
    // Only this chunk's rows are copied to be changed.
    PeakRows rows(first, last);
    for (VantorelPeak& p : rows)
        to_stored(p);
    h5::compress_table_chunk(chunks, k, peak_table_packing(), rows.data(), peak_table_options());
}

h5::TableChunks compress_peak_table(const PeakRows& peaks) {
    h5::TableChunks chunks = peak_table_chunks_for(peaks);
    // Each task is given a different k. parallel_for returns only when every task has ended, so
    // capturing the locals by reference is sound.
    tbb::parallel_for(std::size_t{0}, chunks.chunks.size(),
                      [&](std::size_t k) { compress_peak_table_chunk(chunks, k, peaks); });
    return chunks;
}

h5::Dataset write_peak_table_chunks(h5::Group& group, const std::string& name,
                                    const h5::TableChunks& chunks,
                                    const std::function<void(std::size_t)>& ready) {
    const h5::Handle file_type = peak_table_file_type();
    return group.write_table_chunks(name, file_type.get(), chunks, peak_table_options(), ready);
}

h5::Dataset write_peak_table(h5::Group& group, const std::string& name, const PeakRows& peaks) {
    return write_peak_table_chunks(group, name, compress_peak_table(peaks));
}

PeakTableLayout peak_table_layout(hid_t stored_type, const std::string& where) {
    if (H5Tget_class(stored_type) != H5T_COMPOUND) throw h5::Error("Not a peak table: " + where);
    auto has = [&](const PeakTableField& f) {
        // HDF5 answers a missing member with a negative index. The name is copied into a string to
        // give the C call its terminating null.
        return H5Tget_member_index(stored_type, std::string(f.name).c_str()) >= 0;
    };
    PeakTableLayout layout;
    std::vector<bool> take(kPeakTableFieldCount, false);
    for (std::size_t i = 0; i < kPeakTableFieldCount; ++i) {
        const PeakTableField& f = kPeakTableFields[i];
        // Fluorescence channels follow their own rule in the second loop; a stored symmetry is
        // passed over because it is recomputed from the widths.
        if (f.channel != 0 || f.field == PeakField::sym) continue;
        if (has(f)) {
            take[i] = true;
        } else if (f.field != PeakField::integral && f.field != PeakField::linearizing_s) {
            throw h5::Error("Missing peak field \"" + std::string(f.name) + "\" in " + where);
        }
    }
    // The electrical width2 is among the required fields, so getting this far means it is present.
    layout.width2_read[0] = true;
    for (std::size_t c = 1; c < kPeakChannelCount; ++c) {
        for (PeakField pf : kFluorReadOrder) {
            const PeakTableField& f = field_of(c, pf);
            // Fields later in the read order are ignored even if the table has them: without
            // fl1_width2, fl1_size and the rest of FL1 are not read.
            if (!has(f)) break;
            take[static_cast<std::size_t>(&f - kPeakTableFields.data())] = true;
            if (pf == PeakField::width2) layout.width2_read[c] = true;
        }
    }
    // A second pass puts the fields in table order, whatever order the channels were searched in.
    for (std::size_t i = 0; i < kPeakTableFieldCount; ++i)
        if (take[i]) layout.fields.push_back(&kPeakTableFields[i]);
    return layout;
}

PeakRows fill_peak_data_helper_function(PeakRows np_array_pks,
                                        const PeakTableLayout& pks_datatype) {
    const VantorelPeak defaults;
    for (VantorelPeak& p : np_array_pks) {
        // Runs over the whole peak first. The loop after it then puts back the default symmetry of
        // channels whose width2 was not read, so the order matters.
        p.complete_from_table();
        for (std::size_t c = 0; c < kPeakChannelCount; ++c)
            if (!pks_datatype.width2_read[c]) p.ch[c].sym = defaults.ch[c].sym;
    }
    return np_array_pks;
}

PeakRows read_peaks_from_hd5_into_peaks_list(const h5::Dataset& pks_dataset,
                                             const PeakRowsHelper& helper_func) {
    const h5::Handle stored = pks_dataset.stored_type();
    const PeakTableLayout layout = peak_table_layout(stored.get(), pks_dataset.where());
    const auto shape = pks_dataset.shape();
    if (shape.size() != 1)
        throw h5::Error("Not a one-dimensional peak table: " + pks_dataset.where());
    // The rows begin as default peaks, which is what gives fields outside the layout their values.
    PeakRows rows(static_cast<std::size_t>(shape[0]));
    // The suite's own layout is read on several threads; any other through
    // the library's conversion.
    if (!rows.empty() && !peak_table_reader::read_full_table(pks_dataset, rows)) {
        // Only the fields of the layout go into the memory type, so HDF5 is not asked for members
        // the table lacks.
        const h5::Handle mem = mem_type_of(layout.fields);
        pks_dataset.read_raw(mem.get(), rows.data());
    }
    return helper_func(std::move(rows), layout);
}

}  // namespace vantorel::util_data
