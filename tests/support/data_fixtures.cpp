/*
 * Builds peaks and whole records in memory, without reading a file. Peak descriptions become peak
 * lists, these go into a statistics record, and several such records can be joined into a combined
 * one. Both kinds of record first set their explicit keys and then call format_stats_datad, which
 * fills in the rest from them, so new keys belong before that call.
 */
#include "tests/support/data_fixtures.h"

namespace vantorel::testing {

VantorelPeak make_peak(const PeakSpec& s) {
    VantorelPeak p;
    p.ch[0].width = s.width;
    p.ch[0].sn = s.sn;
    p.ch[0].index = s.index;
    p.ch[0].size = 1.0;
    p.set_pk_arbdia(s.arbdia);
    // Channel 0 is the electrical one, so fl[0] to fl[2] go to channels 1 to 3, all at the same
    // sample index.
    for (std::size_t c = 0; c < 3; ++c) {
        p.ch[c + 1].size = s.fl[c];
        p.ch[c + 1].index = s.index;
    }
    return p;
}

PeakListPtr make_peaks(const std::vector<PeakSpec>& specs) {
    auto l = std::make_shared<PeakList>();
    l->reserve(specs.size());
    for (const auto& s : specs)
        l->push_back(make_peak(s));
    return l;
}

DataPtr make_stats_record(const std::string& statsfname, const std::vector<PeakSpec>& pks,
                          const std::vector<PeakSpec>& negpks,
                          const std::vector<PeakSpec>& baseline) {
    auto r = std::make_shared<VantorelData>();
    r->absPath = "/data/" + statsfname;
    r->set(keys::datatype, std::string("stats"));
    r->set(keys::filename, std::string("20240105_003.h5"));
    r->set(keys::statsfname, statsfname);
    r->set(keys::date, std::string("20240105"));
    r->set(keys::timestamp_raw, std::string("2024-01-05T14:03:27.512000"));
    // With the sampling rate below this makes 60000000 / 1000000 = 60 s of acquisition.
    r->set(keys::n_samp, std::int64_t{60000000});
    r->set(keys::samprate, 1000000.0);
    r->set(keys::moldID, std::string("M100"));
    r->set(keys::hardware_version, std::int64_t{4});
    r->set(keys::cartridge_box_date, std::int64_t{231201});
    r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
    r->set(keys::csA, 2e-06);
    r->set(keys::diameterScalingFactor, 1.0);
    // Counts the entries of pks alone; negative and baseline peaks are not part of it.
    r->set(keys::npeaks, static_cast<std::int64_t>(pks.size()));
    r->set(keys::pks, make_peaks(pks));
    r->set(keys::negpks, make_peaks(negpks));
    r->set(keys::baseline_peaks, make_peaks(baseline));
    r->set(keys::modified, false);
    r->set(keys::tt_method, std::monostate{});  // freshly generated
    r->format_stats_datad(nullptr, keys::kind_stats, LoadMode::load);
    return r;
}

DataPtr make_comb_record(const std::string& statsfname, const std::vector<DataPtr>& comps) {
    auto r = std::make_shared<VantorelData>();
    r->set(keys::datatype, std::string("comb"));
    r->set(keys::filename, std::string("Multiple"));
    r->set(keys::statsfname, statsfname);
    r->set(keys::date, std::string("20240105"));
    TextArray names;
    double acq = 0.0;
    std::int64_t n = 0;
    // Totals the components, which must already have acqtime and npeaks: two 60 s records with 3
    // and 5 peaks give 120 s and 8 peaks. Names are kept in the order of comps.
    for (const auto& c : comps) {
        names.push_back(c->text(keys::statsfname));
        acq += c->real(keys::acqtime);
        n += c->integer(keys::npeaks);
    }
    r->set(keys::statsfnames, names);
    // Holds the component pointers themselves, so a later change to a component is seen through
    // the combined record.
    r->set(keys::datads, DataPtrList(comps.begin(), comps.end()));
    r->set(keys::peak_filters, FilterList{});
    // Factors of 1.0 keep the combined record free of any scaling of its own.
    for (auto k :
         {keys::diameterScalingFactor, keys::dsRefine, keys::concScalingFactor, keys::csRefine})
        r->set(k, 1.0);
    r->set(keys::mesf_scaling_factors, RealArray{1.0, 1.0, 1.0});
    r->set(keys::mesf_refine, RealArray{1.0, 1.0, 1.0});
    r->set(keys::tt_method, std::monostate{});
    r->set(keys::acqtime, acq);
    r->set(keys::npeaks, n);
    r->set(keys::cartridge_size_range, RealArray{40.0, 400.0});
    r->format_stats_datad(nullptr, keys::kind_comb, LoadMode::load);
    return r;
}

vantorel::PeakFilter linear_filter(const std::string& name, const std::string& par, double lo,
                                   double hi) {
    // The vertices carry only a first value, lo and hi, and leave the second one empty.
    return vantorel::PeakFilter(
        name, par, "pk_arbdia",
        std::vector<vantorel::Vertex>{{lo, std::nullopt}, {hi, std::nullopt}},
        std::string("Linear"));
}

}  // namespace vantorel::testing
