/*
 * Runs the Python reader on a file as a separate process and turns its exit status and printed
 * JSON into a C++ result or a gtest assertion.
 */
#include "tests/support/fcs_reader.h"

#include <cmath>
#include <limits>

#include "tests/support/test_support.h"

namespace vantorel::testing {

StrictFcsRead read_fcs_strictly(const std::filesystem::path& file, bool with_data) {
    StrictFcsRead r;
    const std::string script = std::string(VANTOREL_SOURCE_DIR) + "/tests/python/fcs_reader.py";
    r.status = run_python(
        script + " check '" + file.string() + "'" + (with_data ? "" : " --no-data"), &r.output);
    if (r.status == 0) {
        // With exceptions off, bad JSON comes back as a discarded value. The status then changes
        // from 0 to -1, so callers need to test only the status.
        r.result = nlohmann::json::parse(r.output, nullptr, /*allow_exceptions=*/false);
        if (r.result.is_discarded()) r.status = -1;
    }
    return r;
}

::testing::AssertionResult passes_strict_fcs_reader(const std::filesystem::path& file,
                                                    nlohmann::json* result, bool with_data) {
    StrictFcsRead r = read_fcs_strictly(file, with_data);
    if (r.status != 0) return ::testing::AssertionFailure() << file << " rejected:\n" << r.output;
    if (result) *result = std::move(r.result);
    return ::testing::AssertionSuccess();
}

float fcs_value(const nlohmann::json& v) {
    if (v.is_number()) return static_cast<float>(v.get<double>());
    // A non-number must be a string here, or get throws. Text other than "nan" and "inf" becomes
    // minus infinity.
    const auto s = v.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    return s == "inf" ? std::numeric_limits<float>::infinity()
                      : -std::numeric_limits<float>::infinity();
}

}  // namespace vantorel::testing
