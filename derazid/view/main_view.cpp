/*
 * Builds the main window's widget tree once, in the constructor, and afterwards passes calls on to
 * the pages it made. The list `frames` is the hub: refreshing for a record, disabling, and
 * switching the fluorescence mode are loops over it. `fluor_mode` is the shared state behind the
 * button caption, the two label tables and the Compensation tab, so it must be set before the
 * methods that read it run. The statistics hooks let the controller refresh the pages before they
 * disable or enable widgets; as part of that disabling is queued, the two end hooks queue one more
 * refresh.
 */
#include "derazid/view/main_view.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/filtering/peak_filtering_frame.h"
#include "derazid/view/manual_scaling_frame.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/console.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>

#include <algorithm>
#include <exception>

namespace derazid {

namespace styles = vantorel::styles;

namespace {

// Reads a loosely typed setting as a flag. A missing or null entry gives the fallback; 0, an empty
// string and an empty list or object give false. Strings are tested for length only, so the text
// "false" counts as true.
bool truthy(const vantorel::util_file_io::LogDict& dict, const char* key, bool fallback) {
    const auto it = dict.find(key);
    if (it == dict.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
}

}  // namespace

View::View(QWidget* root_, DataViewWindow& controller_, vantorel::TaskQueue& queue_,
           vantorel::TaskQueue& dataQueue_)
    : root(root_), controller(controller_), queue(queue_), dataQueue(dataQueue_) {
    const auto& files = vantorel::RefFiles::DVFiles();
    // A key without an entry yields a null pixmap, so a missing icon leaves a button bare where
    // `at` alone would throw out of the constructor.
    const auto image = [&](const char* key) {
        return files.contains(key) ? QPixmap(QString::fromStdString(files.at(key))) : QPixmap();
    };
    folderPhotoImg = image("FolderIcon");
    refreshPhotoImg = image("RefreshIcon");
    deletePhotoImg = image("DeleteIcon");
    moveUpImg = image("moveUpIcon");
    moveDownImg = image("moveDownIcon");
    loadFromFolderImg = image("arrowFromFolderIcon");
    colorImg = image("colorIcon");

    // Setting an application style sheet makes Qt restyle the existing widgets, so it is done only
    // when the sheet differs. The cast gives null without a QApplication, and the step is then
    // skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app && app->styleSheet() != styles::style_sheet())
        styles::init_all_styles(*app);

    auto* central = new QWidget(root);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    master_canvas = new QScrollArea(central);
    master_canvas->setFrameShape(QFrame::NoFrame);
    master_canvas->setWidgetResizable(true);
    master_canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    master_canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->addWidget(master_canvas, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);

    // Created without a parent: the scroll area becomes its owner at `setWidget` below, once the
    // layout is filled.
    master_frame = new QWidget();
    auto* master = new QGridLayout(master_frame);
    master->setContentsMargins(styles::framePadding, styles::framePadding, styles::framePadding,
                               styles::framePadding);
    master->setRowStretch(1, 1);
    master->setColumnStretch(1, 1);

    files_list_frame = new FilesListFrame(*this, master_frame, controller, queue, dataQueue);
    master->addWidget(files_list_frame, 0, 0, 1, 3);
    currently_loaded_select_frame =
        new CurrentlyLoadedSelectFrame(*this, master_frame, controller, queue, dataQueue);
    master->addWidget(currently_loaded_select_frame, 1, 0, 1, 3);

    notebook = new QTabWidget(master_frame);
    styles::set_style(notebook, styles::NBStyleName);
    notebook->setMinimumSize(525, 525);
    // Every tab's title in view: the window widens to the tab row.
    notebook->setUsesScrollButtons(false);
    master->addWidget(notebook, 4, 0, 1, 3);

    // Returns the page with its concrete type, so one call can create the page, add its tab and
    // set the typed member. The order of these calls is the order of the tabs.
    auto add_page = [&](auto* p, const char* text) {
        p->setContentsMargins(styles::nbtabkwargs.padding, styles::nbtabkwargs.padding,
                              styles::nbtabkwargs.padding, styles::nbtabkwargs.padding);
        notebook->addTab(p, QString::fromUtf8(text));
        return p;
    };
    currently_loaded_info_frame = add_page(
        new CurrentlyLoadedInfoFrame(*this, notebook, controller, queue, dataQueue), "Info");
    plotting_frame =
        add_page(new PlottingFrame(master_frame, notebook, controller, queue, dataQueue),
                 "Data Visualization");
    quantification_frame =
        add_page(new QuantificationFrame(master_frame, notebook, controller, queue, dataQueue),
                 "Quantification");
    // The Quantification page is the Qt parent of this section, so it has to exist first. The
    // section is not an entry of `frames`; the view's loops do not call it directly.
    quantification_frame->set_manual_scaling_frame(
        new ManualScalingFrame(master_frame, quantification_frame, controller, queue, dataQueue));
    compensation_frame =
        new CompensationFrame(master_frame, notebook, &controller, queue, dataQueue);
    compensation_frame->setContentsMargins(styles::nbtabkwargs.padding, styles::nbtabkwargs.padding,
                                           styles::nbtabkwargs.padding,
                                           styles::nbtabkwargs.padding);
    notebook->addTab(compensation_frame, QStringLiteral("Compensation"));
    peak_filtering_frame =
        add_page(new PeakFilteringFrame(master_frame, notebook, controller, queue, dataQueue),
                 "Peak Filtering");
    data_output_frame =
        add_page(new DataOutputFrame(*this, notebook, controller, queue, dataQueue), "Data Output");
    raw_data_frame_page = add_page(
        new pages::RawDataFrame(*this, notebook, controller, queue, dataQueue), "Raw Data");
    genStatsPBar.set_bar(raw_data_frame_page->genStatsPBar);
    r_and_d_frame = add_page(new RDFrame(*this, notebook, controller, queue, dataQueue), "R+D");
    // The tab is hidden, not removed, so the page keeps its index and `tab_index` still finds it
    // when it is to be shown.
    notebook->setTabVisible(tab_index(r_and_d_frame), false);
    r_and_d_frame_visible = false;

    // Must come before the button caption and the two label tables are set below, since all three
    // read it. Without a stored setting the view starts in fluorescence mode.
    fluor_mode = truthy(controller.logDict(), "dv_fluor_mode", true);
    toggle_fluor_mode_button = new QPushButton(central);
    toggle_fluor_mode_button->setMinimumWidth(
        toggle_fluor_mode_button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20);
    // The button is the context object, so the connection ends with it. The handler uses the
    // view's `this`, so the view must live as long as the button can be clicked.
    QObject::connect(
        toggle_fluor_mode_button, &QPushButton::clicked, toggle_fluor_mode_button,
        [this] { vantorel::gui::run_guarded([this] { controller.toggle_fluor_mode(); }); });
    // Placed in the outer grid, outside the scroll area, so the button stays in view while the
    // content scrolls.
    grid->addWidget(toggle_fluor_mode_button, 2, 0, Qt::AlignLeft);
    sync_toggle_fluor_mode_button();

    update_filter_type_labels_list();
    update_scatter_par_labels_list();
    // A page missing here gets no refresh, no disabling and no mode change from the view. The
    // loops visit the pages in this order.
    frames = {currently_loaded_info_frame,
              currently_loaded_select_frame,
              data_output_frame,
              files_list_frame,
              raw_data_frame_page,
              plotting_frame,
              quantification_frame,
              compensation_frame,
              r_and_d_frame,
              peak_filtering_frame};
    // Must be a subset of `frames`, as it is only searched from within that loop. The Info page,
    // the two lists and the R+D page are left out and so do show a previewed record.
    disable_for_preview_frames = {raw_data_frame_page, plotting_frame,    quantification_frame,
                                  compensation_frame,  data_output_frame, peak_filtering_frame};

    master_canvas->setWidget(master_frame);
    if (auto* main = qobject_cast<QMainWindow*>(root.data())) main->setCentralWidget(central);
    root->show();

    // The content's size plus a margin, within the screen, at (10, 10).
    master_frame->adjustSize();
    int width = master_frame->sizeHint().width() + 25;
    int height =
        master_frame->sizeHint().height() + toggle_fluor_mode_button->sizeHint().height() + 25;
    if (const QScreen* screen = root->screen()) {
        // The full screen size, from which 10 is taken to match the move to (10, 10). On a screen
        // 1920 wide, a hint of 1900 gives 1925, which is cut to 1910 and ends at 1920; a hint of
        // 1800 gives 1825 and stays.
        const QSize available = screen->size();
        if (width >= available.width()) width = available.width() - 10;
        if (height >= available.height()) height = available.height() - 10;
    }
    root->resize(width, height);
    root->move(10, 10);
}

// Deletes no widgets: the raw pointers only refer to them, and Qt's parent tree below the root
// owns them.
View::~View() = default;

int View::tab_index(const QWidget* page) const {
    return notebook ? notebook->indexOf(const_cast<QWidget*>(page)) : -1;
}

bool View::tab_visible(const QWidget* page) const {
    // The check for -1 also covers a null notebook, for which `tab_index` returns -1, so the
    // dereference after it is only reached with a notebook.
    const int i = tab_index(page);
    return i >= 0 && notebook->isTabVisible(i);
}

void View::updateFileInfoEntries(const vantorel::DataPtr& active_data,
                                 const vantorel::VantorelDataList& loaded_data_list,
                                 bool stats_processing_active) {
    // A record that has no index in the loaded list is a preview.
    const bool preview = active_data && !loaded_data_list.index_of(*active_data);
    for (DerazidFrame* f : frames) {
        // The guard sits inside the loop: a page that throws is logged and loses the rest of its
        // own steps, while the pages after it are still refreshed.
        try {
            if (!active_data) {
                f->set_for_no_file(stats_processing_active);
                continue;
            }
            if (preview &&
                std::find(disable_for_preview_frames.begin(), disable_for_preview_frames.end(),
                          f) != disable_for_preview_frames.end()) {
                f->set_for_no_file(stats_processing_active);
                continue;
            }
            if (active_data->is_raw())
                f->configure_for_raw_file(stats_processing_active);
            else
                f->configure_for_stats_file(std::string(active_data->kind()),
                                            stats_processing_active);
            // Emptying has to come between configuring and filling; after the fill it would wipe
            // the new values, and without it old ones could remain.
            f->clear_data(false);
            f->update_with_data(active_data, loaded_data_list);
        } catch (const std::exception& e) {
            vantorel::console::aa_error(e.what());
        }
    }
}

// The caption names the mode a click leads to, not the current one. `view_configure_fluor_display`
// does not call this, so a change of `fluor_mode` needs both calls.
void View::sync_toggle_fluor_mode_button() {
    toggle_fluor_mode_button->setText(fluor_mode ? "VUZU-only Mode" : "F-VUZU Mode");
}

void View::set_for_no_file(bool stats_processing_active) {
    for (DerazidFrame* f : frames) {
        // These two stay as they are here, whereas `updateFileInfoEntries` without a record calls
        // `set_for_no_file` on them too.
        if (f == files_list_frame || f == r_and_d_frame) continue;
        try {
            f->set_for_no_file(stats_processing_active);
        } catch (const std::exception& e) {
            vantorel::console::aa_error(e.what());
        }
    }
}

void View::disable_button_and_entries(const vantorel::view::ExceptionList& exceptionList) {
    for (DerazidFrame* f : frames)
        f->disable_buttons_and_entries_ts(exceptionList, true);
}

void View::update_filter_type_labels_list() {
    if (fluor_mode)
        filter_type_labels_list.assign(constants::FILTER_TYPES_ALL.begin(),
                                       constants::FILTER_TYPES_ALL.end());
    else
        filter_type_labels_list.assign(constants::FILTER_TYPES_VUZU.begin(),
                                       constants::FILTER_TYPES_VUZU.end());
}

void View::update_scatter_par_labels_list() {
    if (fluor_mode)
        scatter_par_labels_list.assign(constants::PEAK_PARAMETERS.begin(),
                                       constants::PEAK_PARAMETERS.end());
    else
        scatter_par_labels_list.assign(constants::PEAK_PARAMETERS_VUZU.begin(),
                                       constants::PEAK_PARAMETERS_VUZU.end());
}

// Expects `fluor_mode` to hold the new mode already. The tables are rebuilt first, so a page that
// reads them while being configured finds the labels of that mode.
void View::view_configure_fluor_display() {
    update_filter_type_labels_list();
    update_scatter_par_labels_list();
    notebook->setTabVisible(tab_index(compensation_frame), fluor_mode);
    for (DerazidFrame* f : frames)
        f->configure_fluor_display(fluor_mode);
}

// `pages::RawDataFrame` and `RawDataFrame` are different types. Going through the common base
// turns this into a run-time check that gives null if the page does not implement the second one.
RawDataFrame* View::raw_data_frame() {
    return dynamic_cast<RawDataFrame*>(static_cast<DerazidFrame*>(raw_data_frame_page));
}

int View::threshold_select_method() const {
    const auto* page =
        dynamic_cast<const RawDataFrame*>(static_cast<const DerazidFrame*>(raw_data_frame_page));
    return page ? page->thresholdSelectMethod() : 0;
}

// Searched by object name on each call and null when there is no such button, so callers test the
// result.
QWidget* View::raw_data_stop_button() const {
    return raw_data_frame_page ? raw_data_frame_page->findChild<QWidget*>("stopGenStatsButt")
                               : nullptr;
}

// ---- statistics hooks ------------------------------------------------------------

void View::configure_for_stats_processing() {
    controller.updateGUI();
    if (QWidget* stop = raw_data_stop_button()) stop->setEnabled(true);
}

void View::update_during_stats_processing(const vantorel::DataPtr& record) {
    genStatsPBar.set_value(0.0);
    controller.updateGUI(record);
    QWidget* stop = raw_data_stop_button();
    // STOP is exempt from the queued disabling, which may run after the direct enabling below and
    // would otherwise switch it off again.
    raw_data_frame_page->disable_buttons_and_entries_ts({stop}, true);
    if (stop) stop->setEnabled(true);
}

void View::end_stats_processing(const std::optional<std::string>&) {
    controller.updateGUI();
    genStatsPBar.set_value(0.0);
    refresh_after_deferred_changes();
}

void View::update_during_stats_saving(const vantorel::DataPtr& record) {
    controller.updateGUI(record);
    disable_button_and_entries({r_and_d_frame->findChild<QWidget*>("plot_parametric_button")});
}

void View::end_stats_saving() {
    controller.updateGUI();
    controller.updateFileList();
    refresh_after_deferred_changes();
}

// Relies on the queue running tasks in the order they were put. The task keeps only the
// controller's address, so the controller must outlive the pending tasks.
void View::refresh_after_deferred_changes() {
    // The hooks' disabling through the queue may still be pending behind this
    // end: once it has landed, the pages are refreshed again, so a run never
    // ends with its pages switched off.
    queue.put([c = &controller] { c->updateGUI(); });
}

}  // namespace derazid
