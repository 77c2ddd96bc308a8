// Predefined peak filters of the analysis program, bound to wafer (and mold)
// identifiers. The database's filter tables are reseeded from them at every
// analysis program start.
#pragma once

#include "vantorel/peak_filter.h"

#include <string>
#include <utility>
#include <vector>

namespace vantorel::peak_filters {

// (filter, identifiers it is bound to), in seeding order.
using FilterBinding = std::pair<PeakFilter, std::vector<std::string>>;

// One pair per predefined filter: each is a "Linear" filter over par_1 with
// par_2 "pk_arbdia" and the vertices (lower, none), (upper, none).
const std::vector<FilterBinding>& pre_defined_wafer_filters();
// The same for mold IDs; empty.
const std::vector<FilterBinding>& pre_defined_mold_filters();

}  // namespace vantorel::peak_filters
