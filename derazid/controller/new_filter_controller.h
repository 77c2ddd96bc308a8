// The "New Filter" window: a non-modal top-level window in which the user
// chooses a filter type, Linear or Polygon geometry, a name and, for a Linear
// filter, the bounds of parameter 1, typed in or dragged on a scatter of the
// active record; a polygon is clicked on that scatter. CREATE checks the
// entries and hands the new filter to the library.
//
// The controller reaches the library and the analysis window only through
// NewFilterHost, which the peak-filter library controller implements (tests
// use a double). Everything runs on the GUI thread; the bound entries are
// written through the host's task queue after the plot events.
#pragma once

#include "vantorel/peak_filter.h"
#include "vantorel/task_queue.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QCPAxisRect;

namespace vantorel::gui {
class FigureWindow;
class MainWindowBase;
class RangeWindowBase;
}  // namespace vantorel::gui

namespace vantorel::custom_plotting {
class PolygonSelector;
class Draggablepolygon;
}  // namespace vantorel::custom_plotting

namespace derazid {

class DataViewWindow;
class NewFilterFrame;

// What the New Filter window needs from the filter library and the analysis
// window.
class NewFilterHost {
  public:
    virtual ~NewFilterHost() = default;

    // The library's filters as they stand (for the duplicate check).
    virtual std::vector<vantorel::PeakFilter> library_filters() const = 0;
    // Appends a checked filter to the library: list rebuilt, file rewritten.
    virtual void add_filter(vantorel::PeakFilter filter) = 0;

    // The window's ERF switch (brightness in equivalent-fluorophore units).
    virtual bool mesf_units() const = 0;
    // The filter-type labels the view offers now (every type in fluorescence
    // mode, the VUZU types otherwise).
    virtual std::vector<std::string> filter_type_labels() const = 0;
    // The active record's scatter of two attributes, with these axis labels,
    // log scales and ERF switch; none when it cannot be drawn.
    virtual vantorel::gui::FigureWindow* plot_scatter(const std::string& x_attr,
                                                      const std::string& x_label,
                                                      const std::string& y_attr,
                                                      const std::string& y_label, bool log_x,
                                                      bool log_y, bool mesf) = 0;

    // The window's task queue (drained on the GUI thread) and data queue.
    virtual vantorel::TaskQueue& task_queue() = 0;
    virtual vantorel::TaskQueue& data_queue() = 0;
    // The main window and its main view (the frame's owners); none in tests.
    virtual vantorel::gui::MainWindowBase* main_window() { return nullptr; }
    virtual QWidget* main_view() { return nullptr; }
};

// The analysis window's side of the port: its ERF switch, the view's filter
// types, the plot controller's scatter of the active record and the queues.
// The library's side (library_filters, add_filter) is the library
// controller's.
class WindowNewFilterHost : public NewFilterHost {
  public:
    explicit WindowNewFilterHost(DataViewWindow& window);

    bool mesf_units() const override;
    std::vector<std::string> filter_type_labels() const override;
    vantorel::gui::FigureWindow* plot_scatter(const std::string& x_attr, const std::string& x_label,
                                              const std::string& y_attr, const std::string& y_label,
                                              bool log_x, bool log_y, bool mesf) override;
    vantorel::TaskQueue& task_queue() override;
    vantorel::TaskQueue& data_queue() override;
    vantorel::gui::MainWindowBase* main_window() override;
    QWidget* main_view() override;

  protected:
    DataViewWindow& window_;
};

class NewFilterController {
  public:
    explicit NewFilterController(NewFilterHost& host);
    ~NewFilterController();
    NewFilterController(const NewFilterController&) = delete;
    NewFilterController& operator=(const NewFilterController&) = delete;

    // Closes every plot window and opens the window with the given type chosen
    // (an unknown label leaves the selector's first type). A window still open
    // is closed first; the range or polygon of an earlier window is forgotten.
    void create_new_filter_window(const std::string& filter_type_label);

    // Geometry radio buttons: Polygon empties and disables both bound
    // entries, Linear enables them.
    void filter_mode_change_callback();
    // "Set Bounds Graphically..." and the Log X / Log Y boxes: draws the
    // scatter and starts the range or polygon tool on it.
    void set_bounds_graphically_button_callback();
    // The range tool finished along "x" or "y".
    void linear_bounds_generated_event(const std::string& axis);
    // The placed range was dragged.
    void linear_bounds_modified();
    // The polygon tool finished.
    void polygon_bounds_generated_event();
    // A polygon vertex was dragged.
    void polygon_bounds_modified();
    // "CREATE": checks the entries; a refusal is an error box, the window
    // stays. Success: the filter joins the library, the plot windows and the
    // New Filter window close.
    void create_filter_button_callback();
    // "CANCEL": the window goes; the scatter and its tools stay.
    void cancel_filter_button_callback();

    // The window's ERF switch changed: the open window relabels its units.
    void update_units_labels();

    bool is_open() const { return new_filter_popup != nullptr; }

    NewFilterHost& host;
    QPointer<QWidget> new_filter_popup;
    QPointer<NewFilterFrame> new_filter_frame;
    // The range or polygon set graphically, as (parameter 1, parameter 2)
    // pairs; a range is [(min, none), (max, none)].
    std::vector<vantorel::Vertex> vertices;
    std::string par_1, par_2;
    // Parameter 1 lies on the y axis of the scatter (every parameter but the
    // transit time).
    bool par1_y = false;
    QPointer<vantorel::gui::FigureWindow> plot_figure;
    // The range tool (drawing, then draggable) and the polygon tools.
    std::unique_ptr<vantorel::gui::RangeWindowBase> linear_window;
    std::unique_ptr<vantorel::custom_plotting::PolygonSelector> polygon_selector;
    std::unique_ptr<vantorel::custom_plotting::Draggablepolygon> polygonWindow;

  private:
    struct Tools;
    void destroy_window();
    void forget_bounds();
    void retire_tools();
    std::unique_ptr<Tools> tools_;
};

}  // namespace derazid
