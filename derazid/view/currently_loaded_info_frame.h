// The "Info" page, first tab of the main view: a read-only, scrollable table
// of the active record's run details, acquisition settings, statistics
// parameters, calibration values and combined-file details, one row per
// entry of fileInfoDescriptors under five category headings. It shows a
// previewed record too. Every row is always there; a row whose key the
// record lacks, or whose value cannot be shown in its form, stays blank.
#pragma once

#include "derazid/view/derazid_frame.h"

#include <QFrame>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QGroupBox;
class QLabel;
class QScrollArea;

namespace derazid {

class DataViewWindow;
class View;

// How a row shows its value.
struct InfoFormat {
    enum class Kind {
        text,           // the value's plain text form (a list in brackets)
        fixed,          // `digits` decimals
        sci,            // mantissa with `digits` decimals, signed two-digit exponent
        integer,        // a whole number
        list_fixed,     // each element with `digits` decimals, joined by ", "
        list_sci,       // each element in sci form, joined by ", "
        channel_count,  // the number of channels switched on
        pressures,      // the seven pressures in sensor display order, 2 decimals
        final_offsets,  // "(dx, dy, dz)" of dx_final, dy_final, dz_final
        truncated,      // cut to an integer, then `digits` decimals
        second_sci,     // the second element in sci form
        nanolitres,     // millilitres times 1,000,000 in sci form
        lines,          // each element followed by a line break
    };
    Kind kind = Kind::text;
    int digits = 0;
    // A single number counts as a list of one.
    bool scalar_as_list = false;
};

struct InfoDescriptor {
    std::string_view key;
    std::string_view label;  // empty: the title is the key
    InfoFormat format;
    int category;
};

inline constexpr std::array<const char*, 5> file_info_categories{
    "Run Details", "Acquisition", "Stats Generation", "Calibration", "Combined File Info"};
// The order (counted from 1) in which the stored port pressures are shown.
inline constexpr std::array<int, 7> PRESSURE_SENSORS_CHANNEL_DISPLAY_ORDER{1, 5, 3, 2, 4, 6, 7};
inline constexpr const char* kDeliveredPowerTitle = "Delivered Power (mW): ";

// The 43 rows in table order.
const std::vector<InfoDescriptor>& fileInfoDescriptors();
// The row's title: its label (else its key) followed by ": ".
std::string info_title(const InfoDescriptor& d);
// The row's text for `record`; nothing when the record lacks the key or its
// value cannot be shown in the row's form.
std::optional<std::string> info_value_text(const InfoDescriptor& d,
                                           const vantorel::VantorelData& record);

class CurrentlyLoadedInfoFrame : public QFrame, public DerazidFrame {
  public:
    CurrentlyLoadedInfoFrame(View& view, QWidget* parent, DataViewWindow& controller,
                             vantorel::TaskQueue& queue, vantorel::TaskQueue& dataQueue);

    QLabel* selected_file_info_label = nullptr;
    QGroupBox* details_frame = nullptr;
    // Scrolls the table both ways; the mouse wheel scrolls it while the
    // pointer is over it.
    QScrollArea* fileInfoCanvas = nullptr;
    QWidget* fileInfoSubFrame = nullptr;
    // Title and value labels in table order.
    std::vector<QLabel*> file_info_title_label_list;
    std::vector<QLabel*> file_info_data_label_list;

    // The file's base name and every row the record can fill; both power
    // titles first go back to "Delivered Power (mW): ", then take the
    // record's excitation wavelength where it has one.
    void update_with_data(const vantorel::DataPtr& active_data,
                          const vantorel::VantorelDataList& loaded_data_list) override;
    void get_data(const vantorel::DataPtr& data) override;
    // Labels to "normal" at once (the page has no entries or buttons).
    void configure_for_raw_file(bool stats_processing_active = false) override;
    void configure_for_stats_file(const std::string& file_type,
                                  bool stats_processing_active = false) override;
    // Every label emptied at once; the power titles reset.
    void set_for_no_file(bool stats_processing_active = false) override;

  private:
    void reset_power_titles();
};

}  // namespace derazid
