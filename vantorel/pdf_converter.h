// The outside HTML-to-PDF converter of the run reports. The program is started
// directly (no shell) with the arguments "-" and the PDF's full name, in a
// fresh empty temporary folder, so that a relative address in the HTML finds
// nothing. The HTML goes to its standard input from a writer thread while its
// standard output and standard error are collected; a converter that is still
// running at the time-out is killed with its whole process group.
//
// A conversion counts as done only when the program exits with 0, its
// standard error has no line starting with "ERROR" and a non-empty PDF exists.
// Otherwise the partial PDF is removed and the result names the first cause.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel {

class SiteSettings;

// A resource that every report needs (its template, the logo, the converter
// program) is missing: no report can be written.
class ReportResourceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PdfConversionResult {
    bool ok = false;
    // Why it failed: the first "ERROR" line, the exit status, the time-out or
    // the missing PDF. Empty on success.
    std::string error;
    // The exit status, or -1 when the program was killed or did not start.
    int exit_status = -1;
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
    double seconds = 0.0;
};

class PdfConverter {
  public:
    // `program` is a full path; `timeout_s` is at least a millisecond.
    PdfConverter(std::string program, double timeout_s);

    // The converter of the site settings `pdf_converter` (empty: the
    // installation's weasyprint) and `pdf_converter_timeout_s`. Throws
    // ReportResourceError when the program is not an executable file.
    static PdfConverter from_settings(const SiteSettings& settings);

    // A name with a "/" as it stands, any other name looked up on PATH; empty
    // when that is not an executable file.
    static std::string resolve(const std::string& name);

    const std::string& program() const { return program_; }
    double timeout_s() const { return timeout_s_; }

    // Writes `pdf_path` (made absolute against the current folder) from `html`.
    PdfConversionResult convert(std::string_view html, const std::string& pdf_path) const;

  private:
    std::string program_;
    double timeout_s_;
};

}  // namespace vantorel
