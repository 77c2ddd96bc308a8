/*
 * Checks the info table at two levels: the first test formats single values on bare records, and
 * the windowed test drives a whole main view and reads its labels back. Both find rows by key
 * through one lookup, so row numbers matter in only one place, a fixed offset to a repeated key.
 * The windowed test depends on its order of records, because each display step looks for text left
 * over from the step before.
 */
#include "derazid/view/currently_loaded_info_frame.h"

#include "derazid/view/main_view.h"
#include "tests/support/gui/analysis_window.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

namespace keys = vantorel::keys;
using derazid::CurrentlyLoadedInfoFrame;
using derazid::fileInfoDescriptors;
using vantorel::DataValue;
using vantorel::OptRealArray;
using vantorel::RealArray;
using vantorel::VantorelData;

// The row of `key` (the first one for moldID).
std::size_t row_of(std::string_view key) {
    const auto& rows = fileInfoDescriptors();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return i;
    // This failure does not stop the test: the caller goes on with row 0, so later mismatches
    // under an unknown key are only a consequence of this one.
    ADD_FAILURE() << key;
    return 0;
}

// The record holds nothing but the given key, so an empty result here comes from the value not
// fitting the row's form, not from a missing key.
std::optional<std::string> shown(std::string_view key, const DataValue& value) {
    VantorelData rec;
    rec.set(key, value);
    return derazid::info_value_text(fileInfoDescriptors()[row_of(key)], rec);
}

TEST(InfoRows, EachRowInItsForm) {
    struct Case {
        std::string_view key;
        DataValue value;
        std::optional<std::string> text;
    };
    // Expected texts follow from each row's form. Pressures are picked by the display order 1, 5,
    // 3, 2, 4, 6, 7, so the second one shown is the fifth stored, 50. A volume of 1e-05 times
    // 1,000,000 is 10, hence 1.0E+01. The noise row takes the second element, 0.0002, and
    // dz_cc_final drops the fraction of 5.7 before adding three decimals. A stored empty value
    // still prints None, while a gap inside a list of numbers blanks the whole row.
    const Case cases[] = {
        {keys::measuredPs, RealArray{10, 20, 30, 40, 50, 60, 70},
         "10.00, 50.00, 30.00, 20.00, 40.00, 60.00, 70.00"},
        {keys::measuredPs, RealArray{10, 20, 30, 40, 50, 60}, std::nullopt},
        {keys::calPs, std::int64_t{100}, "100.0"},
        {keys::calPs, RealArray{100, 200}, "100.0, 200.0"},
        {keys::calPsConc, 6e9, "6.0E+09"},
        {keys::apd_gains, 50.0, std::nullopt},  // a single number is not a list here
        {keys::absPkThreshold, 7.5e-05, "7.5E-05"},
        {keys::fft_noise_measure, 0.00123456, "1.235E-03"},
        {keys::csA, 2e-06, "2.00E-06"},
        {keys::noisemeasure, RealArray{0.001, 0.0002}, "2.000E-04"},
        {keys::measured_volume, 1e-05, "1.0E+01"},
        {keys::dz_cc_final, 5.7, "5.000"},
        {keys::xy_cc_final, 0.25, "0.250"},
        {keys::acqtime, std::string("60"), std::nullopt},  // text where a number belongs
        {keys::npeaks, std::int64_t{4889}, "4889"},
        {keys::fluor_config, vantorel::BoolArray{true, false, true}, "2"},
        {keys::hardware_version, std::int64_t{10}, "10"},
        {keys::moldID, std::string("042F"), "042F"},
        {keys::comp_csRefine, std::monostate{}, "None"},
        {keys::comp_dsRefine, 1.0, "1.0"},
        {keys::comp_mesf_refine, OptRealArray{1.0, std::nullopt, 1.0}, std::nullopt},
        {keys::comp_mesf_refine, RealArray{1.0, 2.0, 3.0}, "1.0, 2.0, 3.0"},
        {keys::statsfnames, vantorel::TextArray{"a_ss00.h5", "b_ss00.h5"},
         "a_ss00.h5\nb_ss00.h5\n"},
    };
    for (const auto& c : cases) {
        // Names the key in a failure message; keys that occur in several cases have to be told
        // apart by the compared texts.
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(shown(c.key, c.value), c.text);
    }

    // The offsets row has a key of its own but reads three others, so it stays blank until
    // dz_final is set too. The whole double 2.0 prints as 2, like the integers beside it.
    VantorelData rec;
    rec.set(keys::dx_final, std::int64_t{1});
    rec.set(keys::dy_final, 2.0);
    EXPECT_EQ(derazid::info_value_text(fileInfoDescriptors()[row_of("(dx,dy,dz)_final")], rec),
              std::nullopt);
    rec.set(keys::dz_final, std::int64_t{-3});
    EXPECT_EQ(derazid::info_value_text(fileInfoDescriptors()[row_of("(dx,dy,dz)_final")], rec),
              "(1, 2, -3)");

    // A fatal check, as the titles below mean little if the table itself has changed size.
    ASSERT_EQ(fileInfoDescriptors().size(), 43u);
    EXPECT_EQ(derazid::info_title(fileInfoDescriptors()[row_of(keys::calPs)]), "calPs: ");
    // This row has a label, which replaces the key in the title; calPs above has none and shows
    // its key.
    EXPECT_EQ(derazid::info_title(fileInfoDescriptors()[row_of(keys::v_low)]), "-V: ");
}

