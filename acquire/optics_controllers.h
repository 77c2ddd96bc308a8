// The illumination, optomech (camera and stage), image-template and APD
// controllers of the instrument-control package, built on one shared optics
// state: the light and laser states, the stage's displacement from home, the
// stored excitation spot, the current image and the current constriction
// template.
//
// Images come from the camera driver (the simulated instrument's camera with
// "-f", which then draws the cartridge for the stage position and lights;
// none when no camera opens). Templates are cut, matched, saved and loaded
// with the image-processing module and the file layer. Stage moves, the
// lasers and the two lights go to their drivers and outputs
// (optics_hardware.h); the stored excitation spot is the configuration's
// EXCITATION_XY, the detection XY is held here only (copied from the last
// laser centroid). While `stay_in_focus_plane_bool` is on and a focal plane
// is mapped, stage moves that change x or y end on the plane. The alignment searches (focus, electrode edge and
// reference, constriction, laser spots), the z-stack and the beam size are
// those of acquire/optics_searches.h; the calibrations' insides (power
// calibration, APD gain scan and fit, laser equilibration) are stand-ins that
// print one line and give a plausible answer.
#pragma once

#include "acquire/optics_hardware.h"
#include "acquire/sub_controllers.h"

#include <memory>

namespace vantorel {
class FluorCam;
}

namespace acquire {

struct OpticsControllers {
    std::unique_ptr<IlluminationController> illumination_controller;
    std::unique_ptr<OptomechController> optomech_controller;
    std::unique_ptr<ImageTemplateController> image_template_controller;
    std::unique_ptr<ApdController> apd_controller;
};

// The hardware configuration's key of the stored excitation spot, [x, y].
inline constexpr const char* kExcitationXyKey = "EXCITATION_XY";

// `camera` may be null (no camera: every image is nothing). `image_color_channel`
// is the configuration's IMAGE_COLOR_CHANNEL. Without `hardware` every stage
// move, light and laser switch fails with its message.
OpticsControllers make_optics_controllers(int number_of_lasers,
                                          std::shared_ptr<vantorel::FluorCam> camera,
                                          int image_color_channel = 1,
                                          OpticsHardware hardware = {});

// The camera for the instrument: the simulated one when `simulated`, else
// the platform's driver, or nothing when it cannot open (console line).
std::shared_ptr<vantorel::FluorCam> open_camera(bool simulated);

}  // namespace acquire
