// The device the host stands in for, chosen at start: its model identifier, screen in points
// (CSS pixels in the browser) and current orientation, which the rotate control changes.
#pragma once

#include <optional>
#include <string>

namespace tw::host {

// UIKit's device orientations.
enum class DeviceOrientation : long {
    unknown = 0,
    portrait = 1,
    portraitUpsideDown = 2,
    landscapeLeft = 3,
    landscapeRight = 4,
    faceUp = 5,
    faceDown = 6,
};

struct DeviceProfile {
    std::string name; // "iphone" or "ipad"
    std::string model; // the model identifier, as "hw.machine" names it
    double portraitWidth = 0;
    double portraitHeight = 0;
    DeviceOrientation orientation = DeviceOrientation::portrait;

    bool isPortrait() const { return orientation == DeviceOrientation::portrait || orientation == DeviceOrientation::portraitUpsideDown; }
    bool isPad() const { return model.find("iPad") != std::string::npos; }
    // The screen as the Settings app draws it now: an iPad turns with the device, an iPhone's
    // Settings app stays upright.
    bool screenIsPortrait() const { return !isPad() || isPortrait(); }
    double width() const { return screenIsPortrait() ? portraitWidth : portraitHeight; }
    double height() const { return screenIsPortrait() ? portraitHeight : portraitWidth; }
    // The width of the pane beside the root list on an iPad; the whole screen on an iPhone.
    double detailWidth() const { return isPad() ? (isPortrait() ? 468 : 704) : width(); }
    // Portrait to landscape (left) and back.
    void rotate() { orientation = isPortrait() ? DeviceOrientation::landscapeLeft : DeviceOrientation::portrait; }
};

// "iphone": an iPhone 375 by 667 points; "ipad": an iPad 768 by 1024. Nullopt for other names.
std::optional<DeviceProfile> deviceProfileNamed(const std::string& name);

} // namespace tw::host
