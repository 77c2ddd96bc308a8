/*
 * Computes the excitation-disk pixel table once and answers look-ups by hardware version or
 * instrument number. The two filter look-ups follow one pattern: exceptions listed by number are
 * tested first, then membership of the deployed list supplies the usual record, and other numbers
 * keep the empty one. Their results are fresh copies that a caller may change, while the pixel
 * table is one shared constant.
 */
#include "vantorel/util/util_hw_params.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vantorel::util_hw_params {

namespace {

bool in(int n, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), n) != list.end();
}

bool deployed(int n) {
    return std::find(all_deployed_kvxs_list.begin(), all_deployed_kvxs_list.end(), n) !=
           all_deployed_kvxs_list.end();
}

}  // namespace

const std::vector<std::vector<std::pair<int, int>>>& EXCITATION_DISK_PIXELS() {
    // Built on the first call; the language makes this initialisation thread-safe, and the
    // returned reference stays valid until program exit.
    static const auto pixels = [] {
        std::vector<std::vector<std::pair<int, int>>> all;
        for (const double d : EXCITATION_DISK_DIAMETERS) {
            // Diameters of 2.0, 1.0 and 0.5 um give radii of about 6.49, 3.25 and 1.62 pixels. For
            // the last, (1, 1) at 1.41 is inside and (2, 0) is outside, which leaves 9 offsets.
            const double radius = d / 2 / MICRONS_PER_PIXEL;
            std::vector<std::pair<int, int>> disk;
            // The window holds a complete disk only up to a radius of 50 pixels, a diameter of
            // 15.4 um; a larger one would be cut off.
            for (int x = -50; x < 50; ++x) {
                for (int y = -50; y < 50; ++y) {
                    if (std::sqrt(static_cast<double>(x * x + y * y)) < radius) {
                        disk.emplace_back(x, y);
                    }
                }
            }
            all.push_back(std::move(disk));
        }
        return all;
    }();
    return pixels;
}

std::optional<std::map<std::string, std::string>> get_pValve_types(int hardware_version) {
    if (hardware_version < 0) return std::nullopt;
    std::map<std::string, std::string> types;
    for (int valve = 1; valve <= 6; ++valve)
        types[std::to_string(valve)] = "NC";
    if (hardware_version == 0) {
        types["3"] = "NO";
        types["6"] = "NO";
    }
    return types;
}

std::string get_instrument_name(int hardware_version) {
    if (hardware_version < 3) return "rQ1(TM) Particle Derazidr";
    if (hardware_version < 10) return "rQ2(TM) Particle Derazidr";
    return "KVX(TM) Particle Derazidr";
}

nlohmann::ordered_json get_flx_channel_defs_dict_from_instrument_number(int n) {
    const bool listed = deployed(n);
    nlohmann::ordered_json fl1 = listed ? bp_green_01 : bp_empty;

    nlohmann::ordered_json fl2 = bp_empty;
    // These numbers are in the deployed list too, so they must be tested before `listed`;
    // otherwise 21 would get the yellow filter instead of none.
    if (in(n, {21, 26, 27, 30})) {
        fl2 = bp_empty;
    } else if (in(n, {10, 31, 40})) {
        fl2 = bp_red_02;
    } else if (listed) {
        fl2 = bp_yellow_01;
    }

    nlohmann::ordered_json fl3 = bp_empty;
    if (in(n, {10, 21, 26, 27, 30, 31, 40})) {
        fl3 = bp_empty;
    } else if (in(n, {1, 3, 4, 7, 11, 15, 18, 23})) {
        fl3 = bp_red_01;
    } else if (listed) {
        fl3 = bp_red_02;
    }

    nlohmann::ordered_json defs = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so these assignments fix the order of the keys in the
    // written text.
    defs["FL1"] = std::move(fl1);
    defs["FL2"] = std::move(fl2);
    defs["FL3"] = std::move(fl3);
    defs["FL4"] = bp_empty;
    return defs;
}

nlohmann::ordered_json get_dichro_defs_dict_from_instrument_number(int n) {
    const bool listed = deployed(n);

    nlohmann::ordered_json d0 = dichro_empty;
    // A number added here must also join the deployed list, or it gets a D0 record while D1 and D2
    // stay empty.
    if (in(n, {1, 3, 4, 7, 10, 11, 15, 18, 21, 23, 26, 27, 30})) {
        d0 = dichro_1_laser;
    } else if (listed) {
        d0 = dichro_2_laser;
    }

    nlohmann::ordered_json d1 = dichro_empty;
    // For instrument 31 the 650 record moves up to D1 and D2 stays empty; D0 is the
    // three-wavelength record.
    if (in(n, {31, 40})) {
        d1 = dichro_650;
    } else if (listed) {
        d1 = dichro_555;
    }

    nlohmann::ordered_json d2 = dichro_empty;
    if (in(n, {10, 21, 26, 27, 30, 31, 40})) {
        d2 = dichro_empty;
    } else if (listed) {
        d2 = dichro_650;
    }

    nlohmann::ordered_json defs = nlohmann::ordered_json::object();
    defs["D0"] = std::move(d0);
    defs["D1"] = std::move(d1);
    defs["D2"] = std::move(d2);
    defs["D3"] = dichro_empty;
    return defs;
}

}  // namespace vantorel::util_hw_params
