/*
 * Turns the filtered peaks of a record into an FCS 3.1 file: a 58-byte HEADER, a TEXT of keywords
 * and a DATA block of 32-bit floats. exportFCS drives it: it picks the parameter names, reads one
 * column per name, builds ranges and keywords, settles the DATA offsets and then writes. HEADER
 * and TEXT both state where DATA lies, so the TEXT must be final before the HEADER is made, and
 * the segments must follow each other without a gap. The order of the names fixes the columns, the
 * ranges and the $Pn numbers alike.
 */
#include "vantorel/export_to_fcs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "vantorel/data_keys.h"
#include "vantorel/util/console.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util_file_io.h"
#include "vantorel/util_file_io_raw.h"

namespace vantorel::export_to_fcs {

namespace fs = std::filesystem;

namespace {

// fcs_keywords enters these with a value of 0 and resolve_data_offsets finds them by name, so both
// need the same spelling.
constexpr std::string_view kBeginData = "$BEGINDATA";
constexpr std::string_view kEndData = "$ENDDATA";

// The brightness parameters: 0, 1, 2 for fl1_size, fl2_size, fl3_size; -1 otherwise.
int brightness_channel(std::string_view name) {
    if (name == "fl1_size") return 0;
    if (name == "fl2_size") return 1;
    if (name == "fl3_size") return 2;
    return -1;
}

// Half-to-even rounding at `d` decimals, as NumPy rounds: scale, round, unscale.
double round_to(double x, int d) {
    const double k = std::pow(10.0, d);
    // nearbyint follows the current rounding mode, by default half to even: 0.125 at 2 decimals
    // becomes 12.5, then 12, then 0.12.
    return std::nearbyint(x * k) / k;
}

std::string integer_text(std::uint64_t v) {
    return fmt::format("{}", v);
}

// A scalar record value as text: text as is, integers in decimal, reals as
// their repr, booleans as Python prints them. Nothing for any other value.
std::optional<std::string> scalar_text(const DataValue* v) {
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(v)) return fmt::format("{}", *i);
    if (const auto* x = std::get_if<double>(v)) return pyformat::repr(*x);
    if (const auto* b = std::get_if<bool>(v)) return std::string(*b ? "True" : "False");
    return std::nullopt;
}

// A value may not hold the delimiter.
std::string without_delimiter(std::string s) {
    // encode_text separates keys and values by a slash and has no escape for it, so a/b is stored
    // as a_b.
    std::replace(s.begin(), s.end(), '/', '_');
    return s;
}

bool blank(std::string_view s) {
    // True for empty text as well. The unsigned char parameter matters, since isspace is undefined
    // for negative values other than EOF.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The record's value under `key` ready for the TEXT, or nothing when it has
// none (missing, empty value, blank text).
std::optional<std::string> text_value(const VantorelData& rec, std::string_view key) {
    auto s = scalar_text(rec.find(key));
    if (!s || blank(*s)) return std::nullopt;
    return without_delimiter(std::move(*s));
}

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool valid_day(int y, int m, int d) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked first because it indexes the table below. For February of a leap year,
    // last is 28 + 1 = 29.
    if (m < 1 || m > 12 || d < 1) return false;
    const int last = days[static_cast<std::size_t>(m - 1)] + (m == 2 && leap_year(y) ? 1 : 0);
    return d <= last;
}

void put_le32(unsigned char* p, std::uint32_t u) {
    // Shifts give the low byte first on any host, matching $BYTEORD 1,2,3,4: 1.0f is 0x3F800000
    // and goes out as 00 00 80 3F.
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

// Writes the DATA segment: event by event, each parameter's value rounded once
// to single precision, little-endian. False on a write error (errno set).
bool write_data(std::FILE* out, const FcsData& data) {
    const std::size_t npar = data.columns.size();
    if (npar == 0 || data.events == 0) return true;
    constexpr std::size_t kChunkEvents = 16384;
    std::vector<unsigned char> buffer(kChunkEvents * npar * 4);
    std::vector<const double*> cols(npar);
    for (std::size_t p = 0; p < npar; ++p)
        cols[p] = data.columns[p].data();
    for (std::size_t first = 0; first < data.events; first += kChunkEvents) {
        // The last chunk may be short: 20,000 events go out as 16,384 and then 3,616.
        const std::size_t n = std::min(kChunkEvents, data.events - first);
        unsigned char* w = buffer.data();
        for (std::size_t e = first; e < first + n; ++e) {
            for (std::size_t p = 0; p < npar; ++p) {
                // Columns are stored per parameter, while the file wants the parameters of one
                // event side by side, hence the inner loop over p.
                put_le32(w, std::bit_cast<std::uint32_t>(static_cast<float>(cols[p][e])));
                w += 4;
            }
        }
        const std::size_t bytes = n * npar * 4;
        if (std::fwrite(buffer.data(), 1, bytes, out) != bytes) return false;
    }
    return true;
}

// Writes HEADER, TEXT and DATA to a temporary file beside `fname` and renames
// it to `fname`. On failure the temporary file is removed and the message names
// `fname` and the system's reason.
FcsExportResult write_file(const std::string& fname, const std::string& header,
                           const std::string& text, const FcsData& data) {
    try {
        util_file_io::write_file_replacing(fname, [&](const std::string& tmp) {
            std::FILE* out = std::fopen(tmp.c_str(), "wb");
            if (!out) throw util_file_io::FileWriteError(tmp, std::strerror(errno));
            // The && chain stops at the first failing call, so errno still belongs to it. fflush
            // brings buffered write errors out here.
            bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                      std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                      write_data(out, data) && std::fflush(out) == 0;
            // Saved before fclose, which may overwrite errno. fclose runs on success and failure
            // alike, and its own error counts when all before it succeeded.
            int err = ok ? 0 : errno;
            if (std::fclose(out) != 0 && ok) {
                ok = false;
                err = errno;
            }
            // Should errno be 0 after a failure, EIO keeps the message from reading as success.
            if (!ok) throw util_file_io::FileWriteError(tmp, std::strerror(err != 0 ? err : EIO));
        });
    } catch (const util_file_io::FileWriteError& e) {
        return {FcsStatus::failed, fmt::format("Cannot write {}: {}", fname, e.cause())};
    }
    return {FcsStatus::written, {}};
}

}  // namespace

// ---- parameters and values -------------------------------------------------------

int checkDataForFluorescence(const VantorelData& rec) {
    // A configuration that is missing or that as_reals can't convert counts as no fluorescence.
    // Flags 1, 1, 0 give 2; more than three non-zero flags still give 3, the most that
    // createAttributesList handles.
    const DataValue* v = rec.find(keys::fluor_config);
    if (!v) return 0;
    const auto flags = as_reals(*v);
    if (!flags) return 0;
    const auto n = std::count_if(flags->begin(), flags->end(), [](double f) { return f != 0.0; });
    return static_cast<int>(std::min<std::ptrdiff_t>(n, 3));
}

std::vector<std::string> createAttributesList(int channel_count) {
    // This order becomes the column order of the DATA and the $Pn numbering. Five names come
    // first, then three per channel, so 2 channels give 11.
    std::vector<std::string> names{"pk_width", "pk_size", "pk_arbdia", "pk_sn",
                                   "pk_diameter_scaled"};
    for (int c = 1; c <= std::clamp(channel_count, 0, 3); ++c) {
        names.push_back(fmt::format("fl{}_ERF_scaled", c));
        names.push_back(fmt::format("fl{}_size", c));
        names.push_back(fmt::format("fl{}_sn", c));
    }
    return names;
}

FcsData createFCSData(const VantorelData& rec, const std::vector<std::string>& names) {
    auto read = [&](const std::string& attr, bool erf) {
        auto v = rec.get_attribute_all_peaks(attr, keys::filteredPeaks, erf,
                                             /*apply_fl_compensation=*/false,
                                             /*apply_elec_compensation=*/false);
        if (!v) throw std::invalid_argument("the record has no events (not a statistics record)");
        return std::move(*v);
    };
    FcsData d;
    d.columns.reserve(names.size());
    std::optional<std::size_t> diameter;  // column of pk_arbdia, read once
    for (const auto& name : names) {
        if (name == "pk_diameter_scaled" || name == "pk_arbdia") {
            // Both names yield the same values, so the second one is copied from the column
            // already read. An index is kept, which stays valid as columns grows.
            if (!diameter) {
                d.columns.push_back(read("pk_arbdia", false));
                diameter = d.columns.size() - 1;
            } else {
                d.columns.push_back(d.columns[*diameter]);
            }
        } else if (name.size() > 11 && name.ends_with("_ERF_scaled")) {
            // The suffix is 11 characters long: fl1_ERF_scaled loses it, becomes fl1_size and is
            // read with the erf flag on, while the plain fl1_size column is read with it off.
            d.columns.push_back(read(name.substr(0, name.size() - 11) + "_size", true));
        } else {
            d.columns.push_back(read(name, false));
        }
    }
    d.events = d.columns.empty() ? 0 : d.columns.front().size();
    // write_data indexes the columns up to events without a bounds check, so a shorter one would
    // be read past its end.
    for (const auto& col : d.columns)
        if (col.size() != d.events) throw std::logic_error("parameters of different event counts");
    d.largest.reserve(d.columns.size());
    for (const auto& col : d.columns) {
        // Stays empty when the column has no finite value, and fcs_range then falls back to 1.
        std::optional<double> m;
        for (double x : col)
            if (std::isfinite(x) && (!m || x > *m)) m = x;
        d.largest.push_back(m);
    }
    return d;
}

std::string fcs_range(std::optional<double> largest) {
    // The largest value gets 10% of headroom: 250.1234 rounds to 250.123 and gives 275.1353, and
    // 0.5 gives 0.55. Exactly 1 takes no headroom.
    double r = 1.0;
    if (largest) {
        const double m = *largest;
        if (m > 1.0)
            r = round_to(m, 3) * 1.1;
        else if (m == 1.0 || m == 0.0)
            r = m;
        else
            r = round_to(m, 6) * 1.1;
        r = round_to(r, 6);
        // Zero, negative values and those that round to 0, such as 1e-7, end up as 1. The range
        // must be above 0 because fcs_keywords derives the low end of a logarithmic scale from it.
        if (!(r > 0.0)) r = 1.0;
    }
    return pyformat::repr(r);
}

std::vector<std::string> get_ranges_for_FCS_parameters(
    const std::vector<std::string>& names, const std::vector<std::optional<double>>& largest) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.push_back(fcs_range(i < largest.size() ? largest[i] : std::nullopt));
        console::aa(names[i] + " range set to " + out.back());
    }
    return out;
}

