// The name under which a camera is shown: its profile's display name, or the
// model text cleaned of libgphoto2's mode suffix and of doubled maker words.
// Pure; callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace HVTetherCameraName {

// "Nikon", "Nikon Z 6 (PTP mode)" gives "Nikon Z 6"; "", "Fujifilm FUJIFILM X-T4"
// gives "FUJIFILM X-T4"; a blank model gives the trimmed maker.
std::string display(std::string_view vendor, std::string_view model);

}  // namespace HVTetherCameraName
