// The analysis window's scaling of loaded records: the spill matrix and the
// fluorescence thresholds copied into records, the Manual Scaling values
// copied into them, and the rescaling to the last fit or concentration on
// the open CSD or, for every loaded record, to automatic fits.
#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/gui/spill_matrix_controller.h"
#include "derazid/view/main_view.h"
#include "derazid/view/manual_scaling_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/r_d_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/range_stat_labels.h"
#include "vantorel/gui/record_views.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/exact_value_entry.h"
#include "vantorel/vt_peak.h"

#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace derazid {

namespace console = vantorel::console;
namespace keys = vantorel::keys;
using vantorel::DataPtr;

namespace {

// A factor that can scale a record: finite and above 0.
bool usable_factor(double f) {
    // Callers divide first and ask afterwards: a target of 100 over a mean of 0 gives infinity and
    // 0 over 0 gives NaN, and both are turned down here along with zero and negative factors.
    return std::isfinite(f) && f > 0.0;
}

// The entry's number: the exact value the program wrote while the entry still
// holds it, else its text read as a number. Throws std::invalid_argument.
double read_entry(const QLineEdit* e) {
    // A missing entry raises the same exception type as unreadable text, so callers need only one
    // handler.
    if (!e) throw std::invalid_argument("the entry does not exist");
    // The displayed text may carry fewer digits than the value behind it; preferring the exact
    // value avoids rounding the number each time it is read back.
    if (const auto* x = qobject_cast<const vantorel::view::ExactValueEntry*>(e))
        if (x->holds_exact_value())
            if (const auto v = x->value()) return *v;
    return vantorel::pynum::parse_python_float(e->text().toStdString());
}

// For callers that simply stop when there is no number. Those that report the reason call
// read_entry and catch the exception themselves.
std::optional<double> entry_number(const QLineEdit* e) {
    try {
        return read_entry(e);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The same for text already taken out of an entry.
std::optional<double> text_number(const std::string& text) {
    try {
        return vantorel::pynum::parse_python_float(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sets element `i` of a three-element list key, keeping the others (empty
// ones stay empty).
void set_element(vantorel::VantorelData& rec, std::string_view key, std::size_t i, double v) {
    // The list can be stored in two forms, and each is written back in its own. The index has to
    // be 0, 1 or 2, since lists are only extended to three elements.
    vantorel::DataValue* value = rec.find(key);
    if (value) {
        if (auto* opt = std::get_if<vantorel::OptRealArray>(value)) {
            // Changed in place: the added elements stay empty and do not turn into 1.0, so a
            // channel without a value remains one.
            if (opt->size() < 3) opt->resize(3);
            (*opt)[i] = v;
            return;
        }
    }
    // For a missing or unreadable value the list starts as three neutral factors, and a short one
    // is filled with 1.0: setting index 2 of {2.0} to 5.0 gives {2.0, 1.0, 5.0}.
    std::vector<double> list = {1.0, 1.0, 1.0};
    if (value) {
        if (const auto reals = vantorel::as_reals(*value)) list = *reals;
    }
    if (list.size() < 3) list.resize(3, 1.0);
    list[i] = v;
    rec.set(key, vantorel::RealArray(list));
}

// Missing key, unreadable value and short list all read as 1.0, so multiplying a factor onto the
// result starts from a neutral value.
double element(const vantorel::VantorelData& rec, std::string_view key, std::size_t i) {
    const vantorel::DataValue* value = rec.find(key);
    if (!value) return 1.0;
    const auto reals = vantorel::as_reals(*value);
    if (!reals || reals->size() <= i) return 1.0;
    return (*reals)[i];
}

// Lets through statistics and combined records; null pointers and raw records fail, which lets the
// callers use the pointer unchecked.
bool scalable(const DataPtr& r) {
    return r && (r->is_stats() || r->is_comb());
}

// Writes the value to channel 0 of each peak in both lists, in place. A list the record does not
// have is skipped.
void set_linearizer(vantorel::VantorelData& rec, double value) {
    for (std::string_view list : {keys::pks, keys::negpks})
        if (const vantorel::PeakListPtr p = rec.peaks(list))
            for (vantorel::VantorelPeak& pk : *p)
                pk.ch[0].linearizing_s = value;
}

}  // namespace

std::vector<DataPtr> DataViewWindow::scaling_targets(bool all) const {
    std::vector<DataPtr> out;
    // In back-end mode the window's own list and active record are ignored, and the targets come
    // from the controller's live records.
    if (run_back_end_) {
        if (!back_end_controller_) return out;
        if (all)
            out.assign(back_end_controller_->active_stats_list.begin(),
                       back_end_controller_->active_stats_list.end());
        else if (back_end_controller_->active_stats_single)
            out.push_back(back_end_controller_->active_stats_single);
    } else if (all) {
        out.assign(loaded_data_list_.begin(), loaded_data_list_.end());
    } else if (active_data_) {
        out.push_back(active_data_);
    }
    // Filtering once at the end covers every source above, so callers get neither null nor raw
    // records. The result may be empty.
    out.erase(std::remove_if(out.begin(), out.end(), [](const DataPtr& r) { return !scalable(r); }),
              out.end());
    return out;
}

void DataViewWindow::refresh_after_scaling() {
    // Live plots are redrawn by the back-end controller; the annotations and file entries below
    // belong to the window's own records.
    if (run_back_end_) {
        // The live scatter, then the live size distribution.
        if (back_end_controller_) {
            back_end_controller_->update_live_parametric_plots();
            back_end_controller_->update_live_csd_plot();
        }
        return;
    }
    annotate_csd_for_replot();
    if (view_) view_->updateFileInfoEntries(active_data_, loaded_data_list_);
}

// ---- spill matrix --------------------------------------------------------------------

void DataViewWindow::copy_spill_matrix(bool all) {
    // With the engine running, a matrix can be applied only to all of its records, not to the
    // active one alone.
    if (run_back_end_ && !all) {
        console::aa_warning(
            "Cannot apply spill matrix to active data from the autoanalysis engine.");
        return;
    }
    SpillMatrixController* spill = spill_matrix_controller_.get();
    if (!spill || !spill->spill_matrix_new_frame) return;
    const auto m = spill->spill_matrix_new_frame->get_spill_matrix_values_from_entries();
    // The buttons are enabled only for a complete matrix; a grid emptied
    // since changes nothing.
    if (!m) return;
    // Kept on the controller as well as applied to the current records, and stored even when there
    // are no records to apply it to yet.
    if (run_back_end_) spill->back_end_stored_s_matrix = *m;
    for (const DataPtr& r : scaling_targets(all)) {
        r->set_new_fl_s_matrix(*m);
        // Runs after the matrix is in place, so that the filters work on peaks with the new
        // matrix.
        r->apply_peak_filters();
        r->set_modified(true);
    }
    refresh_after_scaling();
}

// ---- thresholds ------------------------------------------------------------------------

void DataViewWindow::apply_thresholds(bool all) {
    // The unit flag is passed on with the numbers, since a threshold means nothing without knowing
    // whether it is in MESF.
    const bool mesf = mesf_units_var;
    const auto thresholds = get_fl_min_thresholds_from_entries();
    if (!thresholds) return;
    for (const DataPtr& r : scaling_targets(all))
        r->set_user_thresholds(*thresholds, mesf);
    refresh_after_scaling();
}

void DataViewWindow::apply_thresholds_to_selected_callback() {
    apply_thresholds(false);
}

void DataViewWindow::apply_thresholds_to_all_callback() {
    apply_thresholds(true);
}

void DataViewWindow::connect_threshold_apply_buttons(ThresholdOptionsCanvas& canvas) {
    // The canvas is the context object, so Qt drops the connection when the canvas is destroyed.
    // The lambda still holds the window, which must exist for as long as the button can be
    // clicked.
    QObject::connect(canvas.apply_to_selected_button, &QPushButton::clicked, &canvas, [this] {
        vantorel::gui::run_guarded([this] { apply_thresholds_to_selected_callback(); });
    });
    QObject::connect(canvas.apply_to_all_button, &QPushButton::clicked, &canvas, [this] {
        vantorel::gui::run_guarded([this] { apply_thresholds_to_all_callback(); });
    });
}

// ---- manual scaling ----------------------------------------------------------------------

void DataViewWindow::copyScaling(bool dia, bool conc, bool lin, bool fl1_mesf, bool fl2_mesf,
                                 bool fl3_mesf, bool all) {
    if (run_back_end_ || !view_ || !view_->quantification_frame) return;
    QuantificationFrame* q = view_->quantification_frame;
    // The frame may hold no manual scaling widget or one of another type; the cast yields null for
    // both.
    auto* m = qobject_cast<ManualScalingFrame*>(q->manual_scaling_labelframe.data());
    if (!m) return;
    const std::array<bool, 3> fl{fl1_mesf, fl2_mesf, fl3_mesf};

    // The entries are read again for each record, so an unreadable one is reported once per
    // record.
    for (const DataPtr& r : scaling_targets(all)) {
        // Only a record that already carries the key is changed; copying never adds a diameter
        // scale to one that had none.
        if (dia && r->contains(keys::dsRefine)) {
            double ds = 1.0, cal = 1.0;
            try {
                ds = read_entry(m->dsRefineEntry);
                cal = read_entry(q->calDiameterEntry);
            } catch (const std::exception& e) {
                console::aa_error(fmt::format(
                    "Could not get dsRefine and calDiamter values from gui: {}", e.what()));
                // Both values fall back together, even when the first was read: with 1.2 in the
                // first entry and text in the second, the record gets 1.0 and 1.0, never a mixed
                // pair.
                ds = cal = 1.0;
            }
            r->set(keys::dsRefine, ds);
            r->set(keys::calDiameter, cal);
        }
        if (conc && r->contains(keys::csRefine)) {
            double cs = 1.0, cal = 1.0;
            try {
                cs = read_entry(m->csRefineEntry);
                cal = read_entry(q->concEntry);
            } catch (const std::exception& e) {
                console::aa_error(fmt::format(
                    "Could not get csRefine and calConc values from gui: {}", e.what()));
                cs = cal = 1.0;
            }
            r->set(keys::csRefine, cs);
            // Has to follow the new csRefine, so that the volume is worked out with the value just
            // stored.
            r->update_measured_volume();
            r->set(keys::calConc, cal);
        }
        if (lin && r->contains(keys::linRefine)) {
            // An offset that cannot be read takes its neutral value.
            double offset = 0.0;
            try {
                offset = read_entry(m->pkLinearizerEntry);
            } catch (const std::exception& e) {
                console::aa_error(
                    fmt::format("Could not get linearizer value from gui: {}", e.what()));
                offset = 0.0;
            }
            r->set(keys::linRefine, offset);
            const vantorel::DataValue* ls = r->find(keys::linearityScalingFactor);
            // The record's own factor is added to the offset from the entry. A missing or
            // non-numeric factor counts as 0, which leaves just the offset.
            const double base = ls ? vantorel::as_real(*ls).value_or(0.0) : 0.0;
            // For a combined record the value goes into the peaks of its components, not into a
            // list of its own.
            if (r->is_comb()) {
                for (const DataPtr& c : r->components())
                    set_linearizer(*c, offset + base);
            } else {
                set_linearizer(*r, offset + base);
            }
        }
        if (r->contains(keys::mesf_refine)) {
            for (std::size_t i = 0; i < 3; ++i) {
                if (!fl[i]) continue;
                // Each channel has its own handler: one unreadable entry is reported and the next
                // channel is still tried. No neutral value is written here, so whatever could not
                // be read keeps its old value.
                try {
                    const double factor = read_entry(m->mesf_refine_entries[i]);
                    set_element(*r, keys::mesf_refine, i, factor);
                    const double target = read_entry(q->mesf_reference_entries[i]);
                    set_element(*r, keys::cal_mesf, i, target);
                } catch (const std::exception& e) {
                    console::aa_error(fmt::format(
                        "Could not get mesf_refine and cal_mesf values from gui: {}", e.what()));
                }
            }
        }
        // Run once, after every group of values is in place. The record is filtered and marked
        // modified even if no flag was set.
        r->apply_peak_filters();
        r->set_modified(true);
    }
    annotate_csd_for_replot();
    view_->updateFileInfoEntries(active_data_, loaded_data_list_);
    update_flx_threshold_entries(active_data_, loaded_data_list_);
}

// ---- rescaling to the open CSD ---------------------------------------------------------

void DataViewWindow::rescale_CSD_last_hFit(const std::string& x_attr) {
    PlotController* pc = plot_controller_.get();
    if (!pc || pc->active_csd_is_subtracted) return;
    if (!view_ || !view_->quantification_frame) return;
    QuantificationFrame* q = view_->quantification_frame;
    const bool diameter = x_attr == "pk_arbdia";
    // Channel 0 stands for fl1_size and is also the starting value for names not known; those are
    // turned away two lines further down, before the index is used.
    std::size_t ch = 0;
    if (x_attr == "fl2_size") ch = 1;
    if (x_attr == "fl3_size") ch = 2;
    if (!diameter && x_attr != "fl1_size" && x_attr != "fl2_size" && x_attr != "fl3_size") return;
    const auto target =
        entry_number(diameter ? q->calDiameterEntry : q->mesf_reference_entries[ch]);
    if (!target) return;

    // Mode 2 shows one combined distribution, so its fit is kept by the plot controller; in other
    // modes the fit belongs to the active record.
    const int mode = plot_mode();
    const vantorel::gui::RecordView* store = nullptr;
    if (mode == 2)
        store = &pc->combined_results;
    else if (active_data_)
        store = vantorel::gui::record_views().find(*active_data_);
    // The last entry itself can be null, so an existing list is not enough.
    if (!store || store->histFits.empty() || !store->histFits.back()) {
        console::aa("No fit to rescale to");
        return;
    }
    const vantorel::vantorelHistFit& fit = store->histFits.back()->fit();
    // The second fit parameter is the mean. A mean of 80 with a target of 100 gives a factor of
    // 1.25.
    const double factor = *target / fit.fitpars[1];
    if (!usable_factor(factor)) {
        console::aa("Rescale factor is not usable, nothing changed.");
        return;
    }
    // The fit range moves with the peak: 70 to 90 becomes 87.5 to 112.5 for a factor of 1.25. It
    // is computed here, before the replot can replace the fit that the reference points to.
    const double x1 = fit.fitx1 * factor, x2 = fit.fitx2 * factor;

    std::vector<DataPtr> records;
    // The combined fit stands for all loaded records, so they all get the same factor; otherwise
    // only the active one is scaled.
    if (mode == 2) {
        records = loaded_data_list_.get_stats_and_comb_objects();
    } else if (scalable(active_data_)) {
        records.push_back(active_data_);
    }
    for (const DataPtr& r : records) {
        if (diameter) {
            r->rescale_diameter_by_factor(factor, *target);
        } else {
            set_element(*r, keys::cal_mesf, ch, *target);
            // The factor is multiplied onto the earlier one, so repeated rescaling adds up: 1.2
            // times 1.25 gives 1.5. The reference value above is simply replaced.
            set_element(*r, keys::mesf_refine, ch, element(*r, keys::mesf_refine, ch) * factor);
            r->apply_peak_filters();
            r->set_modified(true);
        }
    }
    view_->updateFileInfoEntries(active_data_, loaded_data_list_);
    // The replot has to come before the new fit, which must run on the rescaled distribution. For
    // fluorescence only the channel just scaled is drawn.
    if (diameter)
        plot_CSD();
    else
        plot_csd_fluor(ch == 0, ch == 1, ch == 2, true);
    // The shifted range is passed in directly, so the same peak is fitted again without a new
    // selection by the user.
    if (active_data_) pc->fit_hist_window(active_data_, v_norm != 0, UiBypass{x1, x2, {}});
}

void DataViewWindow::rescale_CSD_last_conc() {
    PlotController* pc = plot_controller_.get();
    if (!pc || pc->active_csd_is_subtracted) return;
    if (!view_ || !view_->quantification_frame) return;
    const auto target = entry_number(view_->quantification_frame->concEntry);
    if (!target) return;

    const int mode = plot_mode();
    const vantorel::gui::RecordView* store = nullptr;
    if (mode == 2)
        store = &pc->combined_results;
    else if (active_data_)
        store = vantorel::gui::record_views().find(*active_data_);
    if (!store || store->histConcs.empty()) {
        console::aa("No concentration measurement yet");
        return;
    }
    // Copied, not referenced, because the replot below may clear the list while the limits are
    // still needed for the last step.
    const vantorel::gui::RangeResult last = store->histConcs.back();
    // A target of 1e10 with a measured 8e9 gives 1.25. A measured concentration of 0 gives
    // infinity and is turned down by the check.
    const double factor = *target / last.conc;
    if (!usable_factor(factor)) {
        console::aa("Rescale factor is not usable, nothing changed.");
        return;
    }
    std::vector<DataPtr> records;
    if (mode == 2) {
        records = loaded_data_list_.get_stats_and_comb_objects();
    } else if (scalable(active_data_)) {
        records.push_back(active_data_);
    }
    for (const DataPtr& r : records)
        r->rescale_concentration_by_factor(factor, *target);
    view_->updateFileInfoEntries(active_data_, loaded_data_list_);
    plot_CSD();
    // The limits are used unchanged, unlike in the diameter rescaling: scaling the concentration
    // does not move events along the diameter axis.
    pc->integrate_hist_window(active_data_, loaded_data_list_.get_stats_and_comb_objects(),
                              v_norm != 0, UiBypass{last.lower, last.upper, {}}, mode);
}

// ---- rescale all ---------------------------------------------------------------------------

void DataViewWindow::rescale_all_button_callback() {
    if (!view_ || !view_->r_and_d_frame) return;
    const RDFrame* rd = view_->r_and_d_frame;
    rescale_all(rd->rescale_all_target_diameter_entry->text().toStdString(),
                rd->rescale_all_target_conc_entry->text().toStdString(),
                rd->rescale_all_conc_x1_entry->text().toStdString(),
                rd->rescale_all_conc_x2_entry->text().toStdString());
}

void DataViewWindow::rescale_all(const std::string& target_diameter_text,
                                 const std::string& target_conc_text,
                                 const std::string& conc_x1_text, const std::string& conc_x2_text) {
    // All four numbers are needed before any record is touched; a single empty or unreadable field
    // ends the command without a change.
    const auto target_dia = text_number(target_diameter_text);
    const auto target_conc = text_number(target_conc_text);
    const auto x1 = text_number(conc_x1_text);
    const auto x2 = text_number(conc_x2_text);
    if (!target_dia || !target_conc || !x1 || !x2) return;

    // Serves both as the fit range and as the tolerance for the fitted mean: a target of 100 is
    // fitted from 70 to 130, and a mean outside that is rejected.
    constexpr double kHalfWidth = 0.3;
    const double fit_x1 = (1.0 - kHalfWidth) * *target_dia;
    const double fit_x2 = (1.0 + kHalfWidth) * *target_dia;
    // Highest finite value of the fitted curves over the loop, used for the final plot.
    double H = 0.0;
    // The exact bound: a mean 30 % off is accepted, whatever rounding the
    // product of target and half width carries.
    auto off_target = [&](double mean) {
        // For a target of 100 the bound is 30: a mean of 131 deviates by 31 and is rejected, while
        // 130 is kept even if rounding puts the deviation a hair above 30.
        const double dev = std::fabs(mean - *target_dia);
        const double bound = kHalfWidth * std::fabs(*target_dia);
        return dev > bound && std::fabs(dev - bound) > 1e-12 * std::fabs(*target_dia);
    };

    // A copy: the refresh below may not change the list, but the records stay.
    const vantorel::VantorelDataList records = loaded_data_list_;
    for (const DataPtr& r : records) {
        if (!r) continue;
        // Raw records skip the scaling but still reach the refresh of the file entries at the end
        // of the loop.
        if (scalable(r)) {
            const std::string name =
                r->contains(keys::statsfname) ? r->text(keys::statsfname) : r->str();
            // The console writes whole lines: the outcome ends the line begun here.
            const std::string begun = fmt::format("Autofitting {:s}... ", name);
            std::shared_ptr<vantorel::vantorelHistFit> fit;
            try {
                fit = auto_fit_diameter_csd(r, fit_x1, fit_x2);
            } catch (const std::exception&) {
                fit.reset();
            }
            // A fit over a range without events is no fit.
            if (fit &&
                (!(fit->fitpars[0] > 0.0) || std::none_of(fit->ydata.begin(), fit->ydata.end(),
                                                          [](double y) { return y > 0.0; })))
                fit.reset();
            // Reached for a missing fit, an exception and a discarded one alike. The discarding
            // test is written as a negated comparison, so a first parameter that is NaN counts as
            // no fit too.
            if (!fit) {
                console::print(begun + fmt::format("\tFitting peak in {} failed on {:0.1f} - "
                                                   "{:0.1f} nm.  Try a different range "
                                                   "or rescale manually before export.",
                                                   name, fit_x1, fit_x2));
                continue;
            }
            const double mean = fit->fitpars[1];
            // The finite check is needed on its own: comparisons with NaN are false, so off_target
            // would accept such a mean.
            if (!std::isfinite(mean) || off_target(mean)) {
                console::print(
                    begun +
                    fmt::format(
                        "\t*** Auto fit of {} has mean outside in {:0.1f} - {:0.1f} nm, skipping "
                        "this "
                        "one.\n\t    Try a different range or rescale manually before export.",
                        name, fit_x1, fit_x2));
                continue;
            }
            // A mean of 80 for a target of 100 gives 1.25. A target of 0 with a mean of 0 passes
            // the tolerance but gives NaN here, which the check below catches.
            const double dia_factor = *target_dia / mean;
            if (!usable_factor(dia_factor)) {
                console::print(
                    begun +
                    fmt::format("\t*** Rescale factor for {} is not usable, skipping this one.",
                                name));
                continue;
            }
            for (double y : fit->fitFuncY)
                if (std::isfinite(y)) H = std::max(H, y);
            // The concentration is judged before anything changes, so that a
            // record without a usable factor is left as it was.
            const double ds_before = r->real(keys::dsRefine);
            const bool modified_before = r->flag(keys::modified);
            const vantorel::DataValue* cal = r->find(keys::calDiameter);
            // Remembers absence as well as a value, so that undoing can erase a key the record did
            // not have before.
            const std::optional<vantorel::DataValue> cal_before =
                cal ? std::optional<vantorel::DataValue>(*cal) : std::nullopt;
            r->rescale_diameter_by_factor(dia_factor, *target_dia);
            const double measured = auto_conc_diameter_csd(r, *x1, *x2);
            // With a target of 1e10, a measured 5e9 gives a factor of 2; no events between x1 and
            // x2 means a concentration of 0, an infinite factor and the way back below.
            const double conc_factor = *target_conc / measured;
            if (!usable_factor(conc_factor)) {
                r->set(keys::dsRefine, ds_before);
                if (cal_before)
                    r->set(keys::calDiameter, *cal_before);
                else
                    r->erase(keys::calDiameter);
                // The filters run again on the restored scale. The modified flag is put back last,
                // so that it ends at its earlier value whatever the calls before it did to it.
                r->apply_peak_filters();
                r->set_modified(modified_before);
                console::print(
                    begun +
                    fmt::format("\t*** Rescale factor for {} is not usable, skipping this one.",
                                name));
                continue;
            }
            r->rescale_concentration_by_factor(conc_factor, *target_conc);
            console::print(begun + "success!");
        }
        if (view_) view_->updateFileInfoEntries(r, loaded_data_list_);
    }

    PlotController* pc = plot_controller_.get();
    // The closing plot is built around the active record, so there is none when that record is
    // missing or raw, although the others have been rescaled.
    if (!pc || !scalable(active_data_)) return;
    CsdPlotOptions options;
    // Mode 1 draws the loaded records side by side, and the same mode is passed to the integration
    // so that both treat the list alike.
    options.plot_mode = 1;
    options.title_override = fmt::format(
        "Loaded data after autoscaling\nto {:0.1f} nm and {:0.1E}/mL on {:0.1f}-{:0.1f} nm",
        *target_dia, *target_conc, *x1, *x2);
    const std::vector<DataPtr> list(loaded_data_list_.begin(), loaded_data_list_.end());
    pc->plot_csd(active_data_, list, options);
    // Integrates over the range the concentrations were scaled on. The third value is 10 % above
    // the highest fitted curve, so a maximum of 200 gives 220; it is 0 when no record had an
    // accepted fit.
    pc->integrate_hist_window(active_data_, loaded_data_list_.get_stats_and_comb_objects(), false,
                              UiBypass{*x1, *x2, 1.1 * H}, 1);
}

}  // namespace derazid
