// The plot controller's trace window and the R+D page's spectra, z-stack and
// baseline histogram.
#include "derazid/gui/data_view_window.h"
#include "derazid/gui/plot_controller.h"
#include "derazid/view/main_view.h"
#include "vantorel/gui/plot_routines_service.h"
#include "vantorel/gui/plot_routines_traces.h"
#include "vantorel/view/channel_select_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

namespace derazid {

using vantorel::DataPtr;

namespace {

// The R+D page's blockage cut entries, in page order (empty while the page
// does not offer them).
std::pair<std::string, std::string> blockpos_cut_texts(DataViewWindow& w) {
    // A missing view or R+D frame gives two empty texts, the same answer as a page without the
    // check box.
    View* v = w.view();
    if (!v || !v->r_and_d_frame) return {};
    for (QObject* o : v->r_and_d_frame->findChildren<QCheckBox*>()) {
        auto* box = static_cast<QCheckBox*>(o);
        // The box is found by its label, so this literal has to equal the text the page gives it,
        // ampersand included; with no match the cuts come back empty.
        if (box->text() != QStringLiteral("Show R&D blockages")) continue;
        // The two entries follow the check box on its row.
        auto entries =
            box->parentWidget()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        // Child widgets are listed in the order they were added to the parent: the first entry
        // ends up in grad_cut_text and the second in lp_cut_text, so reordering them on the page
        // would swap the two cuts.
        if (entries.size() >= 2)
            return {entries[0]->text().toStdString(), entries[1]->text().toStdString()};
    }
    return {};
}

}  // namespace

// Takes the three flags from the first channel selector found on the raw data page. Without a
// view, a page or a selector all three channels count as switched on.
std::array<bool, 3> PlotController::raw_trace_channels() const {
    View* v = controller.view();
    if (v && v->raw_data_frame_page) {
        const auto frames =
            v->raw_data_frame_page->findChildren<vantorel::view::ChannelSelectFrame*>();
        if (!frames.isEmpty())
            return {frames.front()->show_fl1_check_var(), frames.front()->show_fl2_check_var(),
                    frames.front()->show_fl3_check_var()};
    }
    return {true, true, true};
}

void PlotController::rawDataPlotting(const DataPtr& data, bool force_update) {
    if (!stand_alone()) return;
    plot_commands::TraceOptions o;
    o.polished = plot_controller_plot_polished_var.get();
    o.fl = raw_trace_channels();
    o.show_original_blockpos = plot_controller_show_original_blockpos_var.get();
    o.show_rnd_blockpos = plot_controller_show_rnd_blockpos_var.get();
    // The cut texts are read only when these positions are to be shown; otherwise both options
    // keep their default values.
    if (o.show_rnd_blockpos) {
        auto [grad, lp] = blockpos_cut_texts(controller);
        o.grad_cut_text = grad;
        o.lp_cut_text = lp;
    }
    o.minSigma = controller.stats_generation_parameters().minSigma();
    // Installed on the first call and kept for later ones. The window is looked up by its current
    // title on each run instead of being held by pointer, so one created or retitled in the
    // meantime is still found.
    if (!raw_trace.after_draw) {
        raw_trace.after_draw = [this] {
            const QString title = QString::fromStdString(controller.window_title());
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->windowTitle() == title) {
                    top->raise();
                    top->activateWindow();
                    return;
                }
        };
    }
    raw_trace.plot(data, o, force_update);
}

// This and the two functions below pass their arguments straight on and touch no controller state,
// unlike the raw trace, whose plot object lives in raw_trace.
void PlotController::plot_asd(const vantorel::DataPtrList& data_list, int chan) {
    vantorel::plot_routines::plot_asd(data_list, chan);
}

void PlotController::fit_and_plot_z_stack(const std::string& fname,
                                          const std::vector<double>& x_pos,
                                          const std::vector<double>& y_pos,
                                          const std::vector<double>& z_pos,
                                          std::array<double, 2> xy_0) {
    vantorel::plot_routines::fit_and_plot_z_stack(fname, x_pos, y_pos, z_pos, xy_0);
}

void PlotController::plot_voltage_histo(const vantorel::DataPtrList& dataList) {
    vantorel::plot_routines::plot_voltage_histo(dataList);
}

}  // namespace derazid
