/*
 * Checks that a view belongs to one record object, by identity and not by content, and ends with
 * that object.
 */
#include "vantorel/gui/record_views.h"

#include <gtest/gtest.h>

namespace vantorel::gui {
namespace {

TEST(RecordViews, EntriesBelongToTheirRecord) {
    RecordViews views;
    auto a = std::make_shared<VantorelData>();
    auto b = std::make_shared<VantorelData>();
    auto csd = std::make_shared<VantorelHist>(std::vector<double>{1.0, 2.0, 3.0}, 1.0);
    views.of(a).pkhist = csd;
    views.of(a).plotColor = QColor(Qt::red);
    ASSERT_NE(views.find(*a), nullptr);
    EXPECT_EQ(views.find(*a)->pkhist, csd);
    EXPECT_EQ(views.find(*a)->plotColor, QColor(Qt::red));
    EXPECT_EQ(views.find(*b), nullptr);  // another record, even of the same content
    // Calling of() is enough to create the entry, with no CSD in it, which brings the size to 2.
    views.of(b);
    EXPECT_EQ(views.find(*b)->pkhist, nullptr);
    EXPECT_EQ(views.size(), 2u);
    views.forget(*b);
    EXPECT_EQ(views.find(*b), nullptr);
}

TEST(RecordViews, ADestroyedRecordTakesItsViewAlong) {
    RecordViews views;
    auto a = std::make_shared<VantorelData>();
    views.of(a).pkhist = std::make_shared<VantorelHist>(std::vector<double>{1.0, 2.0, 3.0}, 1.0);
    a.reset();
    // No sweep has run since the reset; size() leaves out the dead entry by itself.
    EXPECT_EQ(views.size(), 0u);
    // A new record (often in the same place) starts without a view.
    auto again = std::make_shared<VantorelData>();
    // Holds whether or not the address is reused, since the old weak_ptr stays expired.
    EXPECT_EQ(views.find(*again), nullptr);
    EXPECT_EQ(views.of(again).pkhist, nullptr);
}

}  // namespace
}  // namespace vantorel::gui
