// The analysis window's file browser, loaded list and page refresh: listing
// and marking files, previewing and loading them, removing, clearing and
// reordering loaded records, the delayed selection updates, updateGUI with
// its noise estimate, the replacement of a saved record, the settings record,
// and the fluorescence threshold entries with the mode callbacks.
#include "derazid/gui/data_view_window.h"

#include "derazid/controller/back_end/back_end_controller.h"
#include "derazid/controller/file_processing_controller.h"
#include "derazid/controller/new_filter_controller.h"
#include "derazid/controller/peak_filters_controller.h"
#include "derazid/controller/stats_generation_controller.h"
#include "derazid/view/file_lists.h"
#include "derazid/view/main_view.h"
#include "derazid/view/plotting_frame.h"
#include "derazid/view/quantification_frame.h"
#include "derazid/view/threshold_options_canvas.h"
#include "vantorel/RefFiles.h"
#include "vantorel/data_keys.h"
#include "vantorel/gui/figure_window.h"
#include "vantorel/gui/guarded.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/console.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_sig_processing.h"
#include "vantorel/view/util_tk.h"

#include <QBrush>
#include <QListWidget>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace derazid {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace h5 = vantorel::h5;
namespace keys = vantorel::keys;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
using vantorel::DataPtr;
using vantorel::gui::app_prompts;

namespace {

// Python's truth of an attribute value.
bool value_truth(const h5::Value& v) {
    // The type held decides: nothing is false, numbers are true unless zero, a matrix is true even
    // when filled with zeros, and the rest is true unless empty, so the text "0" would be true.
    // The branches are compile-time ones because a number has no empty() to call.
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>)
                return x != 0;
            else if constexpr (std::is_same_v<T, h5::Matrix>)
                return true;
            else
                return !x.empty();
        },
        v);
}

