// A statistics progress bar (0 to 1) shown on a Qt progress bar, which the
// page that holds it hands over once it has built it; until then, and after
// the widget is gone, values are dropped.
#pragma once

#include "derazid/controller/analysis_host.h"

#include <QPointer>
#include <QProgressBar>

namespace derazid {

class StatsProgressBar : public ProgressBar {
  public:
    explicit StatsProgressBar(QProgressBar* bar = nullptr) : bar_(bar) {}
    void set_bar(QProgressBar* bar) { bar_ = bar; }
    QProgressBar* bar() const { return bar_; }
    // The fraction done, clamped to 0..1, as a share of the bar's range.
    void set_value(double value) override;
    double last_value() const { return last_; }

  private:
    QPointer<QProgressBar> bar_;
    double last_ = 0.0;
};

}  // namespace derazid
