// The drawn range statistics: a movable text label with the range marked by
// lines on the CSD axes, selectable by a click on the label and deleted by the
// Delete or Backspace key while selected. The numbers come from the core
// classes (vantorel/vt_hist_integral.h, vt_hist_fit.h, vt_hist_d10d50d90.h).
#pragma once

#include "vantorel/gui/figure_window.h"
#include "vantorel/vt_hist_d10d50d90.h"
#include "vantorel/vt_hist_fit.h"
#include "vantorel/vt_hist_integral.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::gui {

class HistStatPlot;
using StatCallback = std::function<void(HistStatPlot&)>;

struct StatPlotOptions {
    std::optional<double> labelY;
    std::string vlnColor = "darkred";
    std::string textColor = "black";
    std::string fileName;  // fit and D10/D50/D90
    StatCallback delete_fit_callback;
    StatCallback pick_event_callback;
    bool show_hline = true;  // integral
    bool vLines = true;      // fit
    bool hLine = true;       // fit
    bool label = true;       // fit
    std::string fitcolor = "darkred";
};

class HistStatPlot {
  public:
    virtual ~HistStatPlot();
    HistStatPlot(const HistStatPlot&) = delete;
    HistStatPlot& operator=(const HistStatPlot&) = delete;

    // Draws on `ax` of `fig`, connects the handlers for the callbacks given
    // and redraws the canvas.
    void plot(FigureWindow* fig, QCPAxisRect* ax, const StatPlotOptions& opts = {});
    void select();
    void unselect();
    // Removes what plot drew and redraws.
    virtual void clear_plot();

    bool selected = false;
    const HistRangeBase& stat() const { return *stat_; }

    QPointer<QCPItemText> label;
    QPointer<QCPItemLine> vline1, vline2, hline;

    void _pick_event_callback(const PlotEvent& ev);
    void _delete_callback(const PlotEvent& ev);

  protected:
    explicit HistStatPlot(std::shared_ptr<HistRangeBase> stat);
    virtual double default_top() const = 0;
    virtual bool draws_vlines(const StatPlotOptions&) const { return true; }
    virtual bool draws_hline(const StatPlotOptions& o) const { return o.show_hline; }
    virtual bool draws_label(const StatPlotOptions&) const { return true; }
    virtual void draw_before(const StatPlotOptions&) {}
    virtual void draw_after(const StatPlotOptions&) {}
    void disconnect_handlers();

    std::shared_ptr<HistRangeBase> stat_;
    QPointer<FigureWindow> fig_;
    QPointer<QCPAxisRect> ax_;
    StatCallback pick_cb_, delete_cb_;
    EventConnection pick_, key_, press_, motion_, release_;
    // Label dragging.
    bool dragging_ = false;
    QPointF drag_offset_;
};

class HistIntegralPlot : public HistStatPlot {
  public:
    explicit HistIntegralPlot(std::shared_ptr<vantorelHistIntegral> stat);
    const vantorelHistIntegral& integral() const;

  protected:
    double default_top() const override;
};

class HistFitPlot : public HistStatPlot {
  public:
    explicit HistFitPlot(std::shared_ptr<vantorelHistFit> stat);
    const vantorelHistFit& fit() const;
    QPointer<QCPGraph> fit_line;
    void clear_plot() override;

  protected:
    double default_top() const override;
    bool draws_vlines(const StatPlotOptions& o) const override { return o.vLines; }
    bool draws_hline(const StatPlotOptions& o) const override { return o.hLine; }
    bool draws_label(const StatPlotOptions& o) const override { return o.label; }
    void draw_before(const StatPlotOptions& o) override;
};

class HistD10D50D90Plot : public HistStatPlot {
  public:
    explicit HistD10D50D90Plot(std::shared_ptr<vantorelHistD10D50D90> stat);
    const vantorelHistD10D50D90& dvalues() const;
    QPointer<QCPGraph> cum_line;
    std::vector<QPointer<QCPItemLine>> d_lines;
    void clear_plot() override;

  protected:
    double default_top() const override;
    void draw_after(const StatPlotOptions& o) override;
};

}  // namespace vantorel::gui