// The mark "good" of a file opened read-only: nothing when the file does not
// open as HDF5 or lacks the attribute.
std::optional<bool> read_good_mark(const std::string& file) {
    // Tells three cases apart: marked good, marked not good, and no mark to be had. Failures give
    // the third, so one damaged file does not stop the listing of a folder.
    try {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec) || !h5::File::is_hdf5(file)) return std::nullopt;
        const h5::File f = h5::File::open(file, h5::Mode::ReadOnly);
        const std::string key(keys::user_marked_good_data);
        if (!f.has_attr(key)) return std::nullopt;
        return value_truth(f.attr(key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_good_mark(const std::string& file, bool value) {
    // Errors are thrown to the caller. toggle_hidden_button_callback catches them file by file.
    h5::File f = h5::File::open(file, h5::Mode::ReadWrite);
    f.set_attr(std::string(keys::user_marked_good_data), h5::Value(value));
    f.close();
}

// The files of one pattern ("*.h5") directly in `folder`; hidden names are
// not matched, as a shell pattern does not match them.
void collect(const std::string& folder, const std::string& extension,
             std::vector<std::string>& out) {
    std::error_code ec;
    // The calls with an error code do not throw: a folder that cannot be read gives nothing, and a
    // step that fails ends the loop with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        // The ending is compared exactly, case included, so "a.H5" is not found by ".h5".
        if (name.empty() || name.front() == '.' || p.extension() != extension) continue;
        std::error_code fec;
        // A folder may bear a name like "x.h5", and is passed over.
        if (it->is_directory(fec)) continue;
        out.push_back(p.string());
    }
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------

void DataViewWindow::after(int ms, std::function<void()> fn) {
    // The timer is bound to this window, so Qt drops the call when the window is destroyed first.
    // The root can be gone before that, hence the second test at the moment of firing.
    QTimer::singleShot(ms, this, [this, g = vantorel::gui::guarded(std::move(fn))]() mutable {
        if (root_alive()) g();
    });
}

// Joins the current folder with the text of the row, so path_ must still be the folder that was
// listed. A row that does not exist gives an empty string, which callers test for.
std::string DataViewWindow::file_list_path(int index) const {
    if (!view_ || !view_->files_list_frame) return {};
    const QListWidgetItem* item = view_->files_list_frame->lbox->item(index);
    if (!item) return {};
    return (fs::path(path_) / item->text().toStdString()).string();
}

std::vector<int> DataViewWindow::file_list_selection() const {
    return view_ && view_->files_list_frame
               ? vantorel::view::selected_rows(view_->files_list_frame->lbox)
               : std::vector<int>{};
}

std::vector<int> DataViewWindow::loaded_list_selection() const {
    return view_ && view_->currently_loaded_select_frame
               ? vantorel::view::selected_rows(view_->currently_loaded_select_frame->lbox)
               : std::vector<int>{};
}

void DataViewWindow::clear_file_list_selection() {
    if (!view_ || !view_->files_list_frame) return;
    QListWidget* lbox = view_->files_list_frame->lbox;
    // With the signals blocked, clearing does not count as a choice by the user and starts no
    // delayed update. The blocker ends with the function.
    const QSignalBlocker quiet(lbox);
    lbox->clearSelection();
}

// ---- the file list ------------------------------------------------------------------

void DataViewWindow::updateFileList(const std::vector<int>& selection) {
    if (!view_ || !view_->files_list_frame) return;
    FilesListFrame& frame = *view_->files_list_frame;
    QListWidget* lbox = frame.lbox;
    {
        const QSignalBlocker quiet(lbox);
        lbox->clear();
        lbox->addItem(QStringLiteral("Loading..."));
    }
    // Painted at once, because the file reads below hold up the GUI thread and an ordinary update
    // would wait until they are over.
    lbox->repaint();

    const bool raw = frame.filter_raw_files();
    const bool stats = frame.filter_stats_files();
    const bool comb = frame.filter_comb_files();
    const bool hidden = frame.show_hidden_files();

    std::vector<std::string> collected;
    if (!path_.empty()) {
        collect(path_, ".h5", collected);
        collect(path_, ".pkl", collected);
    }
    std::vector<std::string> kept;
    // With the three kinds on, the collection is taken whole without being grouped. With none on,
    // nothing is kept and the list comes out empty.
    if (raw && stats && comb) {
        kept = collected;
    } else {
        const vantorel::VantorelFileList all(collected.begin(), collected.end());
        const auto add = [&](const std::vector<std::string>& group) {
            kept.insert(kept.end(), group.begin(), group.end());
        };
        if (raw) add(all.get_raw_files());
        if (stats) add(all.get_stats_files());
        if (comb) add(all.get_comb_files());
    }

    // One read-only open per file: the mark decides both the hidden rule and
    // the colour.
    std::vector<std::pair<std::string, bool>> listed;
    listed.reserve(kept.size());
    for (const std::string& f : kept) {
        const std::optional<bool> mark = read_good_mark(f);
        // A file without a readable mark counts as not good. With hidden files off it is left out,
        // and with them on it is listed without the colour.
        const bool good = mark.value_or(false);
        if (!hidden && !good) continue;
        listed.emplace_back(f, good);
    }
    // The kept files come grouped by ending or kind. Sorting the full paths, which share one
    // folder, brings them into name order.
    std::sort(listed.begin(), listed.end());

    // This blocker stays until the end of the function, so filling the list and restoring the
    // selection send no signals. That is why the selection callback is called by hand at the end.
    const QSignalBlocker quiet(lbox);
    lbox->clear();
    const QBrush blue(QColor(QStringLiteral("blue")));
    const QBrush white(Qt::white);
    for (const auto& [f, good] : listed) {
        auto* item = new QListWidgetItem(QString::fromStdString(fs::path(f).filename().string()));
        if (good) {
            item->setForeground(blue);
            item->setBackground(white);
        }
        lbox->addItem(item);
    }
    QListWidgetItem* last = nullptr;
    for (int i : selection) {
        // The selection is restored by row number, not by name. Rows beyond the end of a list that
        // has become shorter are passed over.
        if (QListWidgetItem* item = lbox->item(i)) {
            item->setSelected(true);
            last = item;
        }
    }
    if (last) lbox->scrollToItem(last);
    files_list_selection_change_callback();
}

void DataViewWindow::toggle_hidden_button_callback() {
    if (!view_ || !view_->files_list_frame) return;
    FilesListFrame& frame = *view_->files_list_frame;
    // The new value is taken from the button once and holds for the whole selection. With one of
    // two files marked the button stands at false, so a press marks both.
    const bool value = !frame.show_file_var;
    frame.show_file_var = value;
    frame.set_toggle_hidden_button_label();
    // Read before the work, as updateFileList empties the list and needs the rows handed back to
    // it.
    const std::vector<int> selection = file_list_selection();
    for (int i : selection) {
        const std::string file = file_list_path(i);
        if (file.empty()) continue;
        try {
            const bool raw = ufio::get_file_type(file) == std::optional<std::string>("raw");
            {
                // A run may be reading this raw file: the mark waits for it.
                std::unique_lock<std::recursive_mutex> lock;
                // For other files the lock object stays empty and releases nothing. The block ends
                // before the database calls, so a run does not wait for those.
                if (raw) lock = std::unique_lock(raw_file_lock());
                write_good_mark(file, value);
            }
            if (raw) {
                // The mark of a raw file also goes to its acquisition row and to the statistics
                // files made from it. It is written to the file first, so a file that cannot be
                // written leaves the database as it was. Without an acquisition row the file alone
                // is marked.
                if (const auto id = db_controller_->get_acquisition_id_from_file(file)) {
                    db_controller_->update_acquisition_marked_as_good(*id, value);
                    for (const std::string& stats :
                         db_controller_->get_stats_files_from_acquisition_id(*id))
                        write_good_mark(stats, value);
                }
            }
        } catch (const h5::Error&) {
            console::print("\n AA: IO error when attempting to mark as good");
        } catch (const std::exception&) {
            // Any other failure ends the work on this file only.
        }
    }
    // Reads the marks back from the files, so the colours show what was really written.
    updateFileList(selection);
}

void DataViewWindow::files_filter_checkbutton_callback() {
    // No rows are handed over: with another filter the old row numbers would point to other files.
    updateFileList();
}

// ---- selections -----------------------------------------------------------------------

void DataViewWindow::files_list_selection_change_callback() {
    // The selection is taken now and travels with the delayed call, so that call works on the rows
    // chosen at this moment.
    const std::vector<int> selection = file_list_selection();
    after(kSelectionDelayMs,
          [this, selection] { update_from_files_list_selection_change(selection); });
}

void DataViewWindow::files_list_double_click_callback() {
    // Here the selection is read when the timer fires, not at the double click.
    after(kSelectionDelayMs, [this] { loadCurrent("add"); });
}

void DataViewWindow::update_from_files_list_selection_change() {
    update_from_files_list_selection_change(file_list_selection());
}

// Brings the page in line with the rows chosen in the file list. One file is previewed through
// loadCurrent, while several leave no active record. An empty selection touches just the button,
// and callers that activate a loaded record use it for that. The button's changes are queued, so
// they come after the refresh made here.
void DataViewWindow::update_from_files_list_selection_change(const std::vector<int>& selection) {
    if (!view_ || !view_->files_list_frame) return;
    // The queued tasks may run after the frame is gone. This pointer then reads as null.
    QPointer<FilesListFrame> frame = view_->files_list_frame;
    if (selection.empty()) {
        // A selection made since (its own update follows) keeps the button.
        task_queue().put([frame] {
            if (frame && frame->lbox->selectedItems().isEmpty()) frame->configure_for_no_file();
        });
        return;
    }
    if (QListWidget* loaded = view_->currently_loaded_select_frame->lbox) {
        // Either list may hold the selection, not both. Unblocked, clearing this one would run its
        // own callback, which drops the active record when its selection is empty.
        const QSignalBlocker quiet(loaded);
        loaded->clearSelection();
    }
    bool any_capable = false;
    bool all_marked = true;
    std::vector<std::string> files;
    for (int i : selection) {
        const std::string file = file_list_path(i);
        if (file.empty()) continue;
        files.push_back(file);
        if (const std::optional<bool> mark = read_good_mark(file)) {
            // Files without a mark do not count against the others: a marked file beside an
            // unmarkable one gives true, a marked one beside one marked not good gives false. When
            // none has a mark, any_capable stays false and so does the result.
            any_capable = true;
            all_marked = all_marked && *mark;
        }
    }
    if (selection.size() == 1) {
        QListWidget* lbox = frame->lbox;
        if (QListWidgetItem* item = lbox->item(selection.front())) {
            const QSignalBlocker quiet(lbox);
            // Moves the current row without touching the selection. The plain form of the call
            // could change what is selected.
            lbox->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        }
        loadCurrent("select", files);
    } else {
        // updateGUI takes a null record to mean the active one, so the active record must be
        // dropped first for the page to show no file.
        active_data_.reset();
        updateGUI(nullptr, &loaded_data_list_);
    }
    const bool flag = any_capable && all_marked;
    // Queued ahead of the next task, because the button's label is set from this value.
    task_queue().put([frame, flag] {
        if (frame) frame->show_file_var = flag;
    });
    task_queue().put([frame] {
        if (!frame) return;
        frame->set_toggle_hidden_button_label();
        // Files are selected: they can be marked, several at once too.
        frame->toggle_hidden_button->setEnabled(true);
    });
}

// The first selected row becomes the active record. The file list is then cleared without signals,
// so the empty update has to be called by hand to set the button. A row without a record behind it
// leaves nothing active.
void DataViewWindow::loaded_data_list_selection_change_callback() {
    const std::vector<int> selection = loaded_list_selection();
    if (!selection.empty() &&
        static_cast<std::size_t>(selection.front()) < loaded_data_list_.size()) {
        active_data_ = loaded_data_list_[static_cast<std::size_t>(selection.front())];
        clear_file_list_selection();
        update_from_files_list_selection_change(std::vector<int>{});
    } else {
        active_data_.reset();
    }
    // The refresh takes whichever record is active when the timer fires, so quick changes of
    // selection end on the last one.
    after(kSelectionDelayMs, [this] { updateGUI(); });
}

// ---- loading ----------------------------------------------------------------------------

// A statistics file whose program ended before its database row was added
// gets the row when it is loaded.
void DataViewWindow::add_missing_stats_row(const vantorel::VantorelData& rec) {
    if (!rec.is_stats() || !db_controller_) return;
    try {
        db_controller_->add_missing_stats_file_row(rec);
    } catch (const std::exception& e) {
        // A missing row does not keep the file from being used: the failure is a warning and
        // loading goes on.
        console::aa_warning(
            fmt::format("The database row of {} could not be added: {}", rec.absPath, e.what()));
    }
}

void DataViewWindow::add_data_from_other_folder_with_dialog() {
    vantorel::FileDialogOptions options;
    options.title = "Add Raw and/or Stats Files";
    options.initial_dir = path_;
    std::vector<std::string> chosen = app_prompts().ask_open_filenames(options);
    if (chosen.empty()) return;
    // The load order becomes the name order, and the last name becomes the active record.
    std::sort(chosen.begin(), chosen.end());
    loadCurrent("add", chosen);
}

void DataViewWindow::loadCurrent(const std::string& mode) {
    std::vector<std::string> flist;
    for (int i : file_list_selection()) {
        std::string f = file_list_path(i);
        if (!f.empty()) flist.push_back(std::move(f));
    }
    loadCurrent(mode, flist);
}

// "select" shows a single file without adding it to the loaded list, and other modes append.
// Reading runs in parallel, while the list, the database and the page are touched afterwards in
// the calling thread. Files that fail are gathered and reported together at the end.
void DataViewWindow::loadCurrent(const std::string& mode, const std::vector<std::string>& flist) {
    const bool select = mode == "select";
    std::vector<std::pair<std::string, std::string>> typed;
    for (const auto& f : flist) {
        const auto type = ufio::get_file_type(f);
        // A file of unknown type gets a console line and is skipped. It does not appear in the
        // error box, which names files that failed while being read.
        if (!type) {
            console::print("Could not recognize file type, not loading: " + f);
            continue;
        }
        std::error_code ec;
        // Brings different spellings of a path to one form: "/d/run/../run/a.h5" becomes
        // "/d/run/a.h5". The name stays as given when no absolute path can be made.
        const fs::path full = fs::absolute(f, ec);
        typed.emplace_back(ec ? f : full.lexically_normal().string(), *type);
    }
    std::vector<std::string> failed;
    // A preview shows one record, so a "select" of several files shows none. The given list is
    // counted here, unknown types included.
    if (typed.empty() || (select && flist.size() > 1)) {
        active_data_.reset();
    } else {
        // The files are read side by side (each new record is the GUI
        // thread's once it is made), then taken in list order.
        std::vector<DataPtr> made(typed.size());
        std::vector<std::string> why(typed.size());
        const vantorel::MoldCalTable* mold = moldCalTable_.get();
        // The exceptions are caught inside the task, because one that left it would cancel the
        // files not yet begun. An empty slot in made then marks the failure.
        tbb::parallel_for(std::size_t{0}, typed.size(), [&](std::size_t i) {
            try {
                vantorel::VantorelData::Args a;
                a.fname = typed[i].first;
                a.ftype = typed[i].second;
                a.mold = mold;
                a.mode = select ? vantorel::LoadMode::select : vantorel::LoadMode::load;
                made[i] = vantorel::VantorelData::create(a);
            } catch (const std::exception& e) {
                why[i] = e.what();
            } catch (...) {
                why[i] = "unknown error";
            }
        });
        for (std::size_t i = 0; i < typed.size(); ++i) {
            if (!made[i]) {
                console::aa_error(fmt::format("Could not load {}: {}", typed[i].first, why[i]));
                failed.push_back(typed[i].first);
            } else if (select) {
                active_data_ = made[i];
            } else {
                // Done here and not in the tasks, so the database is used from one thread.
                add_missing_stats_row(*made[i]);
                loaded_data_list_.push_back(made[i]);
            }
        }
    }
    // Also holds when this call added nothing: with three records loaded and a new file that
    // fails, the third becomes active.
    if (!select && !loaded_data_list_.empty()) {
        active_data_ = loaded_data_list_.back();
        // The same pair of calls as in loaded_data_list_selection_change_callback: the first sends
        // no signal, so the second tells the button.
        clear_file_list_selection();
        update_from_files_list_selection_change(std::vector<int>{});
    }
    updateGUI(active_data_, &loaded_data_list_);
    if (!failed.empty()) {
        std::string text = "These files could not be loaded:\n";
        for (const auto& f : failed)
            text += "\n" + f;
        // Comes after the refresh, so the page behind the box already shows the files that did
        // load.
        app_prompts().show_error("Load Error", text);
    }
}

// ---- the loaded list --------------------------------------------------------------------

void DataViewWindow::reset_loaded_data() {
    // Changes the data alone. The caller has to clear the list box and refresh the page, as
    // clear_loaded_list does.
    active_data_.reset();
    loaded_data_list_ = vantorel::VantorelDataList();
}

void DataViewWindow::remove_from_loaded_list() {
    if (!view_) return;
    std::vector<int> selection = loaded_list_selection();
    // Rows without a record behind them are dropped, since the selection is used as indices from
    // here on.
    selection.erase(std::remove_if(selection.begin(), selection.end(),
                                   [&](int i) {
                                       return i < 0 || static_cast<std::size_t>(i) >=
                                                           loaded_data_list_.size();
                                   }),
                    selection.end());
    if (selection.empty()) return;
    // One question covers the whole selection, and it is asked before the first removal so that a
    // refusal changes nothing.
    const bool modified = std::any_of(selection.begin(), selection.end(), [&](int i) {
        const DataPtr& r = loaded_data_list_[static_cast<std::size_t>(i)];
        return r && r->flag(keys::modified);
    });
    if (modified && !app_prompts().ask_ok_cancel(
                        "Unsaved changes", "Changes to this file (*) will be lost, are you sure?",
                        /*cancel_default=*/true, vantorel::BoxIcon::warning))
        return;
    QListWidget* lbox = view_->currently_loaded_select_frame->lbox;
    {
        const QSignalBlocker quiet(lbox);
        // Goes from the highest row down, so removing row 3 does not shift row 1. This needs the
        // selection in rising order.
        for (auto it = selection.rbegin(); it != selection.rend(); ++it) {
            // takeItem hands the item over to the caller, who must delete it.
            delete lbox->takeItem(*it);
            loaded_data_list_.erase(loaded_data_list_.begin() + *it);
        }
    }
    if (loaded_data_list_.empty()) {
        active_data_.reset();
    } else {
        // The record that moved up into the first freed row becomes active. Removing rows 1 and 3
        // of five activates the former third record. Removing row 4 of five leaves no row 4, so
        // the last one is taken.
        const auto first = static_cast<std::size_t>(selection.front());
        active_data_ =
            first < loaded_data_list_.size() ? loaded_data_list_[first] : loaded_data_list_.back();
    }
    updateGUI(active_data_, &loaded_data_list_);
}

void DataViewWindow::clear_loaded_list(bool check_for_modified) {
    // With false the unsaved changes are dropped without a question.
    if (check_for_modified) {
        const bool modified =
            std::any_of(loaded_data_list_.begin(), loaded_data_list_.end(),
                        [](const DataPtr& r) { return r && r->flag(keys::modified); });
        if (modified && !app_prompts().ask_ok_cancel(
                            "Unsaved changes", "Changes to (*) files will be lost, are you sure?",
                            /*cancel_default=*/true, vantorel::BoxIcon::warning))
            return;
    }
    // Done before the refresh: with no active record left, updateGUI shows the empty page and
    // closes the figure windows.
    reset_loaded_data();
    if (view_ && view_->currently_loaded_select_frame) {
        QListWidget* lbox = view_->currently_loaded_select_frame->lbox;
        const QSignalBlocker quiet(lbox);
        lbox->clear();
    }
    updateGUI(active_data_, &loaded_data_list_);
}

void DataViewWindow::reorder_loaded_list(int moveBy) {
    if (!view_) return;
    const std::vector<int> selection = loaded_list_selection();
    if (selection.size() != 1) return;
    const int i = selection.front();
    const int n = static_cast<int>(loaded_data_list_.size());
    if (i < 0 || i >= n) return;
    int j = i + moveBy;
    // Not past either end: the order stays as it was.
    if (j < 0 || j >= n) j = i;
    QListWidget* lbox = view_->currently_loaded_select_frame->lbox;
    {
        const QSignalBlocker quiet(lbox);
        // Taken out first and then put in at j, which is the final row once the item is out. The
        // records below go through the same two steps, so that row i of the box stays record i of
        // the list.
        QListWidgetItem* item = lbox->takeItem(i);
        lbox->insertItem(j, item);
    }
    DataPtr record = loaded_data_list_[static_cast<std::size_t>(i)];
    loaded_data_list_.erase(loaded_data_list_.begin() + i);
    loaded_data_list_.insert(loaded_data_list_.begin() + j, std::move(record));
    updateGUI(active_data_, &loaded_data_list_);
}

std::recursive_mutex& DataViewWindow::raw_file_lock() {
    // Readers and writers of raw files in this window ask here for the lock, so they share the
    // back end's when there is one. Keeping a reference across the creation of a back end
    // controller could mean holding the other lock.
    return back_end_controller_ ? back_end_controller_->raw_file_lock() : raw_file_lock_;
}

// ---- the refresh ------------------------------------------------------------------------

void DataViewWindow::updateGUI(DataPtr active, const vantorel::VantorelDataList* list) {
    // While the back end runs, or without a main view, there is nothing to refresh.
    if (run_back_end_ || !view_) return;
    const bool processing =
        stats_generation_controller_ && stats_generation_controller_->is_running();
    // A null record means the current one, so clearing the page takes an empty active_data_ as
    // well.
    const DataPtr record = active ? active : active_data_;
    // A copy: the refresh may replace the loaded list's records.
    const vantorel::VantorelDataList records = list ? *list : loaded_data_list_;
    view_->raw_data_frame_page->validation_off();
    // The values in the processing fields are saved before refresh_loaded_raw_record fills them
    // for another record.
    if (file_processing_controller_) file_processing_controller_->save_values();
    if (!record) {
        view_->set_for_no_file(processing);
        for (vantorel::gui::FigureWindow* f : vantorel::gui::FigureWindow::all())
            f->close();
        return;
    }
    view_->updateFileInfoEntries(record, records, processing);
    if (record->is_raw()) {
        plot_raw_trace_for_refresh(active_data_);
        // The noise estimate needs a read of the raw file and is made just for records in the
        // list. A previewed file gets its trace but no estimate.
        if (records.index_of(*record)) refresh_loaded_raw_record(record);
    } else if (record->is_stats() || record->is_comb()) {
        highlight_filters();
    }
}

void DataViewWindow::refresh_loaded_raw_record(const DataPtr& record) {
    namespace sp = vantorel::util_sig_processing;
    StatsGenerationParameters& params = stats_generation_parameters_;
    try {
        // Statistics generation holds the lock while it reads, conditions and
        // searches: the previous estimate stays then. The raw file's lock
        // comes second, as in the run.
        std::unique_lock lock(signal_processing_lock_, std::try_to_lock);
        // The two parts are joined without a separator, so the folder returned by getPath has to
        // end with one.
        const std::string raw_file = ufio::getPath(record->absPath) + record->text(keys::filename);
        // When the lock was not free nothing is read and samples stays null. A single row is
        // enough for the estimate. The lock is held until the end of the try block, so it covers
        // the processing as well.
        const vantorel::TracesPtr samples =
            lock.owns_lock()
                ? vantorel::raw_chunk_reader::read_first_rows(raw_file, 1, &raw_file_lock())
                : nullptr;
        if (samples && samples->rows() > 0) {
            const auto row = samples->row(0);
            const auto [trace, noise] = sp::apply_signal_processing(
                std::span<const double>(row.data(), static_cast<std::size_t>(row.size())),
                /*fluor=*/false, record.get(), sp::signal_processing_parameters_polished);
            // Without a result the previous estimate stays in place.
            if (noise) params.set_currentNoiseMeasurement(*noise);
        }
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("No noise estimate for {}: {}", record->str(), e.what()));
    }
    // The transit-time estimate (count, mean, spread): its mean and spread.
    if (const auto* tt = record->find(keys::autott)) {
        // The values {120, 8.0, 1.5} store 8.0 and 1.5. A shorter list, or one that is not
        // numbers, leaves the earlier estimate.
        if (const auto v = vantorel::as_reals(*tt); v && v->size() >= 3)
            params.set_currentAutoTT({(*v)[1], (*v)[2]});
    }
    // Comes after both estimates, so the fields are filled with the parameters already renewed.
    if (file_processing_controller_) file_processing_controller_->update_values(record.get());
    if (RawDataFrame* page = view_->raw_data_frame()) {
        // The entries are written even when no new estimate was made, and then show the stored
        // one. A noise of 0.00123 reads "1.2E-03", a transit time of 8.04 and 1.5 reads "8.0 +/-
        // 1.5".
        page->update_noise_entry(fmt::format("{:0.1E}", params.currentNoiseMeasurement().second));
        const auto [mean, spread] = params.currentAutoTT();
        page->update_transit_time_entry(fmt::format("{:0.1f} +/- {:0.1f}", mean, spread));
    }
}

// ---- the saving worker's calls (posted to the GUI thread by the saving controller) -----

void DataViewWindow::update_data_store(const DataPtr& saved) {
    if (!saved) return;
    vantorel::VantorelData::Args a;
    a.fname = saved->absPath;
    a.ftype = std::string(saved->kind());
    a.mold = moldCalTable_.get();
    a.dd = saved.get();
    a.mode = vantorel::LoadMode::select;
    // Built before the list is touched, so a failure here leaves the list and the active record as
    // they were.
    DataPtr fresh = vantorel::VantorelData::create(a);
    // The fresh record takes the place of the saved one and so keeps its row. A record that is not
    // in the list is appended. The page is not refreshed here.
    if (const auto i = loaded_data_list_.index_of(*saved))
        loaded_data_list_[*i] = fresh;
    else
        loaded_data_list_.push_back(fresh);
    active_data_ = fresh;
}

void DataViewWindow::updateLogFile() {
    // The current folder is brought up to date just before writing, and the other entries go out
    // as they stand. The lookup of the file name lies inside the try too, so a missing entry is
    // reported and not thrown.
    logDict_["currentPath"] = path_;
    try {
        ufio::save_log_dict_to_file(logDict_, RefFiles::DVFiles().at("DVLog"));
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("The settings record could not be written: {}", e.what()));
    }
}

