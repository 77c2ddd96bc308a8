/*
 * Exercises the peak table mostly through real HDF5 files, written to a temporary folder, closed
 * and opened again, so that the compared values come from the file. The remaining tests look at
 * the row type and at layouts of tables that lack fields. The sample peak uses values that binary
 * floating point holds exactly or that are only copied, which is why exact comparisons work.
 */
#include "vantorel/util_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/test_support.h"

namespace vantorel::util_data {
namespace {

using vantorel::testing::TempDir;

// The index goes to all four channels, so a nonzero one keeps the fluorescence fields from being
// blanked. The widths give symmetries that differ: 20 / 10 = 2 for the electrical channel and 2 /
// 4 = 0.5 for the others.
VantorelPeak full_peak(std::int32_t index) {
    PeakChannel e;
    e.set_fit_form("gaussian");
    e.position = 1.5;
    e.index = index;
    e.width = 30.0;
    e.width1 = 10.0;
    e.width2 = 20.0;
    e.size = 0.8;
    e.integral = 2.0;
    e.arbdia_raw = 80.0;
    e.sn = 12.0;
    e.fiterr = 0.01;
    e.chis = 1.1;
    e.diffchis = 3.3;
    // Three of the six places are filled, so a round trip has to restore the count as well as the
    // values.
    const double params[] = {1.0, 2.0, 3.0};
    e.set_params(params);
    e.linearizing_s = 0.5;
    VantorelPeak p(e);
    for (std::size_t c = 1; c < kPeakChannelCount; ++c) {
        p.ch[c].set_fit_form("flform");
        p.ch[c].index = index;
        // Gives 0.25, 0.5 and 0.75 for channels 1 to 3, so a mix-up between channels shows.
        p.ch[c].size = 0.25 * static_cast<double>(c);
        p.ch[c].width1 = 4.0;
        p.ch[c].width2 = 2.0;
    }
    return p;
}

PeakRows write_and_read(const PeakRows& peaks) {
    // Declared before the file handles, so the folder outlives them both.
    TempDir dir;
    const auto path = dir.path() / "t.h5";
    {
        auto f = h5::File::create(path);
        write_peak_table(f, "pks", peaks);
        // Closed explicitly so that the table is complete on disk before the file is opened for
        // reading.
        f.close();
    }
    auto f = h5::File::open(path);
    return read_peaks_from_hd5_into_peaks_list(f.dataset("pks"));
}

TEST(UtilDataTest, FileTypeIsThePacked684ByteRow) {
    const h5::Handle t = peak_table_file_type();
    ASSERT_EQ(H5Tget_size(t.get()), kPeakRowBytes);
    ASSERT_EQ(H5Tget_nmembers(t.get()), static_cast<int>(kPeakTableFieldCount));
    for (unsigned i = 0; i < kPeakTableFieldCount; ++i) {
        char* name = H5Tget_member_name(t.get(), i);
        EXPECT_EQ(std::string(name), std::string(kPeakTableFields[i].name));
        // HDF5 allocated the name, so HDF5 must release it. The checks in this loop are EXPECT,
        // not ASSERT, so a mismatch does not leave before this call.
        H5free_memory(name);
        EXPECT_EQ(H5Tget_member_offset(t.get(), i), kPeakTableFields[i].stored_offset);
    }
    const h5::Handle m = peak_table_mem_type();
    EXPECT_EQ(H5Tget_size(m.get()), sizeof(VantorelPeak));
}

TEST(UtilDataTest, RoundTripKeepsEveryStoredField) {
    PeakRows in{full_peak(1234)};
    // Differs from the 2.0 that the widths give, so reading the stored value back would fail the
    // check below.
    in[0].ch[0].sym = 77.0;  // the stored symmetry is never read back
    const PeakRows out = write_and_read(in);
    ASSERT_EQ(out.size(), 1u);
    const PeakChannel& e = out[0].ch[0];
    EXPECT_EQ(e.fit_form_text(), "gaussian");
    EXPECT_EQ(e.index, 1234);
    EXPECT_EQ(e.position, 1.5);
    EXPECT_EQ(e.integral, 2.0);
    EXPECT_EQ(e.arbdia_raw, 80.0);  // raw, not linearised
    EXPECT_EQ(e.linearizing_s, 0.5);
    EXPECT_EQ(e.diffchis, 3.3);
    EXPECT_EQ(e.n_params, 3);
    EXPECT_EQ(e.params[2], 3.0);
    // Places after the third parameter must come back as NaN, not as zero.
    EXPECT_TRUE(std::isnan(e.params[3]));
    EXPECT_EQ(e.sym, 2.0);
    for (std::size_t c = 1; c < kPeakChannelCount; ++c) {
        EXPECT_EQ(out[0].ch[c].fit_form_text(), "flform");
        EXPECT_EQ(out[0].ch[c].size, 0.25 * static_cast<double>(c));
        EXPECT_EQ(out[0].ch[c].sym, 0.5);
    }
}

TEST(UtilDataTest, StoredFormOfEdgeValues) {
    PeakRows in(4, full_peak(10));
    // Each row carries its own cases. Here only FL1 may be blanked; FL2 must keep its size of 0.25
    // * 2 = 0.5.
    in[0].ch[1].index = 0;  // FL1 index zero: FL1 stored as zeros
    // A missing index must act like zero: the channel is blanked and the index reads back as 0.
    in[1].ch[2].index = kNoIndex;
    // Twenty letters, of which the first fifteen, up to "o", fit the stored field.
    in[1].ch[0].set_fit_form("abcdefghijklmnopqrst");
    // The symmetry becomes 20 / 0, which is infinite in floating point.
    in[2].ch[0].width1 = 0.0;  // symmetry infinite, no failure
    // Unlike a fluorescence channel, the electrical one keeps its other fields, so the NaN in chis
    // must survive.
    in[3].ch[0].index = kNoIndex;
    in[3].ch[0].chis = std::numeric_limits<double>::quiet_NaN();
    in[3].ch[0].clear_params();
    const PeakRows out = write_and_read(in);
    ASSERT_EQ(out.size(), 4u);

    const PeakChannel& fl1 = out[0].ch[1];
    EXPECT_EQ(fl1.index, 0);
    EXPECT_EQ(fl1.fit_form_text(), "");
    EXPECT_EQ(fl1.size, 0.0);
    EXPECT_EQ(fl1.width1, 0.0);
    EXPECT_EQ(fl1.linearizing_s, 0.0);
    EXPECT_EQ(out[0].ch[2].size, 0.5);  // other channels kept
    EXPECT_EQ(out[1].ch[2].index, 0);
    EXPECT_EQ(out[1].ch[2].size, 0.0);

    EXPECT_EQ(out[1].ch[0].fit_form_text(), "abcdefghijklmno");
    EXPECT_TRUE(std::isinf(out[2].ch[0].sym));
    EXPECT_EQ(out[3].ch[0].index, 0);
    EXPECT_TRUE(std::isnan(out[3].ch[0].chis));
    EXPECT_EQ(out[3].ch[0].n_params, 0);
    // The caller's list is untouched.
    EXPECT_EQ(in[0].ch[1].size, 0.25);
}

TEST(UtilDataTest, EmptyListGivesAnEmptyTable) {
    TempDir dir;
    const auto path = dir.path() / "t.h5";
    {
        auto f = h5::File::create(path);
        write_peak_table(f, "pks", {});
        f.close();
    }
    auto f = h5::File::open(path);
    // The data set must exist with zero rows; an empty list does not mean a missing table.
    EXPECT_EQ(f.dataset("pks").shape(), std::vector<hsize_t>{0});
    EXPECT_TRUE(read_peaks_from_hd5_into_peaks_list(f.dataset("pks")).empty());
}

TEST(UtilDataTest, LayoutOfOlderTables) {
    // A table with the electrical fields only (no pk_int, no linearizing_s), plus
    // FL1 up to its width1.
    auto make = [](std::vector<std::string> skip_names, bool with_fl1) {
        // Keeps the full row size and the usual offsets, so left-out fields leave gaps and the
        // tables differ only in their members.
        h5::Handle t(H5Tcreate(H5T_COMPOUND, kPeakRowBytes));
        const h5::Handle full = peak_table_file_type();
        for (const PeakTableField& f : kPeakTableFields) {
            const std::string n(f.name);
            if (std::find(skip_names.begin(), skip_names.end(), n) != skip_names.end()) continue;
            // FL2 and FL3 are left out every time; FL1 is added on request.
            if (f.channel > 1 || (f.channel == 1 && !with_fl1)) continue;
            const int i = H5Tget_member_index(full.get(), n.c_str());
            h5::Handle mt(H5Tget_member_type(full.get(), static_cast<unsigned>(i)));
            H5Tinsert(t.get(), n.c_str(), f.stored_offset, mt.get());
        }
        return t;
    };
    // None of the four may cause an error: two are optional electrical fields, the symmetry is
    // never read, and the missing FL1 width merely ends that channel.
    const h5::Handle old = make({"pk_int", "linearizing_s", "pk_sym", "fl1_width2"}, true);
    const PeakTableLayout l = peak_table_layout(old.get(), "f.h5:/pks");
    std::vector<std::string> fl1;
    for (const auto* f : l.fields)
        if (f->channel == 1) fl1.emplace_back(f->name);
    // In table order: reading stopped at the missing fl1_width2.
    EXPECT_EQ(fl1, (std::vector<std::string>{"fl1_fit_form", "fl1_index", "fl1_position",
                                             "fl1_width", "fl1_width1"}));
    EXPECT_FALSE(l.width2_read[1]);
    for (const auto* f : l.fields)
        EXPECT_NE(f->field, PeakField::sym);

    // pk_width1 is required, so the error must name both the field and the place.
    const h5::Handle bad = make({"pk_width1"}, false);
    try {
        peak_table_layout(bad.get(), "f.h5:/pks");
        FAIL() << "a table without pk_width1 was accepted";
    } catch (const h5::Error& e) {
        EXPECT_NE(std::string(e.what()).find("pk_width1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("f.h5:/pks"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace vantorel::util_data
