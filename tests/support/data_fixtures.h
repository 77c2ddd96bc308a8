// Measurement records made in memory for the record's tests and benchmark.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "vantorel/data.h"
#include "vantorel/vt_peak.h"

namespace vantorel::testing {

struct PeakSpec {
    double width = 30.0;
    double sn = 20.0;
    double arbdia = 50.0;  // linearised diameter (factor 0: stored as is)
    std::array<double, 3> fl{0.0, 0.0, 0.0};
    int index = 0;
};

VantorelPeak make_peak(const PeakSpec& s);
PeakListPtr make_peaks(const std::vector<PeakSpec>& specs);

// A statistics record with the keys a generated file has (csA 2e-06, acqtime
// 60 s, diameterScalingFactor 1.0, a cartridge size range of [40, 400]), its
// events, and the defaults filled in mode "load".
DataPtr make_stats_record(const std::string& statsfname, const std::vector<PeakSpec>& pks,
                          const std::vector<PeakSpec>& negpks = {},
                          const std::vector<PeakSpec>& baseline = {});

// A combined record of the given components, as the analysis window combines.
DataPtr make_comb_record(const std::string& statsfname, const std::vector<DataPtr>& comps);

vantorel::PeakFilter linear_filter(const std::string& name, const std::string& par, double lo,
                                   double hi);

}  // namespace vantorel::testing
