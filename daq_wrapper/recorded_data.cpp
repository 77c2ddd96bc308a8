/*
 * Replays a recorded raw file as a live acquisition would deliver it: sample volts become 16-bit
 * board counts, and root attributes and data sets become record entries. The three public
 * functions share no state and do not call one another; a caller gets the rows from one, hands
 * them with a channel count and repeat ratio to the conversion, and loads the metadata separately.
 * Metadata loading runs in a fixed order, attributes, data sets, then derived entries, because the
 * last step looks at what the record holds by then.
 */
#include "daq_wrapper/recorded_data.h"

#include "vantorel/RefFiles.h"
#include "vantorel/raw_chunk_reader.h"
#include "vantorel/util/h5.h"
#include "vantorel/util_file_io_raw.h"
#include "vantorel/util/util_hw_params.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace vantorel::daq_wrapper::recorded_data {

namespace {

// The clamp has to come before the cast, since converting a double outside the 16-bit range is
// undefined in C++. A voltage 0.7 of a step above count 100 gives 100.7 and so 100; anything below
// -10 V gives 0.
std::uint16_t to_count(double volts) {
    const double c = (volts + 10.0) / util_hw_params::adcvgain;
    // Truncation towards zero, within what a 16-bit count can hold.
    return static_cast<std::uint16_t>(std::clamp(std::trunc(c), 0.0, 65535.0));
}

}  // namespace

std::vector<std::uint16_t> get_ad_data_from_samples(const TraceMatrix& rows, int num_channels,
                                                    std::int64_t averaging_ratio) {
    // A negative ratio counts as 0, which gives an empty result instead of a negative size turned
    // into a huge one.
    const std::int64_t r = std::max<std::int64_t>(averaging_ratio, 0);
    const std::int64_t n = rows.cols();
    if (num_channels == 1) {
        // Only row 0 is read here, so further rows are allowed and ignored.
        if (rows.rows() < 1) throw std::invalid_argument("no sample row to replay");
        std::vector<std::uint16_t> out(static_cast<std::size_t>(n * r));
        auto* o = out.data();
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint16_t c = to_count(rows(0, i));
            // Sample i owns the slots from i * r on: at ratio 3, sample 1 fills slots 3, 4 and 5.
            std::fill_n(o + i * r, r, c);
        }
        return out;
    }
    if (num_channels == 4) {
        if (rows.rows() != 4) throw std::invalid_argument("four channels need four sample rows");
        // Scan order of channels 3 to 7: FL1, (channel 4: zeros), electrical, FL2, FL3.
        constexpr std::array<int, 5> order{1, -1, 0, 2, 3};
        // Four rows come in but five counts per frame go out: 2 samples at ratio 2 give 5 * 2 * 2
        // = 20 counts.
        std::vector<std::uint16_t> out(static_cast<std::size_t>(5 * n * r));
        auto* o = out.data();
        for (std::int64_t i = 0; i < n; ++i) {
            std::array<std::uint16_t, 5> frame{};
            for (std::size_t k = 0; k < order.size(); ++k)
                frame[k] = order[k] < 0 ? 0 : to_count(rows(order[k], i));
            // The whole frame is repeated, not each count in turn, so the channel order holds
            // through the repeats.
            for (std::int64_t j = 0; j < r; ++j, o += 5)
                std::copy(frame.begin(), frame.end(), o);
        }
        return out;
    }
    return std::vector<std::uint16_t>(static_cast<std::size_t>(rows.size() * r), 0);
}

TracesPtr get_samples_from_test_data(const std::string& file_path) {
    // The raw-file reader's rows, read with the chunks inflated in parallel.
    return raw_chunk_reader::read_samples(file_path);
}

void get_datad_from_test_data(const std::string& file_name, VantorelData& record,
                              const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path dir =
        folder.empty() ? fs::path(RefFiles::Paths().at("TestAcquireFileDir")) : fs::path(folder);
    // The path operator drops the left side when the right one is absolute, which is how an
    // absolute name bypasses the folder.
    const fs::path path = dir / file_name;
    {
        const h5::File f = h5::File::open(path, h5::Mode::ReadOnly);
        for (const std::string& name : f.attr_names())
            record.set(name, util_file_io::decode_attribute(f.attr(name)));
        for (const std::string& name : f.member_names()) {
            if (name == "samples" || !f.has_dataset(name)) continue;
            const h5::Dataset ds = f.dataset(name);
            const h5::Value v = ds.read_value();
            // Stays empty unless the value is a scalar number, a bool or an array of exactly one
            // element; the tests exclude one another because the variant holds one alternative.
            std::optional<double> one;
            if (const auto* i = std::get_if<std::int64_t>(&v)) one = static_cast<double>(*i);
            if (const auto* d = std::get_if<double>(&v)) one = *d;
            if (const auto* b = std::get_if<bool>(&v)) one = *b ? 1.0 : 0.0;
            if (const auto* a = std::get_if<std::vector<double>>(&v); a && a->size() == 1)
                one = a->front();
            if (const auto* a = std::get_if<std::vector<std::int64_t>>(&v); a && a->size() == 1)
                one = static_cast<double>(a->front());
            if (const auto* m = std::get_if<h5::Matrix>(&v); m && m->data.size() == 1)
                one = m->data.front();
            // Tests for presence, so a single 0.0 is still stored as a number.
            if (one)
                record.set(name, *one);
            else
                record.set(name, util_file_io::decode_attribute(v));
        }
    }
    if (!record.contains(keys::acqtime) && record.contains(keys::n_samp) &&
        record.contains(keys::samprate)) {
        // Either entry may fail to convert to a number, and then no acquisition time is stored.
        const auto n = as_real(record.at(keys::n_samp));
        const auto rate = as_real(record.at(keys::samprate));
        if (n && rate) record.set(keys::acqtime, *n / *rate);
    }
    if (!record.contains(keys::moldID) && record.contains(keys::cartridgeLotID))
        record.set(keys::moldID, record.at(keys::cartridgeLotID));
    record.set_default(keys::user_marked_good_data, false);
}

}  // namespace vantorel::daq_wrapper::recorded_data
