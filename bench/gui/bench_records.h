// Synthetic statistics records for the GUI benchmarks: `n` events with
// lognormal diameters around 120 nm and fluorescence brightness drawn by
// `brightness` for FL1-FL3, every event accepted.
#pragma once

#include "vantorel/data.h"
#include "vantorel/data_keys.h"
#include "vantorel/vt_peak.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <variant>

namespace vantorel::bench {

// Builds a complete statistics record in memory, so that a benchmark needs no file on disk. One
// seeded generator supplies, event by event, a diameter and then three brightness values, so equal
// arguments give equal events. The distributions are taken by value, which leaves the caller's
// copies unchanged. The shorter overload only adds a diameter distribution and forwards to this
// one.
template <class Diameter, class Brightness>
DataPtr stats_record(const std::string& name, std::size_t n, unsigned seed, Diameter dia,
                     Brightness brightness) {
    auto r = std::make_shared<VantorelData>();
    r->absPath = "/data/" + name;
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    // The given name goes into the stats name and the path only; the raw file name is the same for
    // all records.
    r->set(keys::statsfname, name);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, std::string("M100"));
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    std::mt19937 gen(seed);
    auto pks = std::make_shared<PeakList>();
    pks->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VantorelPeak p;
        p.ch[0].size = 1.0;
        p.ch[0].width = 30;
        p.set_pk_arbdia(dia(gen));
        for (std::size_t c = 1; c < 4; ++c)
            p.ch[c].size = brightness(gen);
        pks->push_back(p);
    }
    r->set(keys::npeaks, static_cast<std::int64_t>(pks->size()));
    r->set(keys::pks, pks);
    r->set(keys::negpks, std::make_shared<PeakList>());
    r->set(keys::baseline_peaks, std::make_shared<PeakList>());
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::sampleDescription, std::string("bench"));
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    // This is the same shared list as pks, not a copy, so a change made through one key shows
    // under the other.
    r->set(keys::filteredPeaks, pks);
    r->set(keys::filteredNegPeaks, r->peaks(keys::negpks));
    r->set(keys::measured_volume, 1e-3);
    return r;
}

// The same with log-normal diameters about 120 nm.
template <class Brightness>
DataPtr stats_record(const std::string& name, std::size_t n, unsigned seed, Brightness brightness) {
    // The median of a lognormal distribution is exp of its first parameter, so log(120.0) centres
    // the diameters on 120. Passing five arguments selects the other overload.
    return stats_record(name, n, seed, std::lognormal_distribution<double>(std::log(120.0), 0.4),
                        brightness);
}

}  // namespace vantorel::bench
