/*
 * Builds the back end's window as a two-row grid, a progress strip over a notebook of pages, and
 * then serves as the target that statistics work reports to. The constructor settles the mode and
 * parameter lists first, since the pages receive the view while they are being built, and sizes
 * and places the window last. Status texts reach their labels in two ways: directly on the GUI
 * thread, or through the task queue from other threads. Both ways record the text in a
 * mutex-guarded state shared with the queued tasks, which lets repeated texts be dropped.
 */
#include "derazid/view/back_end/back_end_view.h"

#include "derazid/constants.h"
#include "derazid/gui/data_view_window.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util/pyformat.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QScreen>
#include <QTabWidget>

namespace derazid {

namespace styles = vantorel::styles;

std::string last_chars(const std::string& text, std::size_t n) {
    // Counted in characters: a UTF-8 continuation byte belongs to the one
    // before it.
    std::size_t start = text.size();
    // Walks back from the end and counts only bytes that begin a character. For "x", "é" and 15
    // letters (18 bytes) the letters give 15, the second byte of "é" adds nothing and its first
    // byte gives 16, so the cut falls at byte 1. A shorter text stops at 0 and comes back whole.
    std::size_t count = 0;
    while (start > 0 && count < n) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++count;
    }
    return text.substr(start);
}

BackEndView::BackEndView(QWidget* root_, DataViewWindow& controller_, vantorel::TaskQueue& queue_,
                         vantorel::TaskQueue& dataQueue_,
                         std::optional<std::pair<int, int>> corner_xy)
    : root(root_), controller(controller_), queue(queue_), dataQueue(dataQueue_) {
    // The mode must be set before the lists are filled, because it selects which set of constants
    // they take.
    fluor_mode = controller.hardware_version() >= 10;
    update_live_par_types();

    root->setWindowTitle(QString::fromStdString(kTitlePrefix + controller.software_version()));
    // Styles are set up only when the application does not already carry this sheet, so another
    // window in the same process skips the work.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app && app->styleSheet() != styles::style_sheet())
        styles::init_all_styles(*app);

    auto* central = new QWidget(root);
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    master_progress_frame = new QFrame(central);
    master_progress_frame->setFixedHeight(kMasterBarHeight);
    auto* strip = new QGridLayout(master_progress_frame);
    strip->setContentsMargins(0, 0, 0, 0);
    auto* master_bar = new QProgressBar(master_progress_frame);
    master_bar->setOrientation(Qt::Horizontal);
    master_bar->setRange(0, kProgressBarScale);
    master_bar->setValue(0);
    master_bar->setTextVisible(false);
    styles::set_style(master_bar, styles::thin_horizontal_pbar);
    strip->addWidget(master_bar, 0, 0);
    master_progress_bar.set_bar(master_bar);
    grid->addWidget(master_progress_frame, 0, 0);

    notebook = new QTabWidget(central);
    notebook->setObjectName("notebook");
    styles::set_style(notebook, styles::NBStyleName);
    notebook->setUsesScrollButtons(false);
    grid->addWidget(notebook, 1, 0);
    grid->setRowStretch(1, 1);

    // The pages take the view while its constructor is still running: the parameter lists, the
    // notebook and the pages built earlier are set by now, while the pointers to later pages are
    // still null.
    live_nb_frame_view = new AAEngineNBFrameLiveView(*this, notebook, controller, queue, dataQueue);
    live_nb_frame_measurements =
        new AAEngineNBFrameMeasurements(*this, notebook, controller, queue, dataQueue);
    live_nb_frame_thresholding =
        new AAEngineNBFrameThresholding(*this, notebook, controller, queue, dataQueue);
    live_nb_frame_processing =
        new AAEngineNBFrameDataProcessing(*this, notebook, controller, queue, dataQueue);
    live_nb_frame_compensation =
        new AAEngineNBFrameCompensation(*this, notebook, controller, queue, dataQueue);
    live_nb_frame_r_and_d = new AAEngineNBFrameRAndD(*this, notebook, controller, queue, dataQueue);
    notebook->addTab(live_nb_frame_view, "Live View");
    notebook->addTab(live_nb_frame_measurements, "Quantification");
    notebook->addTab(live_nb_frame_thresholding, "Thresholds");
    notebook->addTab(live_nb_frame_processing, "Data Processing");
    notebook->addTab(live_nb_frame_compensation, "Compensation");
    // Qt reads a single ampersand in a tab label as a shortcut mark, so it is doubled to show as
    // "R&D".
    notebook->addTab(live_nb_frame_r_and_d, "R&&D");
    // The bar and both labels belong to the Data Processing page, so this has to wait until that
    // page exists. Recording the labels' first texts lets a post that merely repeats them be
    // dropped.
    stats_progress_bar.set_bar(live_nb_frame_processing->report_subframe->stats_progress_bar);
    posted_message_->current = stats_message();
    posted_processing_->current = stats_processing();

    // The page is hidden but stays in the notebook, so its index and those of the other pages do
    // not shift.
    notebook->setTabVisible(tab_index(live_nb_frame_r_and_d), false);
    live_r_and_d_frame_visible = false;

    if (auto* main = qobject_cast<QMainWindow*>(root.data())) main->setCentralWidget(central);
    // Placement reads the root's width and height, so the window is shown and both widgets take
    // their natural size first.
    root->show();
    central->adjustSize();
    root->adjustSize();
    set_ui_size_and_position(corner_xy);
}

