// The widget bookkeeping of every page and sub-frame of the programs' views.
// A page is a Qt frame that is also a VantorelFrame (two bases, the widget
// first); the base creates and destroys no widget.
//
// Pages append their widgets to the lists while they build them. The
// operations ending in _ts take threadSafe (default true): true puts one
// closure per widget on the program's task queue, bound to that widget and
// the state to set, so nothing changes before the pump runs it on the GUI
// thread (also when called on the GUI thread); false changes the widgets at
// once. Only those queued forms may be called from another thread; every other
// operation, and the three clear operations whatever threadSafe says, belong
// to the GUI thread.
#pragma once

#include "vantorel/task_queue.h"
#include "vantorel/view/util_tk.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace vantorel::gui {
class MainWindowBase;
}

namespace vantorel::view {

// A widget shown only in fluorescence mode, with its grid place; the sticky
// sides are optional (none: centred in its cell).
struct FluorItem {
    QPointer<QWidget> widget;
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
    std::optional<std::string> sticky;
};

class VantorelFrame : public WidgetLists {
  public:
    VantorelFrame(QWidget* view, QWidget* root, gui::MainWindowBase* controller, TaskQueue& queue);
    ~VantorelFrame() override = default;

    QPointer<QWidget> view;
    QPointer<QWidget> root;
    gui::MainWindowBase* controller = nullptr;
    TaskQueue* queue = nullptr;
    // Child frames of the fan-out operations; children that are not
    // VantorelFrames take no part.
    std::vector<QPointer<QWidget>> frames;
    std::vector<FluorItem> fluor_mode_items_list;
    // A slot for subclasses.
    QPointer<QWidget> frame;

    // Restores the saved states (buttons on to normal, off to disabled;
    // entries and labels to their saved states), each group only when its
    // saved list is as long as its widget list.
    void reset_state(const ExceptionList& exceptionList = {});

    void disable_entries_ts(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    void disable_buttons_ts(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    virtual void disable_listboxes_ts(const ExceptionList& exceptionList = {},
                                      bool threadSafe = true);
    void disable_buttons_and_entries_ts(const ExceptionList& exceptionList = {},
                                        bool threadSafe = true);
    void enable_buttons_ts(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    virtual void mergefunc() {}
    void enable_entries_ts(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    void enable_labels_ts(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    void set_entries_readonly(const ExceptionList& exceptionList = {}, bool threadSafe = true);
    void enable_buttons_and_entries_ts(const ExceptionList& exceptionList = {},
                                       bool threadSafe = true);

    // Empty the entries (labels): states saved, every entry (label) to normal,
    // the text of each one not excepted emptied (one queued closure each, or
    // at once), states restored at once. The queued emptying runs whatever
    // state the widget is in by then.
    void clear_entry_data(bool threadSafe = true, const ExceptionList& exceptionList = {});
    void clear_label_data(bool threadSafe = true, const ExceptionList& exceptionList = {});
    // clear_label_data, then clear_entry_data (a page may keep its texts).
    virtual void clear_data(bool threadSafe = true, const ExceptionList& exceptionList = {});

    // Always queued: each widget of `buttonList` to enabled.
    void enable_buttons_byname_ts(const std::vector<QWidget*>& buttonList);

    virtual void configure_for_running() {}
    virtual void configure_for_not_running() {}
    // Children first; then the fluorescence-only widgets placed in their
    // parent's grid (true) or taken out of it (false).
    virtual void configure_fluor_display(bool fluor_mode = true);

  protected:
    // Posts (threadSafe) or applies one state per widget of `list`.
    void apply_ts(const std::vector<QPointer<QWidget>>& list, WidgetState state,
                  const ExceptionList& exceptionList, bool threadSafe);
    void clear_group(std::vector<QPointer<QWidget>>& group, bool threadSafe,
                     const ExceptionList& exceptionList);
};

// Qt alignment of grid "sticky" sides ("nsew", "w", "ew", ...): a direction
// stuck to both sides fills, to one side aligns there, to neither centres.
Qt::Alignment sticky_alignment(const std::optional<std::string>& sticky);

}  // namespace vantorel::view
