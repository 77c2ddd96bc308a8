// The strict outside reader of FCS 3.1 files (tests/python/fcs_reader.py), for
// every test that writes one.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace vantorel::testing {

struct StrictFcsRead {
    int status = -1;     // 0 when the file passed every check
    std::string output;  // the reader's output (its findings when it failed)
    // On success: {"keywords": {...}, "events": N, "parameters": P and, with
    // data, "data": events x parameters values ("nan", "inf", "-inf" as text)}.
    nlohmann::json result;
};

StrictFcsRead read_fcs_strictly(const std::filesystem::path& file, bool with_data = true);

// Success when the strict reader accepts the file; `result` gets its output.
::testing::AssertionResult passes_strict_fcs_reader(const std::filesystem::path& file,
                                                    nlohmann::json* result = nullptr,
                                                    bool with_data = true);

// A value of the reader's "data" as a float.
float fcs_value(const nlohmann::json& v);

}  // namespace vantorel::testing