BackEndView::~BackEndView() = default;

std::tuple<int, int, int, int> BackEndView::set_ui_size_and_position(
    std::optional<std::pair<int, int>> corner_xy) {
    auto [x, y] = corner_xy ? *corner_xy : std::pair<int, int>{UI_X0, UI_Y0};
    const QScreen* screen = root->screen();
    const int screen_height = screen ? screen->geometry().height() : 0;
    const int w = root->width();
    const int h = root->height();
    // Both coordinates fall back together, not just y. A window that ends exactly at the screen's
    // height keeps its corner, and without a screen the corner is taken as given.
    if (screen && y + h > screen_height) {
        x = UI_X0;
        y = UI_Y0;
    }
    root->resize(w, h);
    root->move(x, y);
    return {x, y, w, h};
}

// The argument type decides the text: 50.0 is written "50.0" here, while the int overload writes
// 50 as "50". A call mixing an int and a double is ambiguous and does not compile.
void BackEndView::update_int_range_for_new_run(double int_x1, double int_x2) {
    IntegrationCanvas* c = live_nb_frame_measurements->integration_canvas;
    c->int_x1_entry->setText(QString::fromStdString(vantorel::pyformat::repr(int_x1)));
    c->int_x2_entry->setText(QString::fromStdString(vantorel::pyformat::repr(int_x2)));
}

void BackEndView::update_int_range_for_new_run(int int_x1, int int_x2) {
    IntegrationCanvas* c = live_nb_frame_measurements->integration_canvas;
    c->int_x1_entry->setText(QString::number(int_x1));
    c->int_x2_entry->setText(QString::number(int_x2));
}

void BackEndView::post_label_text(QLabel* label, const std::shared_ptr<PostedText>& posted,
                                  const std::string& message) {
    {
        std::lock_guard lock(posted->mutex);
        // With posts outstanding, the last one decides what the label will end up showing. If it
        // shows "A" and "B" is queued, another "B" is dropped, but "A" must be queued again
        // although it is still on screen.
        const std::string& will_show = posted->pending == 0 ? posted->current : posted->last;
        if (will_show == message) return;
        ++posted->pending;
        posted->last = message;
    }
    // The task holds no reference to the view: the shared state lives as long as the task does,
    // and the guarded pointer turns null if the label is destroyed first.
    queue.put([label = QPointer<QLabel>(label), posted, message] {
        {
            std::lock_guard lock(posted->mutex);
            --posted->pending;
            posted->current = message;
        }
        if (label) label->setText(QString::fromStdString(message));
    });
}

