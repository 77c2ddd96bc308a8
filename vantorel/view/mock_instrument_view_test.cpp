/*
 * Opens the mock instrument window on a real MockInstrument and checks that the boxes, the
 * instrument's switch states and the simulated library agree. The first test compares the window
 * with the expected texts and initial states; the second clicks boxes, reads the result on another
 * thread, then closes the window and opens a new one.
 */
#include "vantorel/view/mock_instrument_view.h"

#include "daq_wrapper/daq_mock/board_library.h"
#include "daq_wrapper/daq_mock/ul.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <tuple>

namespace vantorel::view {
namespace {

namespace daq_mock = daq_wrapper::daq_mock;
using daq_mock::Switch;

// The order of the members matters: the instrument is built from `boards` and `dir`, the library
// from both objects, and the window refers to the instrument. Destruction runs backwards, so the
// window goes first. It has no parent, hence the unique_ptr.
struct Window {
    Window() : instrument(boards, dir.path().toStdString()), lib(instrument, boards) {
        root.reset(create_and_configure_mock_instrument_window(instrument));
        frame = root->findChild<MockInstrumentFrame*>();
    }
    QTemporaryDir dir;
    daq_mock::BoardLibrary boards;
    daq_mock::MockInstrument instrument;
    daq_mock::ul::Library lib;
    std::unique_ptr<QWidget> root;
    MockInstrumentFrame* frame = nullptr;
};

TEST(MockInstrumentWindow, TwelveBoxesInTheSwitchOrderWithTheirInitialStates) {
    Window w;
    EXPECT_EQ(w.root->windowTitle(), "Mock Instrument");
    EXPECT_TRUE(w.root->isVisible());
    EXPECT_EQ(w.root->palette().color(QPalette::Window), QColor(Qt::white));
    ASSERT_NE(w.frame, nullptr);
    EXPECT_EQ(w.frame->title(), "Mock Instrument");
    const auto boxes = w.frame->findChildren<QCheckBox*>();
    ASSERT_EQ(boxes.size(), 12);
    // Texts and states stand in the order of SWITCH_TABLE, since the loop uses one index for all
    // three.
    const char* texts[] = {"Stage Up",     "Stage Down",        "Cartridge Loaded",
                           "Motor Power",  "Stage Enabled Bit", "M1: P2-P3",
                           "M2: P2-Sense", "M3: P6-P7",         "M4: P6-Sense",
                           "Leak: P2-P7",  "Cartridge In",      "Hinge Interface Closed"};
    const bool initial[] = {false, false, true, true,  true,  true,
                            true,  true,  true, false, false, true};
    // Below any position in the frame, so that the first box passes even at y 0.
    int previous_y = -1;
    for (std::size_t i = 0; i < daq_mock::SWITCH_TABLE.size(); ++i) {
        QCheckBox* box = w.frame->check_box(daq_mock::SWITCH_TABLE[i].id);
        EXPECT_EQ(box->text(), texts[i]);
        EXPECT_EQ(box->isChecked(), initial[i]) << texts[i];
        EXPECT_EQ(w.instrument.switch_state(daq_mock::SWITCH_TABLE[i].id), initial[i]);
        EXPECT_GT(box->geometry().y(), previous_y);  // one column, one per row
        previous_y = box->geometry().y();
    }
}

TEST(MockInstrumentWindow, AClickedBoxIsReadFromAnotherThread) {
    Window w;
    w.instrument.config(2, 1);  // a tower instrument
    QCheckBox* up = w.frame->check_box(Switch::stage_up);
    QCheckBox* motor = w.frame->check_box(Switch::motor_power);
    QTest::mouseClick(up, Qt::LeftButton, {}, up->rect().center());
    QTest::mouseClick(motor, Qt::LeftButton, {}, motor->rect().center());
    ASSERT_TRUE(up->isChecked());
    ASSERT_FALSE(motor->isChecked());

    // The acquisition side reads the switches on its own thread.
    auto read = std::async(std::launch::async, [&] {
        return std::make_tuple(w.instrument.switch_state(Switch::stage_up),
                               w.lib.d_bit_in(0, daq_wrapper::FIRSTPORTA, 1),
                               w.lib.d_bit_in(0, daq_wrapper::FIRSTPORTA, 21));
    });
    const auto [stage_up, upper_limit, motor_power] = read.get();
    EXPECT_TRUE(stage_up);
    // The box for stage_up is ticked, yet bit 1 reads 0.
    EXPECT_EQ(upper_limit, 0);  // the limit switch reads the opposite
    // Bit 21 is not inverted: the box was unticked by the click and the bit reads 0.
    EXPECT_EQ(motor_power, 0);

    // Closing the window keeps the states; a new window starts from the table.
    w.root->close();
    EXPECT_TRUE(w.instrument.switch_state(Switch::stage_up));
    // Building the window runs config_ui on the same instrument, which overwrites both clicked
    // states: stage_up goes back to off and motor_power to on.
    std::unique_ptr<QWidget> again(create_and_configure_mock_instrument_window(w.instrument));
    EXPECT_FALSE(w.instrument.switch_state(Switch::stage_up));
    EXPECT_TRUE(w.instrument.switch_state(Switch::motor_power));
}

}  // namespace
}  // namespace vantorel::view