// ---- thresholds and mode callbacks --------------------------------------------------------

ThresholdOptionsCanvas* DataViewWindow::threshold_options_canvas() const {
    // The main view has precedence over the back end's window. The result can be null, since the
    // search may find no such child, so callers test it.
    if (view_) return view_->plotting_frame->findChild<ThresholdOptionsCanvas*>();
    if (back_end_view_ && root()) return root()->findChild<ThresholdOptionsCanvas*>();
    return nullptr;
}

// Empty when there are no entries or their text is not a number. The console then has the reason,
// and callers break off without a message of their own.
std::optional<std::array<double, 3>> DataViewWindow::get_fl_min_thresholds_from_entries() {
    ThresholdOptionsCanvas* canvas = threshold_options_canvas();
    if (!canvas) {
        console::aa_error("There are no threshold entries to read.");
        return std::nullopt;
    }
    try {
        return canvas->threshold_entry_canvas->get_entry_values();
    } catch (const std::exception& e) {
        console::aa_error(fmt::format("The fluorescence thresholds must be numbers: {}", e.what()));
        return std::nullopt;
    }
}

void DataViewWindow::update_flx_threshold_entries(const DataPtr& active,
                                                  const vantorel::VantorelDataList& list) {
    ThresholdOptionsCanvas* canvas = threshold_options_canvas();
    if (!canvas) return;
    // Custom thresholds stay as the user typed them.
    if (threshold_mode_var == 2) return;
    const auto thresholds = vantorel::util_data::get_baseline_thresholds_from_data_list(
        active.get(), list, plot_mode(), threshold_mode_var, mesf_units_var);
    std::optional<std::array<double, 3>> fl;
    if (thresholds)
        fl = std::array<double, 3>{(*thresholds)[1], (*thresholds)[2], (*thresholds)[3]};
    canvas->threshold_entry_canvas->update_entry_values(fl);
}

