/*
 * Builds the two list panels and turns what the user does in them into calls on the shared window
 * controller. Each constructor lays out its grid, connects the signals through a guard, and last
 * records its widgets in `buttons` and `list_boxes`. Control comes back through the update and
 * configure methods, which set labels, enabled states and, for the loaded list, the entries. Where
 * the code itself changes a selection, it blocks the list's signals, so the controller is not
 * called in the middle of the change; the user-driven handlers then call it once by hand.
 */
#include "derazid/view/file_lists.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/main_view.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/styles.h"
#include "vantorel/util_file_io.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>

#include <filesystem>

namespace derazid {

namespace styles = vantorel::styles;
using vantorel::gui::guarded;

namespace {

// The visible size of both lists, in rows and in digit widths; it does not limit how many entries
// they hold.
constexpr int kListRows = 6;
constexpr int kListChars = 65;
// Least width of the right-hand column in both frames, whatever its labels and buttons need.
constexpr int kFilterSpacerChars = 13;

// The unit for every width given in characters here. It is measured in the widget's own font at
// the time of the call, so a later font change does not resize what was already sized with it.
int char_width(const QWidget* w) {
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

QListWidget* make_list_box(QWidget* parent) {
    auto* lbox = new QListWidget(parent);
    lbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbox->setFrameShape(QFrame::NoFrame);
    // Both bars stay visible because the fixed size below reserves room for them; a bar that came
    // and went would change the usable area.
    lbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Entries are single lines in one font, so the view may measure one and use that size for the
    // rest.
    lbox->setUniformItemSizes(true);
    QPalette p = lbox->palette();
    p.setColor(QPalette::Base, Qt::white);
    lbox->setPalette(p);
    // With a font 16 pixels high a row counts as 18, so six rows take 108 pixels; the horizontal
    // bar and 4 spare pixels are added to that.
    const int row = lbox->fontMetrics().height() + 2;
    lbox->setFixedWidth(char_width(lbox) * kListChars +
                        lbox->verticalScrollBar()->sizeHint().width());
    lbox->setFixedHeight(row * kListRows + lbox->horizontalScrollBar()->sizeHint().height() + 4);
    return lbox;
}

// The white area with a border that holds a list box.
QFrame* list_area(QWidget* parent, QListWidget*& lbox) {
    auto* area = new QFrame(parent);
    area->setFrameShape(QFrame::Box);
    area->setLineWidth(2);
    // Without this the frame would not paint its palette's window colour, and the white would not
    // show.
    area->setAutoFillBackground(true);
    QPalette p = area->palette();
    p.setColor(QPalette::Window, Qt::white);
    area->setPalette(p);
    auto* g = new QGridLayout(area);
    g->setContentsMargins(0, 0, 0, 0);
    // Handed back through the reference: the caller puts the frame in its grid and keeps the list
    // pointer, while the frame owns the list.
    lbox = make_list_box(area);
    g->addWidget(lbox, 0, 0);
    return area;
}

// An image button whose text is its tool tip and accessible name.
QPushButton* image_button(QWidget* parent, const QPixmap& image, const char* text) {
    auto* b = new QPushButton(parent);
    styles::set_style(b, styles::TightImgButton);
    b->setIcon(QIcon(image));
    // A null pixmap has an empty size, which would leave the button with no icon area, so 16 by 16
    // stands in.
    b->setIconSize(image.isNull() ? QSize(16, 16) : image.size());
    // With null text the button gets neither tip nor accessible name; the callers that pass null
    // set an object name instead.
    if (text) {
        b->setToolTip(QString::fromUtf8(text));
        b->setAccessibleName(QString::fromUtf8(text));
    }
    b->setMinimumWidth(0);
    return b;
}

QFrame* separator(QWidget* parent, bool vertical) {
    auto* s = new QFrame(parent);
    s->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    s->setFrameShadow(QFrame::Sunken);
    return s;
}

// An invisible strut: it forces a minimum width on the grid columns it spans. Being one pixel
// high, it can share a cell with real content without making the row taller. For example, 13
// characters at 8 pixels give 104 pixels.
QLabel* spacer_label(QWidget* parent, int chars) {
    auto* l = new QLabel(parent);
    l->setMinimumWidth(char_width(l) * chars);
    l->setFixedHeight(1);
    return l;
}

// Wraps the handler once, when connecting, and runs the wrapped one on each click. The button is
// also the context object, so the connection ends with it. The lambda takes no argument, which
// drops the signal's checked flag, and is mutable so that the stored handler may be called as
// non-const.
template <class Fn>
void on_click(QPushButton* b, Fn fn) {
    QObject::connect(b, &QPushButton::clicked, b, [g = guarded(std::move(fn))]() mutable { g(); });
}

}  // namespace

// ---- the file browser ------------------------------------------------------------

FilesListFrame::FilesListFrame(View& view, QWidget* parent, DataViewWindow& controller,
                               vantorel::TaskQueue& queue, vantorel::TaskQueue&)
    : QGroupBox(QStringLiteral("Select/Quickview"), parent),
      DerazidFrame(parent, parent, &controller, queue),
      controller_(controller) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    // Shares row 0 with the path area and spans all three columns, so it sets a least width for
    // the whole frame.
    grid->addWidget(spacer_label(this, styles::frame_spacer_label_width), 0, 0, 1, 3);

