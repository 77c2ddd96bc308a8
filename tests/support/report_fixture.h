// A statistics record for the run-report tests of both test executables
// (header only, so the GUI tests need no other support file): three
// fluorescence channels, instrument 2-007, mold 012F, events as given.
#pragma once

#include "vantorel/data.h"
#include "vantorel/data_keys.h"
#include "vantorel/vt_peak.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

struct ReportEvent {
    double dia = 100.0;
    std::array<double, 3> fl{};
    double width = 30.0;
};

// 40 events of 100 nm bright in FL1 and FL3, 50 of 150 nm bright in FL2 and
// 10 aggregates of 400 nm bright in all three (every default threshold is a
// tenth of a volt).
inline std::vector<ReportEvent> report_events() {
    std::vector<ReportEvent> e;
    for (int i = 0; i < 40; ++i)
        e.push_back({100.0, {0.5, 0.05, 0.5}});
    for (int i = 0; i < 50; ++i)
        e.push_back({150.0, {0.05, 0.5, 0.05}});
    for (int i = 0; i < 10; ++i)
        e.push_back({400.0, {0.5, 0.5, 0.5}});
    return e;
}

inline PeakListPtr report_peaks(const std::vector<ReportEvent>& evs) {
    auto l = std::make_shared<PeakList>();
    l->reserve(evs.size());
    for (std::size_t i = 0; i < evs.size(); ++i) {
        VantorelPeak p;
        p.ch[0].width = evs[i].width;
        p.ch[0].sn = 20.0;
        p.ch[0].size = 1.0;
        p.ch[0].index = static_cast<int>(i) * 100;
        p.set_pk_arbdia(evs[i].dia);
        for (std::size_t c = 0; c < 3; ++c) {
            p.ch[c + 1].size = evs[i].fl[c];
            p.ch[c + 1].index = p.ch[0].index;
        }
        l->push_back(p);
    }
    return l;
}

// The record lies in `folder` (its report is written beside it); its measured
// volume is `volume` mL.
inline DataPtr make_report_record(const std::filesystem::path& folder,
                                  const std::vector<ReportEvent>& evs, double volume,
                                  const std::string& statsfname = "20240105_003_ss01.h5") {
    auto r = std::make_shared<VantorelData>();
    r->absPath = (folder / statsfname).string();
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, statsfname);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27.512000"));
    r->set(keys::sampleDescription, std::string("Beads 100 nm"));
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, std::string("012F"));
    r->set(keys::hardware_version, std::int64_t{4});
    r->set(keys::instrument_number, std::int64_t{7});
    r->set(keys::cartridge_box_date, std::int64_t{231201});
    r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    r->set(keys::setPs, RealArray{55.0, 0.0, 0.0});
    r->set(keys::fluor_config, BoolArray{true, true, true});
    r->set(keys::npeaks, static_cast<std::int64_t>(evs.size()));
    r->set(keys::pks, report_peaks(evs));
    r->set(keys::negpks, report_peaks({}));
    r->set(keys::baseline_peaks, report_peaks({}));
    r->set(keys::modified, false);
    r->set(keys::tt_method, std::monostate{});
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    r->set(keys::filteredPeaks, r->peaks(keys::pks));
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, volume);
    return r;
}

}  // namespace vantorel::testing
