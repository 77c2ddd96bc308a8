#include "derazid/view/back_end/back_end_view.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/placeholder_page.h"
#include "vantorel/gui/styles.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>

namespace derazid {

namespace styles = vantorel::styles;

BackEndView::BackEndView(QWidget* root_, DataViewWindow& controller_, vantorel::TaskQueue& queue_,
                         vantorel::TaskQueue& dataQueue_,
                         std::optional<std::pair<int, int>> corner_xy)
    : root(root_), controller(controller_), queue(queue_), dataQueue(dataQueue_) {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        app && app->styleSheet() != styles::style_sheet())
        styles::init_all_styles(*app);
    root->setWindowTitle(QString::fromStdString(kTitlePrefix + controller.software_version()));
    fluor_mode = controller.hardware_version() >= 10;

    notebook = new QTabWidget(root);
    styles::set_style(notebook, styles::NBStyleName);
    notebook->setMinimumSize(525, 525);
    live_nb_frame_view = new PlaceholderPage(notebook, notebook, &controller, queue, dataQueue);
    notebook->addTab(live_nb_frame_view, "Live View");
    live_nb_frame_r_and_d = new PlaceholderPage(notebook, notebook, &controller, queue, dataQueue);
    notebook->addTab(live_nb_frame_r_and_d, "R&&D");
    notebook->setTabVisible(tab_index(live_nb_frame_r_and_d), false);
    live_r_and_d_frame_visible = false;
    frames = {live_nb_frame_view, live_nb_frame_r_and_d};

    if (auto* main = qobject_cast<QMainWindow*>(root.data())) main->setCentralWidget(notebook);
    root->show();
    root->adjustSize();
    if (corner_xy) root->move(corner_xy->first, corner_xy->second);
}

BackEndView::~BackEndView() = default;

int BackEndView::tab_index(const QWidget* page) const {
    return notebook ? notebook->indexOf(const_cast<QWidget*>(page)) : -1;
}

bool BackEndView::tab_visible(const QWidget* page) const {
    const int i = tab_index(page);
    return i >= 0 && notebook->isTabVisible(i);
}

void BackEndView::view_configure_fluor_display() {
    for (DerazidFrame* f : frames)
        f->configure_fluor_display(fluor_mode);
}

}  // namespace derazid