void BackEndView::update_stats_message_label(const std::string& message) {
    post_label_text(live_nb_frame_processing->report_subframe->stats_message_label, posted_message_,
                    message);
}

void BackEndView::update_stats_processing_label(const std::string& message) {
    post_label_text(live_nb_frame_processing->report_subframe->stats_processing_label,
                    posted_processing_, message);
}

std::string BackEndView::stats_message() const {
    return live_nb_frame_processing->report_subframe->stats_message_label->text().toStdString();
}

std::string BackEndView::stats_processing() const {
    return live_nb_frame_processing->report_subframe->stats_processing_label->text().toStdString();
}

// Recording the text here keeps the duplicate test right: after a direct change from "Ready.", a
// posted "Ready." still goes out. Posts already queued are not cancelled and will replace this
// text when they run.
void BackEndView::set_stats_message(const std::string& message) {
    {
        std::lock_guard lock(posted_message_->mutex);
        posted_message_->current = message;
    }
    live_nb_frame_processing->report_subframe->stats_message_label->setText(
        QString::fromStdString(message));
}

void BackEndView::update_live_par_types() {
    // The three lists are replaced together so that keys, names and units describe the same mode.
    auto assign = [](std::vector<std::string>& to, const auto& from) {
        to.assign(from.begin(), from.end());
    };
    if (fluor_mode) {
        assign(live_par_types, constants::LIVE_PAR_TYPES);
        assign(live_par_types_display_names, constants::LIVE_PAR_TYPES_DISPLAY_NAMES);
        assign(live_par_types_display_names_units, constants::LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS);
    } else {
        assign(live_par_types, constants::LIVE_PAR_TYPES_VUZU_ONLY);
        assign(live_par_types_display_names, constants::LIVE_PAR_TYPES_DISPLAY_NAMES_VUZU_ONLY);
        assign(live_par_types_display_names_units,
               constants::LIVE_PAR_TYPES_DISPLAY_NAMES_UNITS_VUZU_ONLY);
    }
}

// Callers set fluor_mode first. The constructor itself hides only the R&D tab, so Thresholds and
// Compensation depend on this call.
void BackEndView::view_configure_fluor_display() {
    update_live_par_types();
    live_nb_frame_view->configure_fluor_display(fluor_mode);
    notebook->setTabVisible(tab_index(live_nb_frame_thresholding), fluor_mode);
    notebook->setTabVisible(tab_index(live_nb_frame_compensation), fluor_mode);
}

int BackEndView::tab_index(const QWidget* page) const {
    return notebook ? notebook->indexOf(const_cast<QWidget*>(page)) : -1;
}

// An index of -1, for no notebook or a page not in it, counts as not visible and is tested before
// the notebook is used.
bool BackEndView::tab_visible(const QWidget* page) const {
    const int i = tab_index(page);
    return i >= 0 && notebook->isTabVisible(i);
}

void BackEndView::end_stats_processing(const std::optional<std::string>& message) {
    // Only a missing message gives the default text; an empty string is shown as it is.
    set_stats_message(message ? *message : std::string("Finished processing stats file."));
    stats_progress_bar.set_value(0.0);
    master_progress_bar.set_value(0.0);
}

void BackEndView::update_during_stats_saving(const vantorel::DataPtr& record) {
    std::string name;
    // A null record, or a filename that is absent or not a string, leaves the name empty, and the
    // status reads just "Saving ".
    if (record)
        if (const auto* v = record->find(vantorel::keys::filename);
            v && std::holds_alternative<std::string>(*v))
            name = std::get<std::string>(*v);
    set_stats_message("Saving " + last_chars(name));
}

void BackEndView::end_stats_saving() {
    set_stats_message("Finished saving stats file.");
}

}  // namespace derazid
