/*
 * Clamps a fraction and scales it to the bar's integer range; a non-finite value counts as 0.
 */
#include "derazid/view/stats_progress_bar.h"

#include <algorithm>
#include <cmath>

namespace derazid {

void StatsProgressBar::set_value(double value) {
    last_ = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (!bar_) return;
    const double span = bar_->maximum() - bar_->minimum();
    bar_->setValue(bar_->minimum() + static_cast<int>(std::lround(last_ * span)));
}

}  // namespace derazid