    // The path area.
    auto* path_area = new QWidget(this);
    auto* pg = new QGridLayout(path_area);
    pg->setContentsMargins(0, 0, 0, 0);
    path_label = new QLabel(path_area);
    path_label->setMinimumWidth(char_width(path_label) * DataViewWindow::kPathDisplayWidth);
    path_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pg->addWidget(path_label, 0, 0);
    refreshPathButton = image_button(path_area, view.refreshPhotoImg, nullptr);
    refreshPathButton->setObjectName("refreshPathButton");
    pg->addWidget(refreshPathButton, 0, 1);
    setPathButton = image_button(path_area, view.folderPhotoImg, nullptr);
    setPathButton->setObjectName("setPathButton");
    pg->addWidget(setPathButton, 0, 2);
    // The label takes the spare width, which keeps both buttons at the right end.
    pg->setColumnStretch(0, 1);
    grid->addWidget(path_area, 0, 0, Qt::AlignLeft);

    grid->addWidget(list_area(this, lbox), 1, 0, Qt::AlignLeft);

    // The load area.
    auto* load_area = new QWidget(this);
    auto* lg = new QGridLayout(load_area);
    lg->setContentsMargins(0, 0, 0, 0);
    add_files_selected_button = image_button(load_area, view.moveDownImg, "Add");
    lg->addWidget(add_files_selected_button, 0, 0);
    add_files_from_dialog_button = image_button(load_area, view.loadFromFolderImg, nullptr);
    add_files_from_dialog_button->setObjectName("add_files_from_dialog_button");
    lg->addWidget(add_files_from_dialog_button, 0, 1);
    lg->setColumnStretch(2, 1);
    grid->addWidget(load_area, 2, 0);

    // Spans the path and list rows only; the load row below has no divider.
    grid->addWidget(separator(this, true), 0, 1, 2, 1);

