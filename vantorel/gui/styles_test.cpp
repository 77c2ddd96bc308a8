/*
 * Runs the style functions on the live application and checks what is painted or reported. The
 * fixture saves and restores the application's palette and sheet around each test. The laser
 * colours live outside both, in the style code itself, so the test that changes them has to reset
 * them.
 */
#include "vantorel/gui/styles.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace st = vantorel::styles;

namespace {

// The application's look while a test runs, put back afterwards.
class StyledApp : public ::testing::Test {
  protected:
    // The old look must be read before init_all_styles overwrites it.
    void SetUp() override {
        palette_ = qApp->palette();
        sheet_ = qApp->styleSheet();
        st::init_all_styles(*qApp);
    }
    void TearDown() override {
        qApp->setStyleSheet(sheet_);
        qApp->setPalette(palette_);
    }

  private:
    QPalette palette_;
    QString sheet_;
};

// The entry is empty, so the centre pixel shows the bare field, well away from the one-pixel
// border. The centre is taken from the image's own size, which differs from the widget's on a
// scaled display.
QColor field_colour(QLineEdit& e) {
    e.resize(120, 30);
    const QImage img = e.grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

}  // namespace

TEST_F(StyledApp, EntryFieldsTakeTheColourOfTheirStyle) {
    QLineEdit e;
    e.show();
    struct Case {
        const char* style;
        const char* colour;
    };
    // One widget goes through all the styles, so each round also shows that the new style replaces
    // the one before it.
    for (const Case c :
         {Case{st::liveEntryStyleName, "palegreen"}, Case{st::OFFEntryStyleName, "#f7bbbb"},
          Case{st::ONEntryStyleName, "palegreen"}, Case{st::IDLEEntryStyleName, "lightgrey"},
          Case{st::InvalidEntryStyleName, "#f7bbbb"}, Case{st::ValidEntryStyleName, "palegreen"},
          Case{st::plainEntryStyleName, "white"}}) {
        st::set_style(&e, c.style);
        EXPECT_EQ(st::style_of(&e), c.style);
        EXPECT_EQ(field_colour(e), QColor(c.colour)) << c.style;
    }
    st::set_style(&e, "");
    EXPECT_EQ(st::style_of(&e), "");
}

TEST_F(StyledApp, LaserLabelsFollowTheirWavelength) {
    EXPECT_EQ(st::laser_label_color(0), "#000000");
    st::configure_laser_label_style(0, 561);
    EXPECT_EQ(st::laser_label_color(0), "#ccc700");
    EXPECT_TRUE(st::style_sheet().contains("QLabel[vtStyle=\"laser1.TLabel\"] { color: #ccc700;"));
    // The application must already hold the rebuilt sheet, without another call to
    // init_all_styles.
    EXPECT_EQ(qApp->styleSheet(), st::style_sheet());
    st::configure_laser_label_style(3, 800);  // outside 380..750 nm: black
    EXPECT_EQ(st::laser_label_color(3), "#000000");
    // Valid indices are 0 to 3, so 4 and -1 are the nearest values outside on either side.
    EXPECT_THROW(st::configure_laser_label_style(4, 488), std::out_of_range);
    EXPECT_THROW(st::configure_laser_label_style(-1, 488), std::out_of_range);
    // A wavelength of 0 lies below the 380 nm limit and so gives black.
    st::configure_laser_label_style(0, 0);  // back to black for other tests
}

TEST_F(StyledApp, WhiteWindowsAndPlacementOfAnchoredStyles) {
    EXPECT_EQ(qApp->palette().color(QPalette::Window), QColor("white"));
    EXPECT_EQ(st::layout_alignment(st::DVRightRadio), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(st::layout_alignment(st::DVLeftRadio), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(st::layout_alignment(st::DVCenterRadio), Qt::Alignment());
    QLabel title("Files");
    st::apply_label_options(&title, st::main_window_frame_title_kwargs);
    EXPECT_EQ(title.palette().color(QPalette::Window), QColor("SteelBlue"));
    EXPECT_EQ(title.palette().color(QPalette::WindowText), QColor("white"));
    EXPECT_EQ(title.font().pointSize(), 14);
    EXPECT_TRUE(title.alignment() & Qt::AlignLeft);
    // The exact width depends on the font the platform supplies, so only a lower bound is tested.
    EXPECT_GE(title.minimumWidth(), 32 * 4);
}
