/*
 * Moves threshold and fit-width values between the page's entries and the statistics parameters.
 * Saving reads entries into the parameters, updating writes the parameters back as formatted text
 * and sets which entries can be edited, and the validators store values as they are typed. The
 * chosen threshold method decides which of the two threshold entries counts. Before a run the
 * chosen entry is read once more under stricter rules, because typing accepts unfinished text.
 */
#include "derazid/controller/file_processing_controller.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace derazid {

using Entry = RawDataFrame::Entry;

FileProcessingController::FileProcessingController(
    AnalysisView& view, vantorel::TaskQueue& task_queue,
    StatsGenerationParameters& stats_generation_parameters)
    : view_(view), task_queue_(task_queue), params_(stats_generation_parameters) {}

// May be null when the view has no such page, so every method that uses it checks first.
RawDataFrame* FileProcessingController::frame() const {
    return view_.raw_data_frame();
}

void FileProcessingController::save_values() {
    RawDataFrame* f = frame();
    if (!f) return;
    try {
        if (f->thresholdSelectMethod() == 0) {
            const std::string t = f->get_text(Entry::minSigma);
            if (!t.empty()) params_.set_minSigma(std::string_view(t));
        } else {
            const std::string t = f->get_text(Entry::absPkThreshold);
            if (!t.empty()) params_.set_absThreshold(std::string_view(t));
        }
    } catch (const std::invalid_argument&) {
    }
    // Handled in its own try block so that a threshold that does not parse cannot keep a valid fit
    // width from being stored.
    try {
        const std::string w = f->get_text(Entry::fitWidth);
        if (!w.empty()) params_._fit_width = parse_python_float(w);
    } catch (const std::invalid_argument&) {
    }
}

void FileProcessingController::update_values(const vantorel::VantorelData* record) {
    update_fit_width(record);
    update_threshold();
}

void FileProcessingController::update_fit_width(const vantorel::VantorelData* record) {
    RawDataFrame* f = frame();
    if (!f) return;
    f->set_editable(Entry::fitWidth, true);
    const bool automatic = f->use_default_value();
    // Set before the width is derived from the record, so that the derivation works with the
    // current setting. With a null record the previous width is kept and merely shown again.
    params_._use_default_fit_width = automatic;
    if (record) params_.get_fit_width_from_data(fit_width_inputs_from(*record));
    f->set_text(Entry::fitWidth, fmt::format("{:0.1f}", params_._fit_width));
    if (automatic) {
        f->set_editable(Entry::fitWidth, false);
    } else {
        try {
            // Reading the rounded text back makes the parameter equal what the user sees: 123.45
            // is shown as "123.5" and then stored as 123.5.
            params_._fit_width = parse_python_float(f->get_text(Entry::fitWidth));
        } catch (const std::invalid_argument&) {
        }
    }
}

void FileProcessingController::update_threshold() {
    RawDataFrame* f = frame();
    if (!f) return;
    // Both states must be read before the loop below, which makes both entries editable; read
    // afterwards, they could no longer show that the controls were locked.
    const bool sigma_on = f->get_state(Entry::minSigma);
    const bool abs_on = f->get_state(Entry::absPkThreshold);
    for (Entry e : {Entry::minSigma, Entry::absPkThreshold}) {
        f->set_editable(e, true);
        // Validation is off while the texts are cleared and refilled, and comes back on only for
        // the chosen entry at the end.
        f->set_validation(e, false);
        f->set_text(e, "");
    }
    f->set_text(Entry::absPkThreshold, fmt::format("{:0.1E}", params_.absThreshold()));
    f->set_text(Entry::minSigma, fmt::format("{:0.1f}", params_.minSigma()));
    // Two read-only entries mean the controls are disabled, so the new values are shown but both
    // are locked again. Otherwise a refresh would reopen the chosen entry.
    if (!sigma_on && !abs_on) {
        f->set_editable(Entry::minSigma, false);
        f->set_editable(Entry::absPkThreshold, false);
        return;
    }
    const bool relative = f->thresholdSelectMethod() == 0;
    const Entry on = relative ? Entry::minSigma : Entry::absPkThreshold;
    const Entry off = relative ? Entry::absPkThreshold : Entry::minSigma;
    f->set_editable(off, false);
    f->set_editable(on, true);
    f->set_validation(on, true);
}

bool FileProcessingController::validate_min_sigma_entry(const std::string& text) {
    // An emptied entry keeps the threshold: nothing to store yet.
    if (text.empty()) return true;
    // Unlike the absolute threshold, no unfinished exponent is trimmed here, so "4.5e" is refused.
    try {
        params_.set_minSigma(parse_python_float(text));
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

bool FileProcessingController::validate_abs_threshold_entry(const std::string& text) {
    // Accepts an exponent while it is being typed: "7.5e-" reads as 7.5.
    std::string_view t = text;
    // The sign has to go before the letter: "1e+" becomes "1e" and then "1". In the reverse order
    // the "e" would be hidden behind the sign and the number would not parse. A lone "-" ends up
    // empty and is accepted without storing.
    if (!t.empty() && (t.back() == '+' || t.back() == '-')) t.remove_suffix(1);
    if (!t.empty() && (t.back() == 'e' || t.back() == 'E')) t.remove_suffix(1);
    if (t.empty()) return true;
    try {
        params_.set_absThreshold(parse_python_float(t));
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

// Without a page there is no entry to check, so the run may go ahead with the parameters as they
// stand.
bool FileProcessingController::store_threshold_for_run() {
    RawDataFrame* f = frame();
    if (!f) return true;
    const bool relative = f->thresholdSelectMethod() == 0;
    const std::string text = f->get_text(relative ? Entry::minSigma : Entry::absPkThreshold);
    double value = 0.0;
    try {
        value = parse_python_float(text);
    } catch (const std::invalid_argument&) {
        return false;
    }
    // The parser can return infinity or NaN for text such as "inf" and "nan", so both are ruled
    // out along with zero and negative values before anything is stored.
    if (!std::isfinite(value) || !(value > 0.0)) return false;
    if (relative)
        params_.set_minSigma(value);
    else
        params_.set_absThreshold(value);
    return true;
}

}  // namespace derazid
