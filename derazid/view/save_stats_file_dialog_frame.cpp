/*
 * Builds an options form with a folder row, a prefix row and a button row, and passes the actual
 * work outward. The folder belongs to the controller: the folder button has it update the path and
 * then re-reads that into the label. The prefix lives in the entry, where one rule tests both the
 * default and later edits. Save calls the target given at construction, which can read the prefix
 * through file_prefix_str_var.
 */
#include "derazid/view/save_stats_file_dialog_frame.h"

#include "derazid/gui/data_view_window.h"
#include "derazid/view/page_widgets.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/styles.h"
#include "vantorel/view/util_tk.h"

#include <QDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace derazid {

namespace pw = page_widgets;
namespace styles = vantorel::styles;

// The expression is built on the first call and lives until the program ends, so the returned
// reference stays valid. The star lets the empty text pass; "run-1.a" passes too, while "a/b"
// fails on the slash.
const QRegularExpression& SaveStatsFileDialogFrame::file_save_prefix_regex() {
    // \w with Unicode properties: letters and digits of every script and "_".
    // Anchored on the whole text ("$" alone would let a final line break in).
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[\\w\\-. ]*")),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool SaveStatsFileDialogFrame::validate_prefix(const std::string& value) {
    return file_save_prefix_regex().match(QString::fromStdString(value)).hasMatch();
}

SaveStatsFileDialogFrame::SaveStatsFileDialogFrame(QWidget* view, QWidget* root,
                                                   DataViewWindow& controller,
                                                   vantorel::TaskQueue& queue, vantorel::TaskQueue&,
                                                   const std::string& default_prefix,
                                                   std::function<void()> save_button_target)
    : QGroupBox(QStringLiteral("Options"), root),
      DerazidFrame(view, root, &controller, queue),
      controller_(controller),
      save_button_target_(std::move(save_button_target)) {
    styles::set_style(this, styles::DVFrameStyleName);
    auto* grid = new QGridLayout(this);
    auto* spacer = pw::label(this, "", 65);
    spacer->setFixedHeight(0);
    grid->addWidget(spacer, 0, 0, 1, 3);
    // Each row gets a child widget with a grid of its own, so the column widths of one row do not
    // stretch those of another.
    auto canvas = [&](int row) {
        auto* c = new QWidget(this);
        vantorel::view::make_plain_canvas(c);
        grid->addWidget(c, row, 0, 1, 3, Qt::AlignLeft);
        return std::pair{c, pw::new_grid(c)};
    };

    auto [location, lg] = canvas(1);
    lg->addWidget(pw::label(location, "Save Location:", 14, Qt::AlignRight | Qt::AlignVCenter), 0,
                  0);
    path_label = pw::label(location, "", 55);
    lg->addWidget(path_label, 0, 1);
    // The label is refreshed after the controller's update; the other order would show the earlier
    // path.
    setPathButton = pw::button(location, "", 6, [this] {
        controller_.update_file_save_path();
        refresh_path_label();
    });
    const auto& files = vantorel::RefFiles::DVFiles();
    if (files.contains("FolderIcon"))
        setPathButton->setIcon(QIcon(QString::fromStdString(files.at("FolderIcon"))));
    styles::set_style(setPathButton, styles::TightImgButton);
    lg->addWidget(setPathButton, 0, 2);

    auto [prefix, pg] = canvas(2);
    pg->addWidget(pw::label(prefix, "Data File Prefix:", 14, Qt::AlignRight | Qt::AlignVCenter), 0,
                  0);
    prefix_entry = new QLineEdit(prefix);
    pw::set_char_width(prefix_entry, 59);
    // The default is tested here because key validation is attached afterwards: "run-1" is shown,
    // while "run/1" is dropped.
    if (validate_prefix(default_prefix))
        prefix_entry->setText(QString::fromStdString(default_prefix));
    vantorel::view::set_key_validation(prefix_entry, &SaveStatsFileDialogFrame::validate_prefix);
    pg->addWidget(prefix_entry, 0, 1);

    grid->addWidget(new QLabel(this), 3, 0);
    auto [actions, ag] = canvas(4);
    save_button = pw::button(actions, "Save", 0, [this] {
        // Calling an empty std::function throws, so the test makes Save do nothing when no target
        // was given.
        if (save_button_target_) save_button_target_();
    });
    save_button->setDefault(true);
    cancel_button = pw::button(actions, "Cancel", 0, [this] {
        // reject() ends a dialog with the Rejected result, which its opener can tell from
        // acceptance; a plain window has no such result and is just closed.
        if (auto* d = qobject_cast<QDialog*>(window()))
            d->reject();
        else
            window()->close();
    });
    ag->addWidget(save_button, 0, 0);
    ag->addWidget(cancel_button, 0, 1);

    buttons = {setPathButton, save_button, cancel_button};
    entries = {prefix_entry};
    refresh_path_label();
}

std::string SaveStatsFileDialogFrame::file_prefix_str_var() const {
    return prefix_entry->text().toStdString();
}

// No copy of the path is kept, so a change made elsewhere shows after the next call.
void SaveStatsFileDialogFrame::refresh_path_label() {
    path_label->setText(QString::fromStdString(controller_.file_save_path()));
}

}  // namespace derazid