    // The filter area.
    auto* filter_area = new QWidget(this);
    auto* fg = new QGridLayout(filter_area);
    fg->setContentsMargins(0, 0, 0, 0);
    fg->addWidget(spacer_label(filter_area, kFilterSpacerChars), 0, 0);
    fg->addWidget(new QLabel(QStringLiteral("Filter:"), filter_area), 0, 0);
    raw_filter_checkbutton = new QCheckBox(QStringLiteral("Raw"), filter_area);
    stats_filter_checkbutton = new QCheckBox(QStringLiteral("Stats"), filter_area);
    comb_filter_checkbutton = new QCheckBox(QStringLiteral("Combined"), filter_area);
    good_filter_checkbutton = new QCheckBox(QStringLiteral("Hidden"), filter_area);
    // Initial filter: statistics and combined files on, raw and hidden files off.
    raw_filter_checkbutton->setChecked(false);
    stats_filter_checkbutton->setChecked(true);
    comb_filter_checkbutton->setChecked(true);
    good_filter_checkbutton->setChecked(false);
    int row = 1;
    // The boxes fill rows 1 to 4. The separator, the toggle button and the stretch below use fixed
    // rows 5, 6 and 7, so another box here means moving those down.
    for (QCheckBox* c : {raw_filter_checkbutton, stats_filter_checkbutton, comb_filter_checkbutton,
                         good_filter_checkbutton}) {
        fg->addWidget(c, row++, 0, Qt::AlignLeft);
        // `clicked` comes from the user only; a `setChecked` call in code does not reach the
        // controller.
        QObject::connect(c, &QCheckBox::clicked, c, [this] {
            vantorel::gui::run_guarded([this] { controller_.files_filter_checkbutton_callback(); });
        });
    }
    fg->addWidget(separator(filter_area, false), 5, 0);
    toggle_hidden_button = new QPushButton(QStringLiteral("Show/Hide"), filter_area);
    // The two longer captions, "Show Selected" and "Hide Selected", have 13 characters, so
    // relabelling hardly shifts the layout.
    toggle_hidden_button->setMinimumWidth(char_width(toggle_hidden_button) * 13);
    fg->addWidget(toggle_hidden_button, 6, 0);
    fg->setRowStretch(7, 1);
    grid->addWidget(filter_area, 0, 2, 2, 1, Qt::AlignTop);

    on_click(refreshPathButton, [this] { controller_.updateFileList(); });
    on_click(setPathButton, [this] { controller_.updatePath(); });
    on_click(add_files_selected_button, [this] { controller_.loadCurrent("add"); });
    on_click(add_files_from_dialog_button,
             [this] { controller_.add_data_from_other_folder_with_dialog(); });
    on_click(toggle_hidden_button, [this] { controller_.toggle_hidden_button_callback(); });
    QObject::connect(lbox, &QListWidget::itemSelectionChanged, lbox, [this] {
        vantorel::gui::run_guarded([this] { controller_.files_list_selection_change_callback(); });
    });
    QObject::connect(lbox, &QListWidget::itemDoubleClicked, lbox, [this](QListWidgetItem*) {
        vantorel::gui::run_guarded([this] { controller_.files_list_double_click_callback(); });
    });
    auto* select_all = new QShortcut(QKeySequence::SelectAll, lbox);
    // Active only while the list itself has the focus, so Ctrl+A keeps its usual meaning in other
    // widgets.
    select_all->setContext(Qt::WidgetShortcut);
    QObject::connect(select_all, &QShortcut::activated, lbox, [this] {
        vantorel::gui::run_guarded([this] { select_all_from_listbox_callback(); });
    });

