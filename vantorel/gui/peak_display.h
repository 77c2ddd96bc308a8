// The click tool of the event-inspection window: a press near a detected event
// writes the event's values beside its marker and draws its fitted pulse
// curves; with Ctrl held the labels and curves of earlier clicks stay.
#pragma once

#include "vantorel/data.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/vt_peak.h"

#include <QColor>
#include <QPointer>

#include <optional>
#include <vector>

namespace vantorel::custom_plotting {

// A text that keeps inside its axes: where it would run past an edge (an
// event near the top or the right end of the view), it is drawn moved back
// inside; its anchor point is otherwise as given.
class ContainedText : public QCPItemText {
  public:
    ContainedText(QCustomPlot* plot, QCPAxisRect* area);
    // The text's box in pixels when drawn at its anchor.
    QRectF box() const;
    // The shift that brings the box inside the axes (zero when it is inside).
    QPointF shift() const;

  protected:
    void draw(QCPPainter* painter) override;

  private:
    QPointer<QCPAxisRect> area_;
};

class PeakDisplay {
  public:
    // Events closer than this to the pressed time (us) can be picked.
    static constexpr double kPickDistanceUs = 50.0;

    PeakDisplay(QCPAxisRect* vuzu_axis, PeakListPtr pkList, std::vector<double> pkListYs,
                double pkfitwidth, std::optional<double> pkfitwidth_fluor,
                std::optional<double> pkfitwidth_fl2, std::optional<double> pkfitwidth_fl3,
                double diaScaling, double samprate, QCPAxisRect* click_axis, bool fl1, bool fl2,
                bool fl3, std::vector<QColor> channel_plot_colors, QCPAxis* fluor_axis = nullptr);
    ~PeakDisplay();
    PeakDisplay(const PeakDisplay&) = delete;
    PeakDisplay& operator=(const PeakDisplay&) = delete;

    void connect();
    void disconnect();
    void on_key_press(const gui::PlotEvent& event);
    void on_key_release(const gui::PlotEvent& event);
    void on_press(const gui::PlotEvent& event);
    void display_info();
    void display_fitCurve();

    // The value label's text of an event.
    QString info_text(const VantorelPeak& pk) const;

    QPointer<gui::FigureWindow> fig;
    QPointer<QCPAxisRect> click_axis;
    QPointer<QCPAxisRect> vuzu_axis;
    QPointer<QCPAxis> fluor_axis;
    PeakListPtr pkList;
    std::vector<double> pkListYs;
    std::optional<VantorelPeak> curpk;
    double curpkX = 0, curpkY = 0;
    QPointer<QCPAxisRect> cur_annotation_axis;
    double pkfitwidth;
    std::optional<double> pkfitwidth_fluor, pkfitwidth_fl2, pkfitwidth_fl3;
    double diaScaling;
    double samprate, tscaling;
    bool CtrlDown = false;
    std::vector<QPointer<QCPItemText>> labelList;
    std::vector<std::vector<QPointer<QCPGraph>>> fitCurveList;
    bool fl1, fl2, fl3;
    std::vector<QColor> channel_plot_colors;

  private:
    void disconnect_all();
    gui::EventConnection press_, key_press_, key_release_;
};

}  // namespace vantorel::custom_plotting