class InfoPage : public vantorel::testing::AnalysisWindowTest {
  protected:
    CurrentlyLoadedInfoFrame& page() { return *window->view()->currently_loaded_info_frame; }
    // For a key with two rows this reads the first one only.
    std::string value(std::string_view key) {
        return page().file_info_data_label_list[row_of(key)]->text().toStdString();
    }
    std::string title(std::size_t row) {
        return page().file_info_title_label_list[row]->text().toStdString();
    }
    // Hands the record straight to the view without adding it to the loaded list, which is what
    // makes it a preview.
    void show(const vantorel::DataPtr& rec) {
        window->view()->updateFileInfoEntries(rec, window->loaded_data_list());
    }
};

TEST_F(InfoPage, FillsAPreviewAndResetsThePowerTitlesEachTime) {
    make();
    // One more than the 43 rows, so the titles and the values cannot both be in this list.
    ASSERT_EQ(page().labels.size(), 44u);
    auto a = vantorel::testing::make_stats_record("run_20240105_003_ss00.h5", {{}});
    a->absPath = "/data/run/run_20240105_003_ss00.h5";
    // Stored as an integer but expected in the title as 488.0, the same form as the floating-point
    // 638.0 below.
    a->set(keys::excite_wavelength, std::int64_t{488});
    a->set(keys::calculated_delivered_power, 20.0);
    a->set(keys::excite_wavelength2, 638.0);
    // 12.25 is exact in binary, so one decimal is a tie that rounds to the even digit and gives
    // 12.2, not 12.3.
    a->set(keys::calculated_delivered_power2, 12.25);
    a->set(keys::measuredPs, RealArray{10, 20, 30, 40, 50, 60, 70});
    const std::size_t power = row_of(keys::calculated_delivered_power);
    const std::size_t power2 = row_of(keys::calculated_delivered_power2);

    show(a);  // not in the loaded list: a preview, shown all the same
    EXPECT_EQ(page().selected_file_info_label->text().toStdString(), "run_20240105_003_ss00.h5");
    EXPECT_EQ(title(power), "488.0 Delivered Power (mW): ");
    EXPECT_EQ(value(keys::calculated_delivered_power), "20.0");
    EXPECT_EQ(title(power2), "638.0 Delivered Power (mW): ");
    EXPECT_EQ(value(keys::calculated_delivered_power2), "12.2");
    EXPECT_EQ(value(keys::measuredPs), "10.00, 50.00, 30.00, 20.00, 40.00, 60.00, 70.00");
    EXPECT_EQ(value(keys::moldID), "M100");
    // The lookup stops at the first moldID row, so the second is reached by its distance of 30
    // rows. Adding or removing a row between the two changes that number.
    EXPECT_EQ(page().file_info_data_label_list[row_of(keys::moldID) + 30]->text().toStdString(),
              "M100")
        << "the mold ID is shown under Calibration too";

    // The next record has no wavelengths: no record shows another's.
    auto b = vantorel::testing::make_stats_record("run_20240105_004_ss00.h5", {{}});
    // Only the first power is set, so the second power's 12.2 from the previous record has to
    // disappear as well as both wavelengths.
    b->set(keys::calculated_delivered_power, 5.0);
    b->set(keys::measuredPs, RealArray{1, 2, 3});
    show(b);
    EXPECT_EQ(title(power), "Delivered Power (mW): ");
    EXPECT_EQ(title(power2), "Delivered Power (mW): ");
    EXPECT_EQ(value(keys::calculated_delivered_power), "5.0");
    EXPECT_EQ(value(keys::calculated_delivered_power2), "");
    EXPECT_EQ(value(keys::measuredPs), "") << "fewer than seven pressures";

    // Fills the page again, so that the null record that follows has titles, values and a file
    // name to clear.
    show(a);
    window->view()->updateFileInfoEntries(nullptr, window->loaded_data_list());
    EXPECT_EQ(title(power), "Delivered Power (mW): ");
    EXPECT_EQ(value(keys::calculated_delivered_power), "");
    EXPECT_EQ(page().selected_file_info_label->text().toStdString(), "");
    // Having no record empties the value labels but must not grey them out.
    for (QLabel* l : page().file_info_data_label_list)
        EXPECT_TRUE(l->isEnabled());
}

}  // namespace