    // The pointers are copied as they stand, so this must come after every widget named here has
    // been created.
    buttons = {refreshPathButton,         setPathButton,
               add_files_selected_button, add_files_from_dialog_button,
               raw_filter_checkbutton,    stats_filter_checkbutton,
               comb_filter_checkbutton,   good_filter_checkbutton,
               toggle_hidden_button};
    list_boxes = {lbox};
}

bool FilesListFrame::filter_raw_files() const {
    return raw_filter_checkbutton->isChecked();
}
bool FilesListFrame::filter_stats_files() const {
    return stats_filter_checkbutton->isChecked();
}
bool FilesListFrame::filter_comb_files() const {
    return comb_filter_checkbutton->isChecked();
}
// Reads the box labelled "Hidden", although its member name says good.
bool FilesListFrame::show_hidden_files() const {
    return good_filter_checkbutton->isChecked();
}

// Leaves the browser's entries alone; only the base class's update runs.
void FilesListFrame::update_with_data(const vantorel::DataPtr& active_data,
                                      const vantorel::VantorelDataList& loaded_data_list) {
    DerazidFrame::update_with_data(active_data, loaded_data_list);
}

void FilesListFrame::get_data(const vantorel::DataPtr&) {}

void FilesListFrame::configure_for_raw_file(bool) {
    // The caption is taken from `show_file_var` as it is now, so the flag must be set before this
    // call.
    set_toggle_hidden_button_label();
    enable_buttons_and_entries_ts({}, false);
}

void FilesListFrame::configure_for_stats_file(const std::string&, bool) {
    set_toggle_hidden_button_label();
    enable_buttons_and_entries_ts({}, false);
}

void FilesListFrame::configure_for_no_file() {
    // Set directly, because the label helper would give "Show Selected" once the flag is false.
    // The frame's other buttons keep their state.
    toggle_hidden_button->setText(QStringLiteral("Show/Hide"));
    toggle_hidden_button->setEnabled(false);
    show_file_var = false;
}

void FilesListFrame::select_all_from_listbox_callback() {
    {
        // Blocks the list's own signals only, so the view still repaints. The inner scope lifts
        // the block before the controller runs, and the controller then gets one call for the
        // whole selection, even when the list is empty.
        const QSignalBlocker quiet(lbox);
        lbox->selectAll();
    }
    controller_.files_list_selection_change_callback();
}

void FilesListFrame::set_toggle_hidden_button_label() {
    toggle_hidden_button->setText(show_file_var ? QStringLiteral("Hide Selected")
                                                : QStringLiteral("Show Selected"));
}

// ---- the loaded list ----------------------------------------------------------------

CurrentlyLoadedSelectFrame::CurrentlyLoadedSelectFrame(View& view, QWidget* parent,
                                                       DataViewWindow& controller,
                                                       vantorel::TaskQueue& queue,
                                                       vantorel::TaskQueue&)
    : QGroupBox(QStringLiteral("Currently Loaded"), parent),
      DerazidFrame(parent, parent, &controller, queue),
      controller_(controller) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    grid->addWidget(spacer_label(this, styles::frame_spacer_label_width), 0, 0, 1, 3);
    grid->addWidget(list_area(this, lbox), 0, 0, Qt::AlignLeft);
    grid->addWidget(separator(this, true), 0, 1);

    auto* modify_area = new QWidget(this);
    auto* mg = new QGridLayout(modify_area);
    mg->setContentsMargins(0, 0, 0, 0);
    mg->addWidget(spacer_label(modify_area, kFilterSpacerChars), 0, 0, 1, 2);
    move_up_list_button = image_button(modify_area, view.moveUpImg, "Move Up");
    removeLoadedFileButton = image_button(modify_area, view.deletePhotoImg, "Remove");
    move_down_list_button = image_button(modify_area, view.moveDownImg, "Move Down");
    mg->addWidget(move_up_list_button, 0, 0);
    mg->addWidget(removeLoadedFileButton, 1, 0);
    mg->addWidget(move_down_list_button, 2, 0);
    clearListButton = new QPushButton(QStringLiteral("Clear"), modify_area);
    clearListButton->setMinimumWidth(char_width(clearListButton) * 6);
    // Spans the three rows beside the other buttons.
    mg->addWidget(clearListButton, 0, 1, 3, 1);
    grid->addWidget(modify_area, 0, 2, Qt::AlignTop);

    // The argument is the step in list positions: -1 towards the top, +1 towards the bottom.
    on_click(move_up_list_button, [this] { controller_.reorder_loaded_list(-1); });
    on_click(removeLoadedFileButton, [this] { controller_.remove_from_loaded_list(); });
    on_click(move_down_list_button, [this] { controller_.reorder_loaded_list(+1); });
    on_click(clearListButton, [this] { controller_.clear_loaded_list(); });
    QObject::connect(lbox, &QListWidget::itemSelectionChanged, lbox, [this] {
        vantorel::gui::run_guarded(
            [this] { controller_.loaded_data_list_selection_change_callback(); });
    });
    // A list view receives its mouse events on the viewport, so a filter on the list itself would
    // miss the right clicks.
    lbox->viewport()->installEventFilter(this);

    buttons = {move_up_list_button, removeLoadedFileButton, move_down_list_button, clearListButton};
    list_boxes = {lbox};
}

// A record whose `str()` gives "run1" shows as "run1 *" once modified. The text is a snapshot: a
// later change of the flag shows only when the list is rebuilt.
QString CurrentlyLoadedSelectFrame::entry_text(const vantorel::VantorelData& record) {
    QString text = QString::fromStdString(record.str());
    if (record.flag(vantorel::keys::modified)) text += QStringLiteral(" *");
    return text;
}