void DataViewWindow::configure_threshold_options_frame_and_update() {
    ThresholdOptionsCanvas* canvas = threshold_options_canvas();
    if (!canvas) return;
    // The entries are set up for the mode first and filled after that. The values come from the
    // running back end's statistics, or from the window's records when none runs.
    canvas->threshold_entry_canvas->configure_for_threshold_mode(threshold_mode_var);
    if (run_back_end_ && back_end_controller_)
        update_flx_threshold_entries(back_end_controller_->active_stats_single,
                                     back_end_controller_->active_stats_list);
    else
        update_flx_threshold_entries(active_data_, loaded_data_list_);
}

void DataViewWindow::show_compensated_data_checkbutton_callback() {
    if (run_back_end_)
        back_end_show_compensated_data();
    else
        annotate_csd_for_replot();
}

void DataViewWindow::erf_units_checkbutton_callback() {
    // The thresholds depend on the units, so the entries are computed anew. This comes before the
    // labels, whose failure is then of no consequence to them.
    update_flx_threshold_entries(active_data_, loaded_data_list_);
    try {
        new_filter_update_units_labels();
    } catch (const std::exception&) {
        // The new-filter window's labels are passed over.
    }
}

void DataViewWindow::threshold_mode_change_callback() {
    configure_threshold_options_frame_and_update();
    // In mode 2 the entries keep what was typed, so a change to it gives the live plots nothing
    // new to draw.
    if (run_back_end_ && threshold_mode_var != 2) back_end_update_live_plots();
}

