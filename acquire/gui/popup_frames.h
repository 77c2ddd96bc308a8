// The small forms of the acquisition program's three popups: the pressure
// controller's serial settings, the optical configuration (band-pass filters
// of the fluorescence channels and the dichroics), and the priming warning
// with its choices. Each is a PopupFrameABC placed in its popup's window by
// a popup controller of the shell.
#pragma once

#include "vantorel/view/popup_frame_abc.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace acquire::gui {

using vantorel::view::FormDict;

// One entry per setting (whole numbers), "Apply" and "Close".
class AlicatSettingsPopupFrame final : public vantorel::view::PopupFrameABC {
  public:
    AlicatSettingsPopupFrame(QWidget* root, const nlohmann::ordered_json& alicat_params_dict,
                             std::function<void()> apply_callback,
                             std::function<void()> close_callback);
    // {key: whole number}; nothing (after an error box) when an entry is not one.
    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    QPushButton* apply_button = nullptr;
    QPushButton* close_button = nullptr;

  private:
    std::vector<std::pair<std::string, QLineEdit*>> entries_;
};

// Name, centre and bandwidth of each channel's band-pass filter (the first
// `num_channels` of FLX_CHANNEL_DEFS), name and laser wavelengths of each
// dichroic; "Apply" and "Close". The form gives {"FLX_CHANNEL_DEFS": ...,
// "DICHRO_DEFS": ...} with the channels not shown as they were.
class OpticalConfigFrame final : public vantorel::view::PopupFrameABC {
  public:
    OpticalConfigFrame(QWidget* root, const nlohmann::ordered_json& flx_channel_defs,
                       const nlohmann::ordered_json& dichro_defs, int num_channels,
                       std::function<void()> apply_callback, std::function<void()> close_callback);
    std::optional<FormDict> get_data_from_gui() override;
    void populate_gui_with_data(const FormDict& data_dict) override;

    QPushButton* apply_button = nullptr;
    QPushButton* close_button = nullptr;

  private:
    struct FilterRow {
        std::string key;
        QLineEdit *name, *center, *bandwidth;
    };
    struct DichroRow {
        std::string key;
        QLineEdit *name, *wavelengths;
    };
    nlohmann::ordered_json flx_, dichro_;
    std::vector<FilterRow> filters_;
    std::vector<DichroRow> dichros_;
};

// A message and up to three buttons: continue, cancel and (when given a
// callback) manual prime.
class PrimingIssuePopupFrame final : public vantorel::view::PopupFrameABC {
  public:
    struct Options {
        std::string msg_str = "no message";
        std::function<void()> continue_callback, cancel_callback, manual_prime_callback;
        std::optional<std::string> continue_label, cancel_label, manual_prime_label;
    };
    PrimingIssuePopupFrame(QWidget* root, Options options);
    std::optional<FormDict> get_data_from_gui() override { return FormDict::object(); }
    void populate_gui_with_data(const FormDict&) override {}

    QLabel* message = nullptr;
    QPushButton* continue_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* manual_prime_button = nullptr;
};

}  // namespace acquire::gui