void CurrentlyLoadedSelectFrame::update_with_data(
    const vantorel::DataPtr& active_data, const vantorel::VantorelDataList& loaded_data_list) {
    // Nothing here enables the buttons again; that is left to the configure methods.
    if (loaded_data_list.empty()) disable_buttons_ts({}, false);
    // Held until the function returns, so neither the clearing nor the new selection calls the
    // controller back during its own refresh.
    const QSignalBlocker quiet(lbox);
    QScrollBar* bar = lbox->verticalScrollBar();
    // Read before `clear()`, which empties the list and with it the scroll position.
    const int top = bar->value();
    lbox->clearSelection();
    lbox->clear();
    // A null record still gets a blank entry, so that row numbers equal list indexes. With records
    // a, null, c and c active, index 2 below must find row 2.
    for (const vantorel::DataPtr& r : loaded_data_list)
        lbox->addItem(r ? entry_text(*r) : QString());
    bar->setValue(top);
    // With no active record, or one that is not in the list, nothing is selected and the focus
    // stays where it was.
    if (!active_data) return;
    const auto i = loaded_data_list.index_of(*active_data);
    if (!i) return;
    QListWidgetItem* item = lbox->item(static_cast<int>(*i));
    if (!item) return;
    // The list allows several selected entries; this flag makes the active one the only one.
    lbox->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    lbox->scrollToItem(item);
    lbox->setFocus();
}

void CurrentlyLoadedSelectFrame::get_data(const vantorel::DataPtr&) {}

void CurrentlyLoadedSelectFrame::configure_for_raw_file(bool) {
    enable_buttons_and_entries_ts({}, false);
}

void CurrentlyLoadedSelectFrame::configure_for_stats_file(const std::string&, bool) {
    enable_buttons_and_entries_ts({}, false);
}

void CurrentlyLoadedSelectFrame::set_for_no_file(bool) {
    // "Clear" stays usable because records can be loaded while none is selected; the empty-list
    // case in `update_with_data` disables it too.
    disable_buttons_ts({clearListButton}, true);
}

void CurrentlyLoadedSelectFrame::loaded_data_list_right_click_callback(const QPoint& local_pos,
                                                                       const QPoint& global_pos) {
    const int n = lbox->count();
    // The fallback below needs a first and a last entry, so an empty list ends here without a
    // callback.
    if (n == 0) return;
    {
        // Clearing and selecting would each raise the selection signal; the single call after this
        // block replaces them.
        const QSignalBlocker quiet(lbox);
        lbox->clearSelection();
        // The entry nearest the pointer's height: the one under it, else the
        // first or the last.
        QListWidgetItem* item = lbox->itemAt(QPoint(0, local_pos.y()));
        // With three 18-pixel rows starting at 0, a height of 20 hits the second entry. A height
        // of -5, possible when the button is released above the list, takes the first, and 100
        // takes the last.
        if (!item)
            item = local_pos.y() < lbox->visualItemRect(lbox->item(0)).top() ? lbox->item(0)
                                                                             : lbox->item(n - 1);
        lbox->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
    }
    controller_.loaded_data_list_selection_change_callback();
    // Read after the callback, which may have changed the active record, so the menu test applies
    // to the entry just clicked.
    const vantorel::DataPtr& active = controller_.active_data();
    if (active && active->is_comb())
        controller_.currently_loaded_context_menu_update_and_show(global_pos.x(), global_pos.y());
}

bool CurrentlyLoadedSelectFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lbox->viewport()) return QGroupBox::eventFilter(watched, event);
    const auto type = event->type();
    // Qt reports the second press of a quick pair as a double click, so both types have to be
    // caught. Other buttons fall through to the list's normal handling.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        // The list's own selection on a right press would raise a second
        // selection callback: the release does it all.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
    }
    if (type == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton) {
            // Viewport coordinates, as `itemAt` and `visualItemRect` expect; the global position
            // serves only to place the menu.
            const QPoint local = me->position().toPoint();
            const QPoint global = me->globalPosition().toPoint();
            vantorel::gui::run_guarded(
                [&] { loaded_data_list_right_click_callback(local, global); });
            // The release is consumed as well, so the list never sees half of a right click.
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

}  // namespace derazid
