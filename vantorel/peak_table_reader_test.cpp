/*
 * Checks that peak_table_reader::read_full_table yields the same rows as HDF5's own conversion,
 * and that it declines tables it does not handle itself. Generated rows are written to a file in a
 * temporary directory, read back by each route and compared field by field; rows from
 * read_full_table first pass through fill_peak_data_helper_function. Further tests cover a table
 * with another layout, a chunk damaged on disk and a table reached through an external link.
 */
#include "vantorel/peak_table_reader.h"

#include "tests/support/test_support.h"
#include "vantorel/util_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

namespace vantorel {
namespace {

using testing::TempDir;

// Rows with every field different from row to row, some without values.
util_data::PeakRows varied_rows(std::size_t n) {
    // Row i depends on i alone, with no random input, so a failure at a row can be reproduced. The
    // small moduli mix the cases: row 3 gets the short fit form, row 4 the long one, and rows 0, 7
    // and 14 have NaN for sn.
    util_data::PeakRows rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        PeakChannel e;
        e.set_fit_form(i % 3 == 0 ? "ac_lorentz2" : "gaussian_abcdefghij");
        e.position = 0.5 * static_cast<double>(i);
        e.index = static_cast<std::int32_t>(100 + i);
        e.width1 = 5.0 + static_cast<double>(i % 11);
        e.width2 = 7.0 + static_cast<double>(i % 5);
        e.width = e.width1 + e.width2;
        e.size = 1e-3 * static_cast<double>(i);
        e.arbdia_raw = 40.0 + static_cast<double>(i % 300);
        e.sn = i % 7 == 0 ? std::nan("") : 3.0 + static_cast<double>(i % 50);
        e.linearizing_s = 0.25;
        const double params[] = {1.0, static_cast<double>(i), 3.0, 4.5};
        // Between one and four parameters are set: row 5 takes 1 + 5 % 4 = 2 of them, 1.0 and 5.0.
        e.set_params(std::span<const double>(params, 1 + i % 4));
        VantorelPeak p(e);
        for (std::size_t c = 1; c < kPeakChannelCount; ++c) {
            // A row skips the channel equal to i % 4: row 5 skips channel 1, and row 4 skips none
            // because c starts at 1.
            if (i % 4 == c) continue;  // that channel without a pulse
            p.ch[c].set_fit_form("flg");
            p.ch[c].index = e.index;
            p.ch[c].size = 0.01 * static_cast<double>(c * i);
            p.ch[c].width1 = 4.0;
            p.ch[c].width2 = 2.0 + static_cast<double>(c);
        }
        rows.push_back(p);
    }
    return rows;
}

// Every stored field, NaN equal to NaN.
void expect_same(const VantorelPeak& a, const VantorelPeak& b, std::size_t row) {
    for (const PeakTableField& f : kPeakTableFields) {
        const auto* pa = reinterpret_cast<const unsigned char*>(&a) + f.mem_offset;
        const auto* pb = reinterpret_cast<const unsigned char*>(&b) + f.mem_offset;
        if (f.type == PeakStoredType::f64) {
            double x, y;
            std::memcpy(&x, pa, sizeof x);
            std::memcpy(&y, pb, sizeof y);
            // NaN never equals itself, so without this skip two equal rows with a missing value
            // would fail. A NaN on one side only still fails below.
            if (std::isnan(x) && std::isnan(y)) continue;
            EXPECT_EQ(x, y) << f.name << " of row " << row;
        } else if (f.type == PeakStoredType::f64x6) {
            for (std::size_t k = 0; k < kFitParamCapacity; ++k) {
                double x, y;
                std::memcpy(&x, pa + k * sizeof x, sizeof x);
                std::memcpy(&y, pb + k * sizeof y, sizeof y);
                if (std::isnan(x) && std::isnan(y)) continue;
                EXPECT_EQ(x, y) << f.name << "[" << k << "] of row " << row;
            }
        } else {
            const std::size_t n =
                f.type == PeakStoredType::i32 ? sizeof(std::int32_t) : kFitFormCapacity;
            // The fit form is compared over its full capacity, so the bytes after the text have to
            // match as well.
            EXPECT_EQ(std::memcmp(pa, pb, n), 0) << f.name << " of row " << row;
        }
    }
    for (std::size_t c = 0; c < kPeakChannelCount; ++c) {
        EXPECT_EQ(a.ch[c].n_params, b.ch[c].n_params) << "channel " << c << " of row " << row;
        EXPECT_EQ(a.ch[c].sym, b.ch[c].sym) << "channel " << c << " of row " << row;
    }
}

// Gives each test a temporary directory, a table writer and a reference reader. write() uses the
// name t.h5 each time, so a second call in one test replaces the first file unless that has been
// renamed. through_library() is the yardstick: HDF5 converts the stored rows, and the finishing
// step that the tests apply to read_full_table's result follows.
class PeakTableReaderTest : public ::testing::Test {
  protected:
    // The table written by the suite, in chunks of `chunk_rows` rows.
    std::filesystem::path write(const util_data::PeakRows& rows, hsize_t chunk_rows,
                                bool shuffle = true, bool compress = true) {
        const auto path = dir.path() / "t.h5";
        auto f = h5::File::create(path);
        const h5::Handle file_type = util_data::peak_table_file_type();
        const h5::Handle mem_type = util_data::peak_table_mem_type();
        const util_data::PeakRows stored = util_data::make_dataset_from_peak_list(rows);
        h5::DatasetOptions opt;
        opt.chunk_rows = chunk_rows;
        opt.shuffle = shuffle;
        opt.compress = compress;
        f.write_table("pks", file_type.get(), mem_type.get(), stored.data(), stored.size(), opt);
        f.close();
        return path;
    }
    // The library's own conversion, as the reader did before.
    static util_data::PeakRows through_library(const h5::Dataset& ds) {
        util_data::PeakRows rows(static_cast<std::size_t>(ds.shape()[0]));
        const h5::Handle stored = ds.stored_type();
        const auto layout = util_data::peak_table_layout(stored.get(), ds.where());
        // The compound has the size of a whole VantorelPeak, so HDF5 steps from record to record
        // in the vector while filling only the members inserted below.
        h5::Handle mem(H5Tcreate(H5T_COMPOUND, sizeof(VantorelPeak)));
        const h5::Handle all = util_data::peak_table_mem_type();
        // The layout's fields only, at their places in the record.
        for (const PeakTableField* f : layout.fields) {
            const int i = H5Tget_member_index(all.get(), std::string(f->name).c_str());
            h5::Handle t(H5Tget_member_type(all.get(), static_cast<unsigned>(i)));
            // HDF5 pairs compound members by name, while mem_offset decides where the value lands
            // in the record. H5Tinsert copies the member type, so t may be released at the end of
            // each turn.
            H5Tinsert(mem.get(), std::string(f->name).c_str(), f->mem_offset, t.get());
        }
        ds.read_raw(mem.get(), rows.data());
        return util_data::fill_peak_data_helper_function(std::move(rows), layout);
    }

