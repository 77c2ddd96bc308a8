/*
 * Compares the look-ups and constants with literal expected values. Instrument numbers are grouped
 * by the filter set they share, and a running count ties the groups to the deployed list.
 * Serialised text is compared as well, because it exposes key order and number format, which
 * comparing single fields would miss.
 */
#include "vantorel/util/util_hw_params.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hw = vantorel::util_hw_params;
using nlohmann::ordered_json;

// Takes the versions on both sides of each limit, 2 and 3, then 9 and 10. A negative version falls
// into the lowest group.
TEST(UtilHwParams, InstrumentNameByHardwareVersion) {
    const struct {
        int version;
        const char* name;
    } cases[] = {
        {-4, "rQ1(TM) Particle Derazidr"},  {0, "rQ1(TM) Particle Derazidr"},
        {2, "rQ1(TM) Particle Derazidr"},   {3, "rQ2(TM) Particle Derazidr"},
        {9, "rQ2(TM) Particle Derazidr"},   {10, "KVX(TM) Particle Derazidr"},
        {250, "KVX(TM) Particle Derazidr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hw::get_instrument_name(c.version), c.name) << c.version;
}

TEST(UtilHwParams, ChannelAndDichroicSetsByInstrumentNumber) {
    // Expected names of FL1, FL2, FL3 and D0, D1, D2 per instrument group.
    const struct {
        // The last group holds numbers outside the deployed list, which must yield empty names
        // throughout.
        std::vector<int> numbers;
        const char* fl[3];
        const char* d[3];
    } groups[] = {
        {{1, 3, 4, 7, 11, 15, 18, 23}, {"525/39", "575/18", "695/44"}, {"488", "555", "650"}},
        {{0, 2, 22, 24, 29, 32, 35, 37, 39},
         {"525/39", "575/18", "698/70"},
         {"405/488/637", "555", "650"}},
        {{10}, {"525/39", "698/70", ""}, {"488", "555", ""}},
        {{21, 26, 27, 30}, {"525/39", "", ""}, {"488", "555", ""}},
        {{31, 40}, {"525/39", "698/70", ""}, {"405/488/637", "650", ""}},
        {{5, 6, 41, -1, 1000}, {"", "", ""}, {"", "", ""}},
    };
    // Counts the deployed numbers met: 8 + 9 + 1 + 4 + 2 = 24. Equality with the list size proves
    // full coverage only while no number appears twice in the groups.
    std::size_t listed = 0;
    for (const auto& g : groups) {
        for (const int n : g.numbers) {
            const auto fl = hw::get_flx_channel_defs_dict_from_instrument_number(n);
            const auto d = hw::get_dichro_defs_dict_from_instrument_number(n);
            // With the size fixed at four, finding the four expected keys below also rules out
            // extra ones.
            ASSERT_EQ(fl.size(), 4u);
            ASSERT_EQ(d.size(), 4u);
            // The FL keys count from 1 and the D keys from 0, so k = 0 checks FL1 and D0.
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(fl.at("FL" + std::to_string(k + 1)).at("name"), g.fl[k]) << n;
                EXPECT_EQ(d.at("D" + std::to_string(k)).at("name"), g.d[k]) << n;
            }
            EXPECT_EQ(fl.at("FL4"), hw::bp_empty) << n;
            EXPECT_EQ(d.at("D3"), hw::dichro_empty) << n;
            const bool deployed =
                std::find(hw::all_deployed_kvxs_list.begin(), hw::all_deployed_kvxs_list.end(),
                          n) != hw::all_deployed_kvxs_list.end();
            if (deployed) ++listed;
        }
    }
    // The groups cover the deployed list exactly.
    EXPECT_EQ(listed, hw::all_deployed_kvxs_list.size());

    // Keys in order, records in the configuration file's shape.
    EXPECT_EQ(hw::get_flx_channel_defs_dict_from_instrument_number(10).dump(),
              R"({"FL1":{"name":"525/39","center":525,"bandwidth":39},)"
              R"("FL2":{"name":"698/70","center":698,"bandwidth":70},)"
              R"("FL3":{"name":"","center":0,"bandwidth":0},)"
              R"("FL4":{"name":"","center":0,"bandwidth":0}})");
    // Wavelengths are stored as doubles and print as 405.0, whereas the integer centres and
    // bandwidths print without a decimal point.
    EXPECT_EQ(hw::get_dichro_defs_dict_from_instrument_number(0).dump(),
              R"({"D0":{"name":"405/488/637","wavelength_list":[405.0,488.0,637.0]},)"
              R"("D1":{"name":"555","wavelength_list":[555.0]},)"
              R"("D2":{"name":"650","wavelength_list":[650.0]},)"
              R"("D3":{"name":"","wavelength_list":[]}})");
}

TEST(UtilHwParams, RecordsAndDerivedConstants) {
    // The keys must exist with null values; an absent key would change the text.
    EXPECT_EQ(hw::EMPTY_LASER_CAL_DICT.dump(),
              R"({"time_stamp":null,"laser_serial_number":null,"laser_wavelength":null,)"
              R"("m_b_meter_vs_laser":null,"m_b_commanded_vs_meter":null})");
    EXPECT_EQ(hw::dichro_4_laser.dump(),
              R"({"name":"405/488/561/637","wavelength_list":[405.0,488.0,561.0,637.0]})");

    // 20 / 65536 equals 5 / 16384, which a double holds exactly, so plain equality works. The same
    // goes for 101. The two quotients below are rounded and need the tolerant comparison.
    EXPECT_EQ(hw::adcvgain, 0.00030517578125);
    EXPECT_EQ(hw::amp02Gain, 101.0);
    EXPECT_DOUBLE_EQ(hw::iSensitivity, 0.9900990099009902);
    EXPECT_DOUBLE_EQ(hw::STEPS_PER_PIXEL, 1.616797900262467);

    const auto& disks = hw::EXCITATION_DISK_PIXELS();
    ASSERT_EQ(disks.size(), 3u);
    // The squared radii are about 42.2, 10.5 and 2.6 pixels; these are the counts of integer
    // points whose x * x + y * y lies below them. A changed pixel size or diameter changes these
    // counts.
    EXPECT_EQ(disks[0].size(), 137u);
    EXPECT_EQ(disks[1].size(), 37u);
    EXPECT_EQ(disks[2].size(), 9u);
    // x outer, y inner, both ascending.
    EXPECT_EQ(disks[2].front(), std::make_pair(-1, -1));
    EXPECT_EQ(disks[2][1], std::make_pair(-1, 0));
    EXPECT_EQ(disks[2].back(), std::make_pair(1, 1));
}
