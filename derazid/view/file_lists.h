// The two lists above the main view's notebook: the file browser
// "Select/Quickview" (the current data folder's measurement files, filtered
// by type and by the mark "good") and "Currently Loaded" (the loaded records
// in list order, the active one selected).
//
// Both are passive: their buttons and list events call the window
// controller's operations; the controller refreshes them through the page
// contract (updateFileInfoEntries of the main view). Selections the program
// makes itself, and the rebuild of the loaded list, raise no selection
// callback.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace derazid {

class DataViewWindow;
class View;

class FilesListFrame : public QGroupBox, public DerazidFrame {
  public:
    FilesListFrame(View& view, QWidget* parent, DataViewWindow& controller,
                   vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    // The filters are the check boxes' own states.
    bool filter_raw_files() const;
    bool filter_stats_files() const;
    bool filter_comb_files() const;
    bool show_hidden_files() const;
    // Whether the selected files are marked good (not bound to a widget).
    bool show_file_var = false;

    QLabel* path_label = nullptr;
    QPushButton* refreshPathButton = nullptr;
    QPushButton* setPathButton = nullptr;
    QListWidget* lbox = nullptr;
    QPushButton* add_files_selected_button = nullptr;
    QPushButton* add_files_from_dialog_button = nullptr;
    QCheckBox* raw_filter_checkbutton = nullptr;
    QCheckBox* stats_filter_checkbutton = nullptr;
    QCheckBox* comb_filter_checkbutton = nullptr;
    QCheckBox* good_filter_checkbutton = nullptr;
    QPushButton* toggle_hidden_button = nullptr;

    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void get_data(const vantorel::DataPtr& data) override;
    // The toggle button relabelled, then every button and entry enabled at once.
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Nothing selected: "Show/Hide", disabled; the mark flag off.
    void configure_for_no_file();
    // Ctrl+A: every entry selected, then the selection update.
    void select_all_from_listbox_callback();
    // "Hide Selected" while the selected files are marked good, else
    // "Show Selected".
    void set_toggle_hidden_button_label();

  private:
    DataViewWindow& controller_;
};

class CurrentlyLoadedSelectFrame : public QGroupBox, public DerazidFrame {
  public:
    CurrentlyLoadedSelectFrame(View& view, QWidget* parent, DataViewWindow& controller,
                               vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QListWidget* lbox = nullptr;
    QPushButton* move_up_list_button = nullptr;
    QPushButton* removeLoadedFileButton = nullptr;
    QPushButton* move_down_list_button = nullptr;
    QPushButton* clearListButton = nullptr;

    // Rebuilds the list: one entry per loaded record (its file name, " *"
    // when modified), the scroll position kept, the active record selected,
    // current and in view, the list focused. An empty list disables every
    // button, "Clear" too.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void get_data(const vantorel::DataPtr& data) override;
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Every button but "Clear" disabled through the task queue.
    void set_for_no_file(bool stats_processing_active = false) override;
    // The entry nearest the pointer's height becomes the only selected and
    // the current one, then the selection callback; a combined record then
    // gets its context menu at `global_pos`.
    void loaded_data_list_right_click_callback(const QPoint& local_pos, const QPoint& global_pos);

    // The entry text of a record.
    static QString entry_text(const vantorel::VantorelData& record);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    DataViewWindow& controller_;
};

}  // namespace derazid