void DataViewWindow::plot_mode_change_callback() {
    // The thresholds depend on the plot mode and are renewed first, also when there is no view.
    update_flx_threshold_entries(active_data_, loaded_data_list_);
    if (!view_) return;
    // The difference plot is not offered in plot mode 1. The button is looked up by its object
    // name, so renaming it would leave it enabled without an error.
    if (auto* button = view_->plotting_frame->findChild<QWidget*>("diff_csd_button"))
        button->setEnabled(plot_mode() != 1);
}

// ---- operations of controllers still to come -----------------------------------------------

void DataViewWindow::highlight_filters() {
    if (peak_filters_controller_) peak_filters_controller_->highlight_filters();
}
void DataViewWindow::new_filter_update_units_labels() {
    // The tests run from the outside in, each pointer before its use, and a closed window is not
    // touched.
    if (peak_filters_controller_ && peak_filters_controller_->new_filter_controller &&
        peak_filters_controller_->new_filter_controller->is_open())
        peak_filters_controller_->new_filter_controller->update_units_labels();
}
void DataViewWindow::back_end_show_compensated_data() {
    if (back_end_controller_) back_end_controller_->show_compensated_data_checkbutton_callback();
}

void DataViewWindow::back_end_update_live_plots() {
    if (!back_end_controller_) return;
    // Both kinds of live plot are renewed together, so they show the same settings.
    back_end_controller_->update_live_csd_plot();
    back_end_controller_->update_live_parametric_plots(true);
}

}  // namespace derazid