// ---- TEXT ------------------------------------------------------------------------

std::string reformat_date(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months{
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Text that isn't eight digits, or that names no real day, such as 30 February, passes through
    // unchanged rather than failing the export. Month 03 picks index 2, MAR.
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::string(text);
    const int y = std::stoi(std::string(text.substr(0, 4)));
    const int m = std::stoi(std::string(text.substr(4, 2)));
    const int d = std::stoi(std::string(text.substr(6, 2)));
    if (!valid_day(y, m, d)) return std::string(text);
    return fmt::format("{:02d}-{}-{:04d}", d, months[static_cast<std::size_t>(m - 1)], y);
}

std::string reformat_time(std::string_view text) {
    // The fields as Python's strptime accepts them for "%Y-%m-%dT%H:%M:%S.%f".
    static const std::regex re(
        R"((\d{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\d|0[1-9]|[1-9])T(2[0-3]|[01]\d|\d):)"
        R"(([0-5]\d|\d):([0-5]\d|\d)\.(\d{1,6}))");
    std::match_results<std::string_view::const_iterator> m;
    // The fraction is required and then dropped: a time of 7:08:09.5 comes out as 07:08:09, while
    // text without a fraction is returned as it is.
    if (!std::regex_match(text.begin(), text.end(), m, re)) return std::string(text);
    // The pattern allows day 31 in any month, so the calendar is checked here.
    if (!valid_day(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str())))
        return std::string(text);
    return fmt::format("{:02d}:{:02d}:{:02d}", std::stoi(m[4].str()), std::stoi(m[5].str()),
                       std::stoi(m[6].str()));
}

