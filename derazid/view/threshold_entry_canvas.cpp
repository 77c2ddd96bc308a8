/*
 * Builds the row of threshold entries with its Replot button, and moves three numbers between the
 * entries and the caller. The constructor creates every widget and registers the entries and the
 * button in two lists, which configure_for_threshold_mode walks to enable or disable them
 * together. Reading and writing go through the three named entries, so they do not depend on what
 * is placed.
 */
#include "derazid/view/threshold_entry_canvas.h"

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pynum.h"
#include "vantorel/view/util_tk.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <stdexcept>

namespace derazid {

namespace view = vantorel::view;

ThresholdEntryCanvas::ThresholdEntryCanvas(QWidget* master, int nchan, bool show_label,
                                           bool show_set, bool /*auto_mode*/)
    : QFrame(master) {
    view::make_plain_canvas(this);
    setFocusPolicy(Qt::NoFocus);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);

    // Created even when not wanted, so the pointer is valid; it is then hidden, since an unplaced
    // child would still be drawn on the canvas.
    thresholds_label = new QLabel(QStringLiteral("Thresholds: "), this);
    if (show_label)
        grid->addWidget(thresholds_label, 0, 0, Qt::AlignLeft);
    else
        thresholds_label->hide();

    // Addresses of the members, so that the loop can set each one as it creates its entry.
    QLineEdit** fields[3] = {&fl1_thresh_min_entry, &fl2_thresh_min_entry, &fl3_thresh_min_entry};
    for (int k = 0; k < 3; ++k) {
        auto* label = new QLabel(QStringLiteral("FL%1+:").arg(k + 1), this);
        auto* entry = new QLineEdit(this);
        entry->setFixedWidth(view::chars_width(entry, kEntryWidth) + 8);
        // Each channel takes two columns after the label: for k = 2 the label is in column 5 and
        // the entry in 6, which leaves 7 for Replot.
        if (k < nchan) {
            grid->addWidget(label, 0, 1 + 2 * k);
            grid->addWidget(entry, 0, 2 + 2 * k);
        } else {
            label->hide();
            entry->hide();
        }
        *fields[k] = entry;
        entries.emplace_back(entry);
    }

    set_fl_thresholds_button = new QPushButton(QStringLiteral("Replot"), this);
    set_fl_thresholds_button->setMinimumWidth(
        view::chars_width(set_fl_thresholds_button, kReplotWidth));
    if (show_set) {
        auto* pad = new QHBoxLayout;
        pad->setContentsMargins(5, 0, 5, 0);
        pad->addWidget(set_fl_thresholds_button);
        grid->addLayout(pad, 0, 7);
    } else {
        set_fl_thresholds_button->hide();
    }
    buttons.emplace_back(set_fl_thresholds_button);

    // Must come last, because it acts on the two lists filled above.
    configure_for_threshold_mode(0);
}

void ThresholdEntryCanvas::update_entry_values(
    const std::optional<std::array<double, 3>>& threshold_tuple) {
    QLineEdit* fields[3] = {fl1_thresh_min_entry, fl2_thresh_min_entry, fl3_thresh_min_entry};
    for (std::size_t k = 0; k < 3; ++k) {
        QLineEdit* entry = fields[k];
        // The state is remembered and the entry made normal for the write, then put back, so a
        // disabled or read-only entry ends as it began.
        const view::WidgetState state = view::widget_state(entry);
        view::set_widget_state(entry, view::WidgetState::normal);
        entry->clear();
        if (threshold_tuple)
            entry->setText(
                QString::fromStdString(vantorel::pyformat::format("#.3g", (*threshold_tuple)[k])));
        view::set_widget_state(entry, state);
    }
}

std::array<double, 3> ThresholdEntryCanvas::get_entry_values() const {
    const QLineEdit* fields[3] = {fl1_thresh_min_entry, fl2_thresh_min_entry, fl3_thresh_min_entry};
    std::array<double, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string text = fields[k]->text().toStdString();
        // The parser's error is replaced by one naming the channel. Entries are read from FL1 on,
        // so the first bad one is reported.
        try {
            out[k] = vantorel::pynum::parse_python_float(text);
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument(
                fmt::format("The FL{} threshold is not a number: '{}'", k + 1, text));
        }
    }
    return out;
}

void ThresholdEntryCanvas::configure_for_threshold_mode(int mode) {
    const view::WidgetState state =
        (mode == 0 || mode == 1) ? view::WidgetState::disabled : view::WidgetState::normal;
    for (const auto& w : entries)
        view::set_widget_state(w, state);
    for (const auto& w : buttons)
        view::set_widget_state(w, state);
}

}  // namespace derazid
