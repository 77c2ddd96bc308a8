// LumoGui: camera images, constriction templates, laser z-stacks and the
// hardware configuration's editor.
#include "acquire/gui/view.h"
#include "acquire/instrument_controller.h"
#include "acquire/shell/lumo_gui.h"
#include "vantorel/RefFiles.h"
#include "vantorel/gui/qt_prompts.h"
#include "vantorel/util/console.h"
#include "vantorel/util/hw_wait.h"
#include "vantorel/util/util_image_processing.h"
#include "vantorel/util_file_io_aux.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace acquire::shell {

namespace fs = std::filesystem;
namespace console = vantorel::console;
namespace RefFiles = vantorel::RefFiles;
namespace ufio = vantorel::util_file_io;
namespace h5 = vantorel::h5;
using vantorel::gui::app_prompts;

namespace {

// QCoreApplication lives on the GUI thread, so comparing thread objects is enough. update_image
// and show_template_picture use this to choose between touching widgets directly and queueing the
// work; the application object must already exist.
bool on_gui_thread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The error_code overload makes an unreadable or missing path come back as false instead of
// throwing. The empty name of a cancelled dialog, and a directory, also give false.
bool is_existing_file(const std::string& name) {
    std::error_code ec;
    return !name.empty() && fs::is_regular_file(name, ec);
}

// The match is case-sensitive and ext includes the dot: "scan.h5" passes for ".h5", while
// "scan.H5" and a bare ".h5" do not.
bool has_extension(const std::string& name, const std::string& ext) {
    return !name.empty() && fs::path(name).extension().string() == ext;
}

std::string template_dir() {
    return RefFiles::Paths().at("NCTemplateFileDir");
}

// An 8-bit preview of one plane (or of the three as colour) for the frame,
// every n-th pixel so that a full camera image stays cheap on the GUI thread.
QImage preview(const h5::NDArray& image, std::optional<int> channel, bool all,
               const std::optional<LumoGui::Region>& region) {
    // An image without rows and columns gives a null QImage, so the pixel reads below can rely on
    // at least one element.
    if (image.shape.size() < 2 || image.size() == 0) return {};
    const int full_cols = static_cast<int>(image.shape[1]);
    // A region is x, y, width, height in image pixels. It must already lie inside the image, since
    // the reads below do no bounds check; update_image ensures this through within().
    const auto part =
        region.value_or(LumoGui::Region{0, 0, full_cols, static_cast<int>(image.shape[0])});
    const int rows = part[3], cols = part[2];
    if (rows <= 0 || cols <= 0) return {};
    const int planes = image.shape.size() > 2 ? static_cast<int>(image.shape[2]) : 1;
    // Integer division means thinning starts at 960 columns: 959 gives step 1, 1920 gives step 4.
    // The same step serves rows and columns, which keeps the aspect ratio.
    const int step = std::max(1, cols / 480);
    // Rounding up leaves room for the last sampled pixel: 1001 columns at step 2 give 501, and
    // column 1000 lands at index 500.
    const int out_rows = (rows + step - 1) / step, out_cols = (cols + step - 1) / step;
    // Pixels are stored row by row with the planes interleaved. In a 640-column, 3-plane image,
    // row 2, column 5, plane 1 is element (2 * 640 + 5) * 3 + 1 = 3856. The region's offset is
    // added here, so callers count from the region's corner.
    auto at = [&](int r, int c, int p) {
        return image.as_double((std::size_t(r + part[1]) * full_cols + c + part[0]) * planes + p);
    };
    // A colour request for an image with fewer than three planes falls back to a single grey
    // plane.
    const bool colour = all && planes >= 3;
    // With no channel given, a multi-plane image shows plane 1 and a single-plane image plane 0.
    // The clamp turns an out-of-range channel into the nearest existing plane.
    const int plane = std::clamp(channel.value_or(planes > 1 ? 1 : 0), 0, planes - 1);
    // The range is taken over the same thinned pixels that are drawn. In colour, one range spans
    // all three planes, so their relative brightness is kept.
    double lo = at(0, 0, colour ? 0 : plane), hi = lo;
    for (int r = 0; r < rows; r += step)
        for (int c = 0; c < cols; c += step)
            for (int p = colour ? 0 : plane; p <= (colour ? 2 : plane); ++p) {
                const double v = at(r, c, p);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    // A flat image would divide by zero; with a span of 1 every level becomes 0 and the picture is
    // black.
    const double span = hi > lo ? hi - lo : 1.0;
    // Stretches lo..hi to 0..255: with lo 100 and hi 300, a value of 200 gives 127.5, cut to 127.
    auto level = [&](int r, int c, int p) {
        return static_cast<int>(std::clamp((at(r, c, p) - lo) / span * 255.0, 0.0, 255.0));
    };
    QImage out(out_cols, out_rows, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    for (int r = 0; r < rows; r += step)
        for (int c = 0; c < cols; c += step) {
            if (colour)
                out.setPixel(c / step, r / step,
                             qRgb(level(r, c, 0), level(r, c, 1), level(r, c, 2)));
            else
                out.scanLine(r / step)[c / step] = static_cast<uchar>(level(r, c, plane));
        }
    return out;
}

}  // namespace

// ---- the camera frame -----------------------------------------------------------------

// The region within the image (cut at its edges); nothing when none is left.
std::optional<LumoGui::Region> within(const h5::NDArray& image,
                                      const std::optional<LumoGui::Region>& region) {
    // No region and an unusable one both come back empty, and preview() and pick_image_pixel_at()
    // then take the whole image.
    if (!region || image.shape.size() < 2) return std::nullopt;
    const int cols = static_cast<int>(image.shape[1]), rows = static_cast<int>(image.shape[0]);
    // Both corners are clamped rather than the size, so a part cut off on the left also shrinks
    // the width: x -10 with width 50 becomes x 0 with width 40.
    const int x0 = std::clamp((*region)[0], 0, cols), y0 = std::clamp((*region)[1], 0, rows);
    const int x1 = std::clamp((*region)[0] + (*region)[2], 0, cols);
    const int y1 = std::clamp((*region)[1] + (*region)[3], 0, rows);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return LumoGui::Region{x0, y0, x1 - x0, y1 - y0};
}

void LumoGui::update_image(const h5::NDArray& image, std::optional<int> channel, bool all_channels,
                           std::optional<Region> region) {
    // The preview is made by the caller (a worker, for the sequences); the
    // GUI thread only takes the result.
    region = within(image, region);
    // The shared pointers let the lambda below be copied into the queue without copying the pixels
    // again. The array is copied here, so the caller may reuse its own once this returns.
    auto shown = std::make_shared<ShownImage>(ShownImage{image, channel, all_channels, region});
    auto img = std::make_shared<QImage>(
        preview(image, channel, all_channels, region)
            .scaled(360, 270, Qt::KeepAspectRatio, Qt::FastTransformation));
    // Must run only once, because it moves the image out of shown. The image and region are kept
    // with the picture so that pick_image_pixel_at can translate clicks on it.
    auto show = [this, shown, img] {
        shown_image_ = std::move(*shown);
        ++images_shown_;
        camera_frame_content_ = "image";
        if (camera_image_label_) camera_image_label_->setPixmap(QPixmap::fromImage(*img));
    };
    // On the GUI thread the frame is updated before returning. From a worker the call returns at
    // once and the picture changes when the queue gets to it.
    if (on_gui_thread())
        show();
    else
        task_queue().put(show);
}

// Uses the template label and leaves shown_image_ alone, so pixel picks still refer to the last
// camera image.
void LumoGui::show_template_picture(const h5::NDArray& tmpl, const char* content) {
    auto img =
        std::make_shared<QImage>(preview(tmpl, std::nullopt, false, std::nullopt)
                                     .scaled(120, 90, Qt::KeepAspectRatio, Qt::FastTransformation));
    // Copied into a string because a queued lambda may run after the caller's pointer has gone.
    const std::string what = content;
    auto show = [this, img, what] {
        camera_frame_content_ = what;
        if (template_image_label_) template_image_label_->setPixmap(QPixmap::fromImage(*img));
    };
    if (on_gui_thread())
        show();
    else
        task_queue().put(show);
}

void LumoGui::show_template_candidate(const h5::NDArray& tmpl) {
    show_template_picture(tmpl, "template candidate");
}

void LumoGui::show_template() {
    const auto tmpl = instrument_controller_->image_template_controller().nc_template();
    if (!tmpl) {
        console::print("No current template to show.");
        return;
    }
    show_template_picture(*tmpl, "template");
}

void LumoGui::toggle_camera_view() {
    if (view_) view_->toggle_camera_view();
}

bool LumoGui::camera_view_shown() const {
    return view_ && view_->camera_view_shown();
}

void LumoGui::camera_view_button_callback() {
    toggle_camera_view();
}

void LumoGui::service_view_button_callback() {
    if (view_) view_->toggle_service_view();
}

bool LumoGui::pick_image_pixel_at(int label_x, int label_y) {
    // With no image shown, or a click beside the picture, the earlier pick stays as it was.
    if (!shown_image_ || !camera_image_label_) return false;
    const QPixmap pm = camera_image_label_->pixmap();
    const auto& shape = shown_image_->image.shape;
    if (pm.isNull() || shape.size() < 2 || label_x < 0 || label_y < 0 || label_x >= pm.width() ||
        label_y >= pm.height())
        return false;
    // The picture is the shown part of the image scaled to the pixmap, from
    // its top left.
    const auto part = shown_image_->region.value_or(
        Region{0, 0, static_cast<int>(shape[1]), static_cast<int>(shape[0])});
    // Scales back to image pixels and adds the region's corner, so picks are in full-image
    // coordinates. For a whole 1920-column image on a 360-pixel pixmap, label x 180 gives 180 *
    // 1920 / 360 = 960. The min guards the last column; y has its own ratio because the scaled
    // height is rounded.
    const int x =
        part[0] + std::min(part[2] - 1, static_cast<int>(double(label_x) * part[2] / pm.width()));
    const int y =
        part[1] + std::min(part[3] - 1, static_cast<int>(double(label_y) * part[3] / pm.height()));
    set_last_pick({x, y});
    return true;
}

void LumoGui::set_last_pick(std::array<int, 2> xy) {
    // The pick is stored even without a window; the label only mirrors it.
    last_pick_xy = xy;
    if (view_)
        if (auto* l = view_->findChild<QLabel*>("last_pick_label"))
            l->setText(QString("Picked (x, y): (%1, %2)").arg(xy[0]).arg(xy[1]));
}

// ---- images ----------------------------------------------------------------------------

void LumoGui::reset_camera_button_callback() {
    instrument_controller_->optomech_controller().reset_camera_connection();
}

void LumoGui::capture_image_button_callback() {
    auto& light = instrument_controller_->illumination_controller();
    // The question appears only when the light is off. Declining it, or a failed turn-on, still
    // goes on to capture.
    if (light.top_illumination_state() == "OFF" &&
        app_prompts().ask_yes_no("Illumination OFF",
                                 "Illumination is off.  Turn on for default imaging settings?")) {
        const auto config = instrument_controller_->hw_config_dict();
        const auto on = light.top_illumination_turn_on_set_with_value(
            config.value("DEFAULT_TOP_ILLUMINATION_VOLTAGE", 1.0));
        show_optics_failure(on, kIlluminationErrorTitle);
        // Gives the light time to come up before the exposure; there is nothing to wait for if
        // turning it on failed.
        if (on.first) vantorel::hw_wait::sleep(0.2);
    }
    if (auto image = instrument_controller_->optomech_controller().get_image_wrapper())
        update_image(*image);
}

void LumoGui::load_image_button_callback() {
    vantorel::FileDialogOptions o;
    o.default_extension = ".h5";
    o.filetypes = {{"Image Files", "*.h5"}};
    o.initial_dir = path();
    const std::string fname = app_prompts().ask_open_filename(o);
    if (!is_existing_file(fname)) {
        console::print("no file selected");
        return;
    }
    const auto image = ufio::load_image_from_h5(fname);
    std::optional<int> channel;
    const std::string base = fs::path(fname).filename().string();
    // Three leading digits are read as a wavelength, so "532_beads.h5" selects the channel for
    // 532. The check also keeps stoi from throwing; other names leave the channel to preview().
    if (base.size() >= 3 && std::all_of(base.begin(), base.begin() + 3,
                                        [](unsigned char c) { return std::isdigit(c); }))
        channel = instrument_controller_->optomech_controller().get_color_channel_from_wavelength(
            std::stoi(base.substr(0, 3)));
    // Makes the loaded image the current one, so saving and template making then work on it as on
    // a captured image.
    instrument_controller_->optomech_controller().set_current_image_data(image);
    update_image(image, channel);
}

void LumoGui::save_image_button_callback() {
    vantorel::FileDialogOptions o;
    o.default_extension = ".h5";
    o.filetypes = {{"Image Files", "*.h5"}};
    o.initial_dir = path();
    const std::string fname = app_prompts().ask_save_filename(o);
    // A cancelled dialog and a name without the .h5 ending both end here without a message.
    if (!has_extension(fname, ".h5")) return;
    const std::string new_path = fs::path(fname).parent_path().string() + "/";
    // The folder, with its trailing slash, is checked against the GMP level before anything is
    // written.
    const auto [allowed, msg] = ufio::is_allowed_path(gmp_level_, new_path);
    if (!allowed) {
        console::print("Attempted to set path to: " + new_path + "\nError message: " + msg);
        app_prompts().show_error("Invalid Path", msg);
        return;
    }
    // Saves the full stored data, not the thinned and rescaled preview.
    const auto image = instrument_controller_->optomech_controller().current_image_data();
    if (!image) {
        console::print("No stored image to save. Capture an image first.");
        return;
    }
    ufio::save_image_to_h5(*image, fname);
}

// ---- templates -----------------------------------------------------------------------

bool LumoGui::select_template_button_callback() {
    // Returns true only after a template was loaded and made current; a cancelled choice leaves
    // the current one in place.
    vantorel::FileDialogOptions o;
    o.default_extension = ".h5";
    o.filetypes = {{"Template Files", "*.h5"}};
    o.initial_dir = template_dir();
    const std::string fname = app_prompts().ask_open_filename(o);
    if (!is_existing_file(fname)) {
        console::print("no file selected");
        return false;
    }
    auto& templates = instrument_controller_->image_template_controller();
    templates.update_nc_template(templates.load_nc_template(fname), fname);
    return true;
}

void LumoGui::make_nc_template_from_image_button_callback(bool /*get_user_fname*/) {
    auto& optomech = instrument_controller_->optomech_controller();
    auto& templates = instrument_controller_->image_template_controller();
    const auto image = optomech.current_image_data();
    if (!image) {
        console::print("No stored image with which to make template. Capture an image first.");
        return;
    }
    // Without a pick the image centre is used. Picks are x, y while the shape is rows, columns,
    // hence the swapped indices: a 480 by 640 image gives {320, 240}.
    const auto pick = last_pick_xy.value_or(
        std::array<int, 2>{static_cast<int>(image->shape.size() > 1 ? image->shape[1] / 2 : 0),
                           static_cast<int>(image->shape.size() > 0 ? image->shape[0] / 2 : 0)});
    const auto candidate = templates.make_nc_template_from_image(*image, pick);
    show_template_candidate(candidate);
    // This answer does not affect the save question below: a candidate can be made current without
    // being saved.
    if (app_prompts().ask_yes_no("New Template", "Make current template?"))
        templates.update_nc_template(candidate, std::nullopt);

    // A mold ID that is not a plain file name is taken as not validated, so
    // that nothing lands outside the template folder.
    const std::string mold = view_ ? view_->sample_entries().moldID : std::string();
    const bool plain_name = !mold.empty() && mold != "." && mold != ".." &&
                            mold.find('/') == std::string::npos &&
                            mold.find('\\') == std::string::npos;
    const bool validated = validation_controller_.moldID_validated && plain_name;
    std::string new_template_fname;
    std::string question;
    if (validated) {
        new_template_fname = ufio::get_nc_template_moldID_fname(mold);
        question =
            "Save template to default for this mold ID and overwrite?\n\t" + new_template_fname;
    } else {
        question = "Save template to user-specified file?";
    }
    if (app_prompts().ask_yes_no("New Template", question)) {
        std::string fname = new_template_fname;
        if (!validated) {
            vantorel::FileDialogOptions o;
            o.default_extension = ".h5";
            o.filetypes = {{"Template Files", "*.h5"}};
            o.initial_dir = template_dir();
            fname = app_prompts().ask_save_filename(o);
            // An empty name skips the save but still reaches the final show_template().
            if (!has_extension(fname, ".h5")) fname.clear();
        }
        if (!fname.empty()) {
            const std::optional<std::string> mold_id =
                validated ? std::optional<std::string>(mold) : std::nullopt;
            templates.save_NC_template(candidate, fname, mold_id);
            // The name may be relative to the template folder, whereas an absolute path is kept.
            // Saving makes the candidate current under this full path, whatever the first answer
            // was.
            const std::string full =
                fs::path(fname).is_absolute() ? fname : (fs::path(template_dir()) / fname).string();
            templates.update_nc_template(candidate, full);
        }
    }
    // Replaces the candidate's picture with the template now in force, which is the previous one
    // if the candidate was declined.
    show_template();
}

// ---- z-stacks ---------------------------------------------------------------------------

void LumoGui::collect_z_stack_button_callback(int laser_index) {
    instrument_controller_->optomech_controller().collect_z_stack(laser_index);
}

void LumoGui::measure_z_stack_laser_callback() {
    vantorel::FileDialogOptions o;
    o.title = "Select file";
    o.initial_dir = RefFiles::Paths().at("DataDir");
    o.filetypes = {{"h5 files", "*.h5"}, {"all files", "*.*"}};
    const std::string fname = app_prompts().ask_open_filename(o);
    if (!is_existing_file(fname)) {
        console::print("no file selected");
        return;
    }
    const auto stack = ufio::load_z_stack(fname, true);
    const auto r = vantorel::util_image_processing::measure_laser_z_stack(stack.x, stack.y, stack.z,
                                                                          stack.stack);
    // The fit counts pixels within the stack, so the file's offsets are added: pixel 12 with
    // offset 300 becomes 312. It stays empty when no beam pixel was found.
    std::optional<std::array<std::int64_t, 2>> beam;
    if (r.beam_pixel)
        beam = std::array<std::int64_t, 2>{
            (*r.beam_pixel)[0] + static_cast<std::int64_t>(stack.x_offset),
            (*r.beam_pixel)[1] + static_cast<std::int64_t>(stack.y_offset)};
    // The plotter is an optional hook; without it only the file name is printed.
    if (z_stack_plotter_)
        z_stack_plotter_(fname, r.x, r.y, r.z, beam);
    else
        console::print("fit_and_plot_z_stack: " + fname);
}

void LumoGui::view_z_stack_button_callback() {
    console::print("Launching z-stack viewer...");
    start_z_stack_viewer();
}

// ---- hardware configuration -------------------------------------------------------------

void LumoGui::open_hw_config_callback() {
    // The editor is waited for on a worker that only raises a flag; a named
    // timer of the window takes the reload, so the pollers keep running
    // meanwhile and a window closed in between is never called back.
    const std::string file = instrument_controller_->hw_config_filename();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The detached thread may outlive the window, so it captures copies of the file name and the
    // flag, never this. An exception leaving the thread would end the program; after a caught one
    // the flag is still set, so polling stops and the file is reloaded.
    std::thread([file, done] {
        try {
            ufio::backup_and_edit_hw_config(file);
        } catch (const std::exception& e) {
            console::aa_error(e.what());
        }
        *done = true;
    }).detach();
    // The function holds only a weak pointer to itself, since a shared one would form a cycle and
    // never be freed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, done, weak = std::weak_ptr<std::function<void()>>(poll)] {
        if (!*done) {
            // Each unfinished check schedules the next one; if the owning pointer has gone, the
            // chain simply ends.
            if (auto again = weak.lock()) _schedule("hw_config_edit", kPollMs, *again);
            return;
        }
        try {
            instrument_controller_->load_hw_config_file(false, true);
        } catch (const HwConfigFileError& e) {
            app_prompts().show_error(e.title(), e.message());
        }
    };
    // This member keeps the poll alive between timer calls. Opening the editor again replaces it,
    // and an earlier poll that finds its own edit unfinished then cannot reschedule itself.
    hw_config_edit_poll_ = poll;
    _schedule("hw_config_edit", kPollMs, *poll);
}

}  // namespace acquire::shell
