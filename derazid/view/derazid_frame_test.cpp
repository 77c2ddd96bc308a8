/*
 * Checks how a frame passes configuration calls on to its child frames and how it resets itself
 * when there is no file. Recording children append a line per call to one log they share by
 * reference, so comparing that log shows which children were reached and in what order. The second
 * test looks at the widgets directly after the reset.
 */
#include "derazid/view/derazid_frame.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

using derazid::DerazidFrame;
using vantorel::TaskQueue;

namespace {

// Derives from QFrame too, so it can sit in page.frames beside a plain QFrame.
class Recorder : public QFrame, public DerazidFrame {
  public:
    Recorder(TaskQueue& q, std::vector<std::string>& log, std::string name, bool fail = false)
        : DerazidFrame(nullptr, nullptr, nullptr, q),
          log_(log),
          name_(std::move(name)),
          fail_(fail) {}
    void configure_for_raw_file(bool active) override {
        // Throws before logging, so a failing child leaves no trace in the expected log.
        if (fail_) throw std::runtime_error("cannot");
        log_.push_back(name_ + " raw " + (active ? "active" : "idle"));
    }
    void configure_for_stats_file(const std::string& type, bool active) override {
        if (fail_) throw std::runtime_error("cannot");
        log_.push_back(name_ + " " + type + " " + (active ? "active" : "idle"));
    }

  private:
    std::vector<std::string>& log_;
    std::string name_;
    bool fail_;
};

}  // namespace

TEST(DerazidFrame, FanOutPassesOverChildrenThatCannotTakeIt) {
    TaskQueue q;
    std::vector<std::string> log;
    DerazidFrame page(nullptr, nullptr, nullptr, q);
    Recorder first(q, log, "first");
    Recorder failing(q, log, "failing", true);
    QFrame plain;
    Recorder last(q, log, "last");
    page.frames = {&first, &failing, &plain, &last};
    page.configure_for_raw_file(true);
    // The active flag is left to its default, which the log shows as idle.
    page.configure_for_stats_file("comb");
    EXPECT_EQ(log, (std::vector<std::string>{"first raw active", "last raw active",
                                             "first comb idle", "last comb idle"}));
}

TEST(DerazidFrame, NoFileEmptiesAndDisablesAtOnce) {
    TaskQueue q;
    DerazidFrame page(nullptr, nullptr, nullptr, q);
    QPushButton b("Go");
    QLineEdit e("12");
    QLabel l("name.h5");
    page.buttons = {&b};
    page.entries = {&e};
    page.labels = {&l};
    page.set_for_no_file();
    // An empty queue shows that the reset ran inside the call and was not posted for later.
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(l.text(), "");
    EXPECT_FALSE(b.isEnabled());
    EXPECT_FALSE(e.isEnabled());
    // Labels lose their text but stay enabled, unlike buttons and entries.
    EXPECT_TRUE(l.isEnabled());
}