KeywordList fcs_keywords(const std::vector<std::string>& names, std::size_t events,
                         const std::vector<std::string>& ranges, const VantorelData& rec) {
    // The two DATA offsets hold 0 until resolve_data_offsets fills them in. F, together with the
    // 32 bits set per parameter below, describes the floats that write_data produces.
    KeywordList kw{
        {"$BEGINANALYSIS", "0"},
        {std::string(kBeginData), "0"},
        {"$BEGINSTEXT", "0"},
        {"$BYTEORD", "1,2,3,4"},
        {"$DATATYPE", "F"},
        {"$ENDANALYSIS", "0"},
        {std::string(kEndData), "0"},
        {"$ENDSTEXT", "0"},
        {"$MODE", "L"},
        {"$NEXTDATA", "0"},
        {"$PAR", integer_text(names.size())},
        {"$TOT", integer_text(events)},
    };
    auto add_optional = [&](const char* keyword, std::optional<std::string> value) {
        // An empty value would put two delimiters in a row, which FCS reads as an escaped
        // delimiter, and the pairs after it would shift.
        if (value && !blank(*value)) kw.emplace_back(keyword, without_delimiter(std::move(*value)));
    };

    std::optional<std::string> btim;
    // reformat_time hands back text that it can't parse, so $BTIM then carries the record's own
    // wording.
    if (auto ts = scalar_text(rec.find(keys::timestamp_raw))) btim = reformat_time(*ts);
    add_optional("$BTIM", btim);
    add_optional("$CELLS", text_value(rec, keys::sampleDescription));
    std::optional<std::string> date;
    if (auto d = scalar_text(rec.find(keys::date))) date = reformat_date(*d);
    add_optional("$DATE", date);
    std::optional<std::string> vol;
    // Millilitres become nanolitres: 0.25 gives 250000.
    if (const DataValue* v = rec.find(keys::measured_volume))
        if (auto ml = as_real(*v)) vol = pyformat::repr(*ml * 1'000'000.0);  // nL
    add_optional("$VOL", vol);
    const auto maker = text_value(rec, keys::instrument_manufacturer);
    const auto model = text_value(rec, keys::instrument_name);
    if (maker || model) add_optional("$CYT", maker.value_or("") + " " + model.value_or(""));
    kw.emplace_back("$CYTSN", text_value(rec, keys::instrument_number).value_or("0"));

    const std::string wavelength = text_value(rec, keys::excite_wavelength).value_or("0");
    const std::string power = text_value(rec, keys::calculated_delivered_power).value_or("0");
    std::optional<std::vector<double>> gains;
    if (const DataValue* g = rec.find(keys::apd_gains)) gains = as_reals(*g);

    for (std::size_t i = 0; i < names.size(); ++i) {
        // FCS numbers parameters from 1, so names[0] is written as $P1.
        const std::string p = fmt::format("$P{}", i + 1);
        const std::string& range = ranges.at(i);
        kw.emplace_back(p + "B", "32");
        kw.emplace_back(p + "E", "0,0");
        kw.emplace_back(p + "N", without_delimiter(names[i]));
        kw.emplace_back(p + "R", range);
        kw.emplace_back(p + "L", wavelength);
        kw.emplace_back(p + "O", power);
        const int c = brightness_channel(names[i]);
        if (c >= 0) {
            // The low end is taken from the range as written and lies four decades under it,
            // matching the 4 in the keyword: 275.1353 gives 0.02751353.
            const double low = std::stod(range) / 10000.0;
            kw.emplace_back(p + "D", "Logarithmic,4," + pyformat::repr(low));
            const auto ci = static_cast<std::size_t>(c);
            // A gain of 0 or none would make readers that divide by it produce
            // infinities: then the keyword is left out.
            if (gains && ci < gains->size() && std::isfinite((*gains)[ci]) && (*gains)[ci] > 0)
                kw.emplace_back(p + "G", pyformat::repr((*gains)[ci]));
            std::optional<double> erf;
            try {
                erf = rec.get_mesf_scaling(c);
            } catch (const std::exception&) {
                // a record without the channel's scaling keeps its volts only
            }
            if (erf && std::isfinite(*erf) && *erf > 0)
                kw.emplace_back(p + "CALIBRATION", pyformat::repr(*erf) + ",ERF");
        } else if (names[i] == "pk_arbdia") {
            // The values are in nm already.
            kw.emplace_back(p + "CALIBRATION", "1,nm");
        } else {
            kw.emplace_back(p + "D", "Linear,0," + range);
        }
    }
    return kw;
}

