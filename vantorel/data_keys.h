// Every key of a measurement record, spelled once. The names are shared with
// the attributes of the measurement files, the database rows, the exports and
// the views, and are case-sensitive.
#pragma once

#include <string_view>

namespace vantorel::keys {

using K = std::string_view;

// Kind and identity
inline constexpr K datatype = "datatype";
// Each constant is a view of a string literal, which lives as long as the program, so a key can be
// kept without copying its text. Changing the text still compiles, but records written under the
// old name are then no longer found by the new one.
inline constexpr K filename = "filename";
inline constexpr K statsfname = "statsfname";
// Differs from the key above only by the final s. The two are separate entries, and a lookup with
// one does not find the other.
inline constexpr K statsfnames = "statsfnames";
inline constexpr K date = "date";
inline constexpr K timestamp_raw = "timestamp_raw";

// Event lists, filters, components
inline constexpr K pks = "pks";
inline constexpr K negpks = "negpks";
inline constexpr K baseline_peaks = "baseline_peaks";
// What remains of pks after the record's filters, in the same order. When nothing is dropped this
// is the same list object as pks, so a change made in place through one would show in the other.
inline constexpr K filteredPeaks = "filteredPeaks";
inline constexpr K filteredNegPeaks = "filteredNegPeaks";
// Stays absent on a raw record even after an attempt to add a filter, so test for the key before
// relying on it there.
inline constexpr K peak_filters = "peak_filters";
inline constexpr K datads = "datads";

// Acquisition
inline constexpr K n_samp = "n_samp";
inline constexpr K samprate = "samprate";
inline constexpr K acqtime = "acqtime";
inline constexpr K moldID = "moldID";
inline constexpr K cartridgeLotID = "cartridgeLotID";
inline constexpr K cartridge_box_date = "cartridge_box_date";
inline constexpr K cartridge_box_date_alternate = "cartridge_box_date_alternate";
inline constexpr K hardware_version = "hardware_version";
inline constexpr K instrument_number = "instrument_number";
inline constexpr K sampleDescription = "sampleDescription";
inline constexpr K software_version = "software_version";
inline constexpr K win_user_name_raw = "win_user_name_raw";
inline constexpr K user_marked_good_data = "user_marked_good_data";
inline constexpr K autostatsgen_complete = "autostatsgen_complete";
inline constexpr K opampgain_fluor = "opampgain_fluor";
inline constexpr K measuredPs = "measuredPs";
inline constexpr K measuredPs_v = "measuredPs_v";
inline constexpr K calPs = "calPs";
inline constexpr K calPsConc = "calPsConc";
inline constexpr K fft_noise_measure = "fft_noise_measure";
// The series around this key has no _fl1 member: besides the bare name there are _fluor, _fl2 and
// _fl3. A name assembled from channel number 1 would match no key here.
inline constexpr K fft_noise_measure_span = "fft_noise_measure_span";
inline constexpr K fft_noise_measure_fluor = "fft_noise_measure_fluor";
inline constexpr K fft_noise_measure_fl2 = "fft_noise_measure_fl2";
inline constexpr K fft_noise_measure_fl3 = "fft_noise_measure_fl3";
inline constexpr K fluor_config = "fluor_config";
inline constexpr K excite_power = "excite_power";
inline constexpr K excite_wavelength = "excite_wavelength";
// The second of a pair takes a plain 2 while the first carries no number, as with the delivered
// power below.
inline constexpr K excite_wavelength2 = "excite_wavelength2";
// Drives the laser power factors that divide the MESF scaling. A value of 10 gives a factor of 10,
// 20 gives about 13.2, and 0 gives the neutral 1.
inline constexpr K calculated_delivered_power = "calculated_delivered_power";
inline constexpr K calculated_delivered_power2 = "calculated_delivered_power2";
inline constexpr K measured_laser_power = "measured_laser_power";
// Has the same words as the key above in another order, yet it is a separate entry. Swapping the
// two compiles and reads a different value.
inline constexpr K laser_measured_power = "laser_measured_power";
inline constexpr K apd_gains = "apd_gains";
inline constexpr K fl1_center = "fl1_center";
inline constexpr K fl2_center = "fl2_center";
inline constexpr K fl3_center = "fl3_center";
inline constexpr K fl1_bandwidth = "fl1_bandwidth";
inline constexpr K fl2_bandwidth = "fl2_bandwidth";
inline constexpr K fl3_bandwidth = "fl3_bandwidth";
inline constexpr K fl1_name = "fl1_name";
inline constexpr K fl2_name = "fl2_name";
inline constexpr K fl3_name = "fl3_name";
inline constexpr K cartridge_size_range = "cartridge_size_range";

// Acquisition: electrical front end, fluidics, blockages and the wafer link
inline constexpr K wafer = "wafer";
inline constexpr K v_high = "v_high";
inline constexpr K v_low = "v_low";
inline constexpr K i_high = "i_high";
inline constexpr K i_low = "i_low";
inline constexpr K v_sense = "v_sense";
inline constexpr K opampgain = "opampgain";
inline constexpr K gain = "gain";
inline constexpr K noisemeasure = "noisemeasure";
inline constexpr K heldP = "heldP";
inline constexpr K blockpos = "blockpos";
inline constexpr K saturated_flags = "saturated_flags";
inline constexpr K setPs = "setPs";
inline constexpr K nblockages = "nblockages";

// Optical alignment, before and after the final alignment
inline constexpr K dx = "dx";
inline constexpr K dy = "dy";
inline constexpr K dz = "dz";
inline constexpr K xy_cc = "xy_cc";
inline constexpr K dz_cc = "dz_cc";
// The _final names let a record hold both sets of alignment values; storing the later ones under
// the plain names would overwrite the earlier ones.
inline constexpr K dx_final = "dx_final";
inline constexpr K dy_final = "dy_final";
inline constexpr K dz_final = "dz_final";
inline constexpr K xy_cc_final = "xy_cc_final";
inline constexpr K dz_cc_final = "dz_cc_final";

// Statistics generation
inline constexpr K stats_gen_date = "stats_gen_date";
inline constexpr K software_version_stats = "software_version_stats";
inline constexpr K win_user_name_stats = "win_user_name_stats";
inline constexpr K cartridgeCalVers = "cartridgeCalVers";
inline constexpr K cartridge_class = "cartridge_class";
inline constexpr K mold_cal_date = "mold_cal_date";
inline constexpr K mold_cal_hw_version = "mold_cal_hw_version";
inline constexpr K csA = "csA";
// Multiplied with dsRefine to turn a stored arbdia into nm: 17 x 2.0 x 1.5 = 51. In a combined
// record each event uses the factor of its own component, while the record's single diameter
// scaling is built from the mean of the components' factors.
inline constexpr K diameterScalingFactor = "diameterScalingFactor";
inline constexpr K linearityScalingFactor = "linearityScalingFactor";
inline constexpr K linRefine = "linRefine";
// Set on a combined record, it applies on top of each component's own diameter factor: 40 x 2.0 x
// 1.25 = 100 nm.
inline constexpr K dsRefine = "dsRefine";
inline constexpr K csRefine = "csRefine";
// Holds one factor per fluorescence channel, in channel order. It enters the MESF scaling once, as
// in 70.66 x 2 / 50 = 2.8264, so code that already uses that scaling must not multiply by it
// again.
inline constexpr K mesf_refine = "mesf_refine";
inline constexpr K mesf_scaling_factors = "mesf_scaling_factors";
inline constexpr K cal_mesf = "cal_mesf";
inline constexpr K calDiameter = "calDiameter";
inline constexpr K calConc = "calConc";
inline constexpr K npeaks = "npeaks";
inline constexpr K statsgentime = "statsgentime";

// Transit time and volume
inline constexpr K csMeanTT = "csMeanTT";
inline constexpr K csStdTT = "csStdTT";
inline constexpr K csCV = "csCV";
inline constexpr K csN = "csN";
inline constexpr K tt_method = "tt_method";
inline constexpr K concScalingFactor = "concScalingFactor";
inline constexpr K measured_volume = "measured_volume";

// Baseline and thresholds
inline constexpr K baseline_means = "baseline_means";
inline constexpr K baseline_stds = "baseline_stds";
inline constexpr K user_thresholds_v = "user_thresholds_v";
inline constexpr K minsigma = "minsigma";
inline constexpr K absPkThreshold = "absPkThreshold";
inline constexpr K absNegPkThreshold = "absNegPkThreshold";

// Signal conditioning
inline constexpr K hpCut = "hpCut";
inline constexpr K lpCut = "lpCut";
inline constexpr K hpCut_fluor = "hpCut_fluor";
inline constexpr K lpCut_fluor = "lpCut_fluor";
inline constexpr K notch_f_vuzu = "notch_f_vuzu";
inline constexpr K notch_w_vuzu = "notch_w_vuzu";

// Fit widths used per channel
inline constexpr K fitwidth = "fitwidth";
// Follows the same pattern as the noise keys, with _fluor, _fl2 and _fl3 but no _fl1; the autott
// keys further down do so as well.
inline constexpr K fitwidth_fluor = "fitwidth_fluor";
inline constexpr K fitwidth_fl2 = "fitwidth_fl2";
inline constexpr K fitwidth_fl3 = "fitwidth_fl3";

// Spill and compensation matrices
inline constexpr K fl_s_matrix = "fl_s_matrix";
// The inverse of fl_s_matrix, so the two must change together. Storing only one of them would make
// compensation undo a different spill than the one recorded.
inline constexpr K fl_c_matrix = "fl_c_matrix";
// Falls back to the identity like the fluorescence matrix, but without printing an error.
inline constexpr K elec_s_matrix = "elec_s_matrix";
inline constexpr K elec_c_matrix = "elec_c_matrix";

// Instrument
inline constexpr K instrument_name = "instrument_name";
inline constexpr K instrument_manufacturer = "instrument_manufacturer";

// Combined records
inline constexpr K comb_gen_date = "comb_gen_date";
// The comp_ prefix repeats the name of a key above. It keeps these entries apart from the combined
// record's own refinements, since such a record can have its own dsRefine.
inline constexpr K comp_csRefine = "comp_csRefine";
inline constexpr K comp_dsRefine = "comp_dsRefine";
inline constexpr K comp_mesf_refine = "comp_mesf_refine";
inline constexpr K comp_mesf_scaling_factors = "comp_mesf_scaling_factors";

// Statistics generation's automatic fit widths
inline constexpr K autott = "autott";
inline constexpr K autott_fluor = "autott_fluor";
inline constexpr K autott_fl2 = "autott_fl2";
inline constexpr K autott_fl3 = "autott_fl3";

// In memory only
inline constexpr K modified = "modified";
inline constexpr K samples = "samples";
inline constexpr K polished_samples = "polished_samples";
inline constexpr K histAx = "histAx";
inline constexpr K histFits = "histFits";
inline constexpr K histConcs = "histConcs";
inline constexpr K histIntegrals = "histIntegrals";
inline constexpr K d105090s = "d105090s";
inline constexpr K pkhist = "pkhist";
inline constexpr K plotColor = "plotColor";
inline constexpr K absPath = "absPath";

// The record kinds held by `datatype`.
inline constexpr K kind_raw = "raw";
inline constexpr K kind_stats = "stats";
inline constexpr K kind_comb = "comb";

// True for a key that is never written to a measurement file: the no-save keys
// of the settings records' table and the plotting side's `pkhist` and
// `plotColor`.
bool is_nosave_key(std::string_view key);

}  // namespace vantorel::keys
