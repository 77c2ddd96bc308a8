// The analysis window's CSD commands: the diameter, brightness and
// subpopulation CSDs, the range measurements of the Quantification page and
// the "CSD Options" window.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/csd_options_frame.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/view/channel_select_frame.h"

#include <fmt/format.h>

namespace derazid {

namespace console = vantorel::console;
using vantorel::DataPtr;

// What the custom options ask of the window.
class DataViewWindow::CsdHost : public CustomCsdHost {
  public:
    // Holds a plain reference, so the host must not outlive the window. The window keeps it in
    // csd_host_.
    explicit CsdHost(DataViewWindow& w) : w_(w) {}
    vantorel::Prompts& prompts() override { return vantorel::gui::app_prompts(); }
    int gmp_level() const override { return w_.gmp_level(); }
    std::string data_folder() const override { return w_.path(); }
    void set_v_norm(int v_norm) override {
        // The window's value is set first and also without a view, where there is no page to
        // adapt. The range callbacks below read it later, and take a value other than 0 as
        // normalised.
        w_.v_norm = v_norm;
        if (View* v = w_.view())
            if (v->quantification_frame) v->quantification_frame->configure_for_v_norm(v_norm);
    }

  private:
    DataViewWindow& w_;
};

void DataViewWindow::build_plot_controller() {
    // The host is made before its raw pointer goes into the parameters, and both are ready before
    // the plot controller is built with them. csd_host_ has to stay alive as long as the
    // parameters hold that pointer.
    csd_host_ = std::make_shared<CsdHost>(*this);
    custom_CSD_parameters_.controller = csd_host_.get();
    plot_controller_ =
        std::make_unique<PlotController>(*this, task_queue(), custom_CSD_parameters_);
    // The trace drawn on a refresh is read while a run may mark its file.
    plot_controller_->raw_trace.reader = [this](const std::string& path) {
        return vantorel::util_file_io::get_samples_from_raw_file(path, &raw_file_lock());
    };
}

int DataViewWindow::plot_mode() const {
    // Without a plot controller the mode counts as 0.
    return plot_controller_ ? plot_controller_->plot_controller_plot_mode_var.get() : 0;
}

void DataViewWindow::annotate_csd_for_replot() {
    if (plot_controller_) plot_controller_->annotate_csd_for_replot();
}

namespace {

// Copies the pointers, not the records: a plot keeps its own list when the loaded list changes,
// but still sees changes to the records themselves.
std::vector<DataPtr> as_vector(const vantorel::VantorelDataList& list) {
    return std::vector<DataPtr>(list.begin(), list.end());
}

}  // namespace

// A channel counts when its box is ticked and the active record's "fluor_config" has a value other
// than zero for it. Without a view or an active record no channel counts.
std::array<bool, 3> DataViewWindow::channels_by_rule() const {
    std::array<bool, 3> out{false, false, false};
    if (!view_ || !view_->plotting_frame || !active_data_) return out;
    const vantorel::view::ChannelSelectFrame* c = view_->plotting_frame->channel_select_frame;
    const std::array<bool, 3> shown{c->show_fl1_check_var(), c->show_fl2_check_var(),
                                    c->show_fl3_check_var()};
    std::vector<double> config;
    try {
        config = active_data_->reals("fluor_config");
    } catch (const std::exception&) {
        // A record whose configuration cannot be read as numbers gives no channels, where it would
        // otherwise break off the plot.
        return out;
    }
    // With the boxes {on, on, off} and the configuration {0.0, 2.5, 1.0} the result is {false,
    // true, false}. A shorter configuration leaves the channels beyond its end false.
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = shown[i] && i < config.size() && config[i] != 0.0;
    return out;
}

// ---- CSD plots ---------------------------------------------------------------------------

void DataViewWindow::plot_CSD() {
    if (!plot_controller_) return;
    // The page's auto-scaling entries go into the active record before drawing, as the plot is
    // made from that record.
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    const auto list = as_vector(loaded_data_list_);
    // A failure of the custom plot is shown in a box and ends here. A failure of the plain plot
    // goes on to the caller.
    if (plot_controller_->plot_controller_plot_custom_var.get()) {
        try {
            plot_controller_->plot_custom_csd(active_data_, list, false);
        } catch (const std::exception& e) {
            vantorel::gui::app_prompts().show_error("Error plotting custom CSD", e.what());
        }
    } else {
        plot_controller_->plot_csd(active_data_, list);
    }
}

void DataViewWindow::plot_csd_fluor(bool fl1, bool fl2, bool fl3, std::optional<bool> mesf) {
    if (!plot_controller_) return;
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    CsdPlotOptions o;
    o.fl1 = fl1;
    o.fl2 = fl2;
    o.fl3 = fl3;
    // A given value overrides the window's units setting, and an empty one follows it.
    o.mesf = mesf.value_or(mesf_units_var);
    if (view_ && view_->plotting_frame && view_->plotting_frame->show_thresholds_var.get()) {
        const auto thresholds = get_fl_min_thresholds_from_entries();
        // The thresholds are read just when they are to be shown. Entries that are not numbers
        // then stop the plot, after get_fl_min_thresholds_from_entries has written the reason to
        // the console.
        if (!thresholds) return;
        o.show_threshold = true;
        o.flx_thresholds = *thresholds;
    }
    plot_controller_->plot_csd(active_data_, as_vector(loaded_data_list_), o);
}

void DataViewWindow::plot_diff_csd_fluor_sn(const DataPtr& active_data,
                                            const vantorel::VantorelDataList* loaded_data_list,
                                            std::optional<bool> mesf,
                                            std::optional<std::array<bool, 3>> flx_override) {
    if (!plot_controller_) return;
    const bool erf = mesf.value_or(mesf_units_var);
    if (view_ && view_->quantification_frame)
        view_->quantification_frame->store_auto_scaling_entries_in_datad(active_data_);
    // A null record or list stands for the window's own. The auto-scaling entries above go to the
    // window's active record even when another record is passed in.
    const DataPtr data = active_data ? active_data : active_data_;
    const auto list = as_vector(loaded_data_list ? *loaded_data_list : loaded_data_list_);
    // The presence of the override decides, not its content: three false values are taken as they
    // are and do not fall back to the rule.
    const std::array<bool, 3> fl = flx_override ? *flx_override : channels_by_rule();
    const auto thresholds = get_fl_min_thresholds_from_entries();
    // Here the thresholds are the lower bounds of the channels, so without them nothing can be
    // drawn, whether they are shown or not.
    if (!thresholds) return;
    constexpr double kUpper = 1000000;
    // Each channel gets the range from its threshold to kUpper: thresholds of 50, 80 and 20 give
    // {50, 1000000}, {80, 1000000} and {20, 1000000}.
    plot_controller_->plot_diff_csd(data, list, "size", {(*thresholds)[0], kUpper},
                                    {(*thresholds)[1], kUpper}, {(*thresholds)[2], kUpper}, fl[0],
                                    fl[1], fl[2], erf);
}

// ---- range measurements ---------------------------------------------------------------------

void DataViewWindow::set_hist_window() {
    if (plot_controller_) plot_controller_->set_hist_window(active_data_);
}

// What is integrated follows what is drawn. A subtracted CSD comes first, then a figure whose
// title is exactly "Diff CSD", and otherwise the active record with the loaded statistics and
// combined records. Changing that title elsewhere would send the second case into the third.
void DataViewWindow::integrate_button_callback() {
    PlotController* pc = plot_controller_.get();
    if (!pc) return;
    const bool vnorm = v_norm != 0;
    if (pc->active_csd_is_subtracted) {
        pc->integrate_hist_window_csd_list(
            {pc->subtracted_csd_trio.begin(), pc->subtracted_csd_trio.end()},
            pc->subtracted_csd_color_trio, vnorm);
    } else if (pc->active_csd_fig && pc->active_csd_fig->title() == QStringLiteral("Diff CSD")) {
        pc->integrate_hist_window_csd_list(pc->diff_csd_list, pc->diff_csd_color_list, vnorm);
    } else {
        // Raw records and empty entries are left out, since this path integrates statistics.
        std::vector<DataPtr> stats;
        for (const auto& dd : loaded_data_list_)
            if (dd && (dd->is_stats() || dd->is_comb())) stats.push_back(dd);
        pc->integrate_hist_window(active_data_, stats, vnorm);
    }
}

void DataViewWindow::fit_button_callback() {
    PlotController* pc = plot_controller_.get();
    if (!pc) return;
    const bool vnorm = v_norm != 0;
    if (pc->active_csd_is_subtracted) {
        // The last colour goes with the third CSD of the trio. Black stands in when no colours
        // were recorded, because back() on an empty container is undefined.
        const QColor col = pc->subtracted_csd_color_trio.empty()
                               ? QColor(Qt::black)
                               : pc->subtracted_csd_color_trio.back();
        pc->fit_hist_window_subtracted(pc->subtracted_csd_trio[2], col, vnorm);
    } else {
        pc->fit_hist_window(active_data_, vnorm);
    }
}

// Chooses its source as fit_button_callback does: the third subtracted CSD or the active record. A
// difference plot has no case of its own here, unlike in integrate_button_callback.
void DataViewWindow::d105090_button_callback() {
    PlotController* pc = plot_controller_.get();
    if (!pc) return;
    const bool vnorm = v_norm != 0;
    if (pc->active_csd_is_subtracted) {
        const QColor col = pc->subtracted_csd_color_trio.empty()
                               ? QColor(Qt::black)
                               : pc->subtracted_csd_color_trio.back();
        pc->d105090_hist_window_subtracted(pc->subtracted_csd_trio[2], col, vnorm);
    } else {
        pc->d105090_hist_window(active_data_, vnorm);
    }
}

// ---- the options window -------------------------------------------------------------------

CsdOptionsPopup* DataViewWindow::csd_options_popup() const {
    // Null while no options window is open.
    return csd_options_popup_.data();
}
CsdOptionsFrame* DataViewWindow::csd_options_frame() const {
    return csd_options_frame_.data();
}

void DataViewWindow::plot_CSD_options_callback(std::function<void()> re_plot_callback) {
    if (csd_options_popup_) {
        // An open window is first treated as if its OK were pressed, which applies its fields.
        // When that closes it, the callback given to init_GUI_connection has cleared the pointer
        // and a new window is built. When it stays open, the new re-plot callback is dropped.
        custom_CSD_parameters_._ok_button_callback();
        // Fields that did not read keep the open window.
        if (csd_options_popup_) return;
    }
    auto* popup = new CsdOptionsPopup(root());
    csd_options_popup_ = popup;
    // Without a main view the frame takes the root window in its place.
    QWidget* view_widget = view_ ? view_->master_frame : root();
    auto* frame = new CsdOptionsFrame(view_widget, popup, this, task_queue(), data_queue_);
    csd_options_frame_ = frame;
    // The closing callback clears both pointers, and the test for an open window at the top of
    // this function depends on that. re_plot_callback is moved away here and must not be used
    // afterwards.
    custom_CSD_parameters_.init_GUI_connection(
        popup, frame,
        [this] {
            csd_options_popup_ = nullptr;
            csd_options_frame_ = nullptr;
        },
        std::move(re_plot_callback));
    popup->set_frame(frame);
    popup->show();
    popup->raise();
    popup->activateWindow();
    popup->setFocus();
}

}  // namespace derazid