std::string encode_text(const KeywordList& keywords) {
    // The text opens with its delimiter, which tells a reader what separates the fields: $PAR with
    // 5 gives /$PAR/5/.
    std::string out = "/";
    for (const auto& [k, v] : keywords) {
        out += k;
        out += '/';
        out += v;
        out += '/';
    }
    return out;
}

std::string resolve_data_offsets(KeywordList& keywords, std::uint64_t data_length,
                                 std::size_t header_length) {
    // The references returned stay valid because the list isn't resized below. Assigning through
    // them changes keywords in place, and encode_text then reads the new values.
    auto slot = [&](std::string_view name) -> std::string& {
        for (auto& [k, v] : keywords)
            if (k == name) return v;
        throw std::invalid_argument(fmt::format("TEXT without {}", name));
    };
    std::string& begin = slot(kBeginData);
    std::string& end = slot(kEndData);
    begin = "0";
    end = "0";
    std::string text = encode_text(keywords);
    if (data_length == 0) return text;
    // The offsets' own digits count in the TEXT's length; lengths only grow, so
    // this settles after a few rounds.
    for (;;) {
        // With a 58-byte header, 900 bytes of TEXT and 1,000 of DATA, the first round gives 958
        // and 1957, whose digits lengthen the TEXT to 905. The second gives 963 and 1962 at the
        // same length, so the offsets are right and the loop ends.
        const std::uint64_t first = header_length + text.size();
        begin = integer_text(first);
        end = integer_text(first + data_length - 1);
        std::string next = encode_text(keywords);
        if (next.size() == text.size()) return next;
        text = std::move(next);
    }
}

