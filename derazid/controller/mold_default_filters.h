// The default peak filters of a mold calibration row: the limits the row sets
// on transit time, diameter, signal-to-noise and symmetry as Linear filters,
// named after the row so that each calibration gets filters of its own.
// Statistics generation applies them to every new statistics record; the
// filter library's owner supplies its current filters for the naming.
#pragma once

#include "vantorel/data.h"
#include "vantorel/mold_id.h"

namespace derazid {

// One Linear filter (log flags off) per limited parameter, in the order
// transit time "def_TT_", diameter "def_dia_", signal-to-noise "def_sn_",
// symmetry "def_sym_"; a parameter whose row leaves either limit empty gets
// none. Names: prefix, MoldID, "_", mold_cal_hw_version, "_", mold_cal_date.
// A default that the library holds already (name included) keeps its name; a
// name that a different library filter holds gets "_01", "_02", ... until the
// name is free or the renamed default is a library filter. The library is not
// changed.
vantorel::FilterList get_default_filters_from_mold_cal_data(const vantorel::SiMold& mold,
                                                            const vantorel::FilterList& library);

}  // namespace derazid