    TempDir dir;
};

TEST_F(PeakTableReaderTest, ThreadedReadGivesTheLibrarysRowsForEveryStorage) {
    const util_data::PeakRows rows = varied_rows(2500);
    struct Case {
        const char* what;
        hsize_t chunk_rows;
        bool shuffle, compress;
    };
    // With 2500 rows, chunks of 333 leave 169 rows for the last one, chunks of 1000 leave 500 and
    // chunks of 700 leave 400; 4096 puts the whole table in a single chunk that is not full.
    for (const Case& c :
         {Case{"shuffle and deflate, partial last chunk", 333, true, true},
          Case{"deflate only", 1000, false, true}, Case{"one chunk", 4096, true, true},
          Case{"no filter", 700, false, false}}) {
        SCOPED_TRACE(c.what);
        const auto path = write(rows, c.chunk_rows, c.shuffle, c.compress);
        const auto f = h5::File::open(path);
        const h5::Dataset ds = f.dataset("pks");
        const util_data::PeakRows expected = through_library(ds);
        util_data::PeakRows threaded(rows.size());
        ASSERT_TRUE(peak_table_reader::read_full_table(ds, threaded));
        threaded = util_data::fill_peak_data_helper_function(
            std::move(threaded), util_data::peak_table_layout(ds.stored_type().get(), ""));
        const util_data::PeakRows read = util_data::read_peaks_from_hd5_into_peaks_list(ds);
        ASSERT_EQ(read.size(), rows.size());
        // The step of 7 shares no factor with 3 or 4, so the sampled rows still cover both fit
        // forms and each parameter count.
        for (std::size_t i = 0; i < rows.size(); i += 7) {
            expect_same(threaded[i], expected[i], i);
            expect_same(read[i], expected[i], i);
        }
        expect_same(read.back(), expected.back(), rows.size() - 1);
        EXPECT_EQ(read[3].ch[0].fit_form_text(), "ac_lorentz2");
        // The 19 characters set in row 4 come back cut to 15.
        EXPECT_EQ(read[4].ch[0].fit_form_text(), "gaussian_abcdef");
    }
}

TEST_F(PeakTableReaderTest, OtherLayoutsAreLeftToTheLibraryADamagedChunkNamesTheFile) {
    // A table of an older layout: no "int" fields.
    const auto old_path = dir.path() / "old.h5";
    {
        auto f = h5::File::create(old_path);
        h5::Handle t(H5Tcreate(H5T_COMPOUND, 16));
        H5Tinsert(t.get(), "pk_arbdia", 0, H5T_IEEE_F64LE);
        H5Tinsert(t.get(), "pk_sn", 8, H5T_IEEE_F64LE);
        const double data[4] = {50.0, 3.0, 60.0, 4.0};
        f.write_table("pks", t.get(), t.get(), data, 2);
        f.close();
    }
    {
        const auto f = h5::File::open(old_path);
        util_data::PeakRows rows(2);
        EXPECT_FALSE(peak_table_reader::read_full_table(f.dataset("pks"), rows));
        // The stored sn of the first row is 3.0, so a NaN here shows that the refusing reader did
        // not fill it in.
        EXPECT_TRUE(std::isnan(rows[0].ch[0].sn)) << "untouched";
    }

    // Our layout with one chunk's bytes spoiled on disk.
    const util_data::PeakRows rows = varied_rows(600);
    const auto path = write(rows, 200);
    haddr_t address = 0;
    {
        const auto f = h5::File::open(path);
        const h5::Dataset ds = f.dataset("pks");
        h5::Handle space(H5Dget_space(ds.id()));
        hsize_t off[1];
        unsigned mask = 0;
        hsize_t size = 0;
        // Index 1 picks the second of three 200-row chunks, and the address is that chunk's place
        // in the file.
        ASSERT_GE(H5Dget_chunk_info(ds.id(), space.get(), 1, off, &mask, &address, &size), 0);
    }
    {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        // Ten bytes in is past the two-byte zlib header, so the damage lies in the compressed data
        // itself.
        io.seekp(static_cast<std::streamoff>(address) + 10);
        const char junk[16] = "0123456789abcde";
        io.write(junk, sizeof junk);
    }
    const auto f = h5::File::open(path);
    util_data::PeakRows read(rows.size());
    try {
        peak_table_reader::read_full_table(f.dataset("pks"), read);
        FAIL() << "a damaged chunk was read";
    } catch (const h5::Error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

// A table reached through an external link lies in another file: its rows
// are that file's, read through the library, never bytes of the linking file
// at the other file's addresses.
TEST_F(PeakTableReaderTest, ATableInAnotherFileIsReadFromThatFile) {
    const util_data::PeakRows rows = varied_rows(900);
    const auto target = dir.path() / "target.h5";
    // Renaming frees the name t.h5 before the next write() would overwrite it.
    std::filesystem::rename(write(rows, 300), target);
    // The linking file first held a table of other rows, whose bytes stay
    // behind in it.
    const auto linking = write(varied_rows(1200), 300);
    {
        auto f = h5::File::open(linking, h5::Mode::ReadWrite);
        ASSERT_GE(H5Ldelete(f.id(), "pks", H5P_DEFAULT), 0);
        // HDF5 looks for a relative target name beside the linking file, so the bare name is
        // enough.
        ASSERT_GE(H5Lcreate_external("target.h5", "/pks", f.id(), "pks", H5P_DEFAULT, H5P_DEFAULT),
                  0);
        f.close();
    }
    const auto f = h5::File::open(linking);
    const h5::Dataset ds = f.dataset("pks");
    util_data::PeakRows direct(rows.size());
    EXPECT_FALSE(peak_table_reader::read_full_table(ds, direct));
    const util_data::PeakRows read = util_data::read_peaks_from_hd5_into_peaks_list(ds);
    const auto t = h5::File::open(target);
    const util_data::PeakRows expected = through_library(t.dataset("pks"));
    // The unlinked table had 1200 rows and the target has 900, so reading the wrong one shows up
    // in the size first.
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); i += 11)
        expect_same(read[i], expected[i], i);
}

}  // namespace
}  // namespace vantorel
