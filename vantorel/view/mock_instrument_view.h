// The simulated instrument's window "Mock Instrument": one check box per
// switch input, in the switch table's order. A click copies the box's new
// value into the instrument's switch copy, which the simulated library reads
// from any thread.
#pragma once

#include "daq_wrapper/daq_mock/mock_instrument_model.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QLabel;
class QWidget;

namespace vantorel::view {

class MockInstrumentFrame : public QGroupBox {
    Q_OBJECT
  public:
    MockInstrumentFrame(daq_wrapper::daq_mock::MockInstrument& instrument,
                        QWidget* parent = nullptr);

    // Sets every box to its switch's initial state, copies it into the
    // instrument, and binds each box's click to its switch's callback.
    void config_ui();

    QCheckBox* check_box(daq_wrapper::daq_mock::Switch s) const;

  private:
    daq_wrapper::daq_mock::MockInstrument& instrument_;
    QLabel* spacer_ = nullptr;
    std::array<QCheckBox*, daq_wrapper::daq_mock::SWITCH_TABLE.size()> boxes_{};
};

// A top-level window titled "Mock Instrument" with a white background that
// holds a bound MockInstrumentFrame; it is shown and takes the input focus.
// With a parent the parent owns it, else the caller does. Closing it hides it
// and leaves the switch states as they last were.
QWidget* create_and_configure_mock_instrument_window(
    daq_wrapper::daq_mock::MockInstrument& instrument, QWidget* parent = nullptr);

}  // namespace vantorel::view
