/*
 * Builds a window of check boxes from SWITCH_TABLE and passes their states to a mock instrument.
 * The frame's constructor only creates the boxes; config_ui gives them and the instrument their
 * initial states and connects the clicks, so a frame does nothing until it has run. The window
 * function does both and then shows the result.
 */
#include "vantorel/view/mock_instrument_view.h"

#include "vantorel/gui/guarded.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace vantorel::view {

namespace daq_mock = daq_wrapper::daq_mock;
using daq_mock::Switch;
using daq_mock::SWITCH_TABLE;

namespace {

int chars_wide(const QWidget* w, int n) {
    return w->fontMetrics().averageCharWidth() * n;
}

}  // namespace

// Keeps only a reference to the instrument, which must outlive the frame.
MockInstrumentFrame::MockInstrumentFrame(daq_mock::MockInstrument& instrument, QWidget* parent)
    : QGroupBox(QStringLiteral("Mock Instrument"), parent), instrument_(instrument) {
    auto* grid = new QGridLayout(this);
    // An empty label sets the frame's width; the first box shares its row.
    spacer_ = new QLabel(this);
    spacer_->setMinimumWidth(chars_wide(spacer_, 45));
    grid->addWidget(spacer_, 0, 0);
    for (std::size_t i = 0; i < SWITCH_TABLE.size(); ++i) {
        // The length is passed along, so the table's text need not end in a zero byte.
        auto* box = new QCheckBox(QString::fromUtf8(SWITCH_TABLE[i].text.data(),
                                                    static_cast<int>(SWITCH_TABLE[i].text.size())),
                                  this);
        box->setObjectName(QString::fromUtf8(SWITCH_TABLE[i].name.data(),
                                             static_cast<int>(SWITCH_TABLE[i].name.size())));
        box->setMinimumWidth(chars_wide(box, 20));
        grid->addWidget(box, static_cast<int>(i), 0, Qt::AlignLeft);
        boxes_[i] = box;
    }
}

void MockInstrumentFrame::config_ui() {
    for (std::size_t i = 0; i < SWITCH_TABLE.size(); ++i) {
        QCheckBox* box = boxes_[i];
        const Switch id = SWITCH_TABLE[i].id;
        // Drops the click connection of an earlier call; without this a second config_ui would
        // make each click call the instrument twice.
        box->disconnect(this);
        box->setChecked(SWITCH_TABLE[i].initial);
        // setChecked does not emit clicked, so the initial state has to be copied to the
        // instrument by hand.
        instrument_.switch_callback(id, SWITCH_TABLE[i].initial);
        connect(box, &QCheckBox::clicked, this, gui::guarded([this, id](bool checked) {
                    instrument_.switch_callback(id, checked);
                }));
    }
}

QCheckBox* MockInstrumentFrame::check_box(Switch s) const {
    // Uses the switch's number as index, while the boxes are stored by table row: each row of
    // SWITCH_TABLE must stand at its id's number.
    return boxes_[static_cast<std::size_t>(s)];
}

QWidget* create_and_configure_mock_instrument_window(daq_mock::MockInstrument& instrument,
                                                     QWidget* parent) {
    auto* root = new QWidget(parent, Qt::Window);
    root->setWindowTitle(QStringLiteral("Mock Instrument"));
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, Qt::white);
    root->setPalette(pal);
    root->setAutoFillBackground(true);
    auto* grid = new QGridLayout(root);
    auto* frame = new MockInstrumentFrame(instrument, root);
    grid->addWidget(frame, 0, 0);
    frame->config_ui();
    root->show();
    root->raise();
    root->activateWindow();
    root->setFocus(Qt::ActiveWindowFocusReason);
    return root;
}

}  // namespace vantorel::view
