// What the windows keep about a record they drew: its CSD, the axes it went
// on, its colour, and its range results with their labels. The record itself
// holds no window objects; this table, on the GUI thread, holds them beside
// it, keyed by the record. An entry goes with its record: a record that has
// been destroyed has no view, even when a new one takes its place in memory.
#pragma once

#include "vantorel/data.h"
#include "vantorel/vt_hist.h"

#include <QColor>
#include <QPointer>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QCPAxisRect;

namespace vantorel::gui {

class HistFitPlot;
class HistIntegralPlot;
class HistD10D50D90Plot;

// A stored range result: the concentration over [lower, upper] (ascending),
// and the drawn measurement it came from.
struct RangeResult {
    double conc = 0;
    double lower = 0;
    double upper = 0;
    const void* source = nullptr;
};

struct RecordView {
    std::shared_ptr<VantorelHist> pkhist;  // the CSD last drawn for the record
    QPointer<QCPAxisRect> histAx;          // the axes it was drawn on
    std::optional<QColor> plotColor;       // the colour it was drawn in
    // Range results measured on the record's CSD: the concentrations of every
    // integral, fit and D10/D50/D90, and the drawn measurements by kind.
    std::vector<RangeResult> histConcs;
    std::vector<std::shared_ptr<HistFitPlot>> histFits;
    std::vector<std::shared_ptr<HistIntegralPlot>> histIntegrals;
    std::vector<std::shared_ptr<HistD10D50D90Plot>> d105090s;
};

class RecordViews {
  public:
    // The record's view, made empty the first time.
    RecordView& of(const DataPtr& record);
    // The record's view, or nullptr when it has none.
    const RecordView* find(const VantorelData& record) const;
    RecordView* find(const VantorelData& record);
    void forget(const VantorelData& record);
    void clear() { views_.clear(); }
    std::size_t size() const;

  private:
    struct Entry {
        std::weak_ptr<VantorelData> record;
        RecordView view;
    };
    void drop_expired();
    std::unordered_map<const VantorelData*, Entry> views_;
};

// The table of the GUI thread.
RecordViews& record_views();

}  // namespace vantorel::gui