std::string createFCSText(const std::vector<std::string>& names, std::size_t events,
                          const std::vector<std::optional<double>>& largest,
                          std::uint64_t data_length, const VantorelData& rec,
                          std::size_t header_length) {
    const auto ranges = get_ranges_for_FCS_parameters(names, largest);
    KeywordList kw = fcs_keywords(names, events, ranges, rec);
    return resolve_data_offsets(kw, data_length, header_length);
}

// ---- HEADER ----------------------------------------------------------------------

std::string createFCSHeader(std::uint64_t text_length, std::uint64_t data_length,
                            std::size_t header_length) {
    const std::uint64_t text_first = header_length;
    // Offsets count from 0 and include the last byte: 905 bytes of TEXT span 58 to 962 and DATA
    // starts at 963, as resolve_data_offsets computes it. text_length must be at least 1, which
    // the leading delimiter ensures.
    const std::uint64_t text_last = header_length + text_length - 1;
    if (text_last > kHeaderOffsetLimit)
        throw std::length_error("the TEXT would end beyond byte 99,999,999");
    std::uint64_t data_first = 0;
    std::uint64_t data_last = 0;
    if (data_length > 0) {
        data_first = text_last + 1;
        data_last = data_first + data_length - 1;
        if (data_last > kHeaderOffsetLimit) {
            // Located by the TEXT alone: both HEADER fields 0.
            for (const char* label : {"First byte of DATA segment", "Last byte of DATA segment"})
                console::print(fmt::format(
                    "AA {} is outside of byte limit, offsets will be located in TEXT segment",
                    label));
            data_first = 0;
            data_last = 0;
        }
    }
    // Ten characters and six fields of eight make the 58 bytes. The format pads but doesn't
    // truncate, so the limit checks above keep the length fixed. The last two fields, for
    // ANALYSIS, are 0.
    std::string h = "FCS3.1    ";
    for (std::uint64_t v :
         {text_first, text_last, data_first, data_last, std::uint64_t{0}, std::uint64_t{0}})
        h += fmt::format("{:>8}", v);
    return h;
}

// ---- files -----------------------------------------------------------------------

FcsExportResult exportFCS(const std::string& fname, const VantorelData& rec) {
    FcsData data;
    std::vector<std::string> names;
    try {
        names = createAttributesList(checkDataForFluorescence(rec));
        data = createFCSData(rec, names);
    } catch (const std::exception& e) {
        return {FcsStatus::failed, fmt::format("Cannot write {}: {}", fname, e.what())};
    }
    // This must equal the bytes that write_data puts out, events times parameters times 4, since
    // the end offset in both segments rests on it.
    const std::uint64_t data_length = data.data_length();
    const std::string text = createFCSText(names, data.events, data.largest, data_length, rec);
    // Tested here so that an oversized TEXT becomes a bad_input result; createFCSHeader would
    // throw length_error for it.
    if (kHeaderLength + text.size() - 1 > kHeaderOffsetLimit) {
        console::print(kBadInputLine);
        return {FcsStatus::bad_input, std::string(kBadInputLine)};
    }
    const std::string header = createFCSHeader(text.size(), data_length);
    return write_file(fname, header, text, data);
}

FcsRecordExport export_fcs_beside_record(const VantorelData& rec) {
    FcsRecordExport out;
    try {
        // Beside the record's own file, never in the working folder.
        const std::string folder = util_file_io::getPath(rec.absPath);
        if (folder.empty()) throw std::invalid_argument("the record has no folder");
        const auto named =
            util_file_io::generate_filename("fcs", folder, rec.text(keys::statsfname));
        if (!named) throw std::logic_error("no FCS file name");
        // Set before the export, so the caller knows the intended name even when writing fails.
        out.full_path = named->first;
        out.short_name = named->second;
    } catch (const std::exception& e) {
        out.result = {FcsStatus::failed,
                      fmt::format("Cannot name the FCS file of {}: {}", rec.absPath, e.what())};
        return out;
    }
    out.result = exportFCS(out.full_path, rec);
    return out;
}

}  // namespace vantorel::export_to_fcs
