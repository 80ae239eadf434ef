#include "bundle/tidewatch_custom_cell.h"

#include "bundle/bundle_globals.h"

#include <cmath>

namespace tw {

namespace {

constexpr const char* kTitle = "Mooringbell";
constexpr const char* kCredit = "Cydia update notices by Quillmoor";
constexpr const char* kReuseIdentifier = "Cell";
constexpr double kLabelY = -15;
constexpr double kUnderLabelY = 20;
constexpr double kLabelHeight = 60;
constexpr double kRowHeight = 75;

struct HorizontalPlacement {
    double x;
    double width;
};

// On an iPad the labels sit over the detail pane, which is narrower upright than lying down.
HorizontalPlacement iPadPlacement(NSInteger deviceOrientation)
{
    if (orientationIsPortrait(deviceOrientation))
        return { -26, 400 };
    return { -25, 640 };
}

// Elsewhere the labels span the whole screen, in whole points.
HorizontalPlacement screenWidePlacement(UIDevice* device)
{
    const double width = device ? std::trunc(device->mainScreenBounds().width) : 0;
    return { 0, std::isfinite(width) && width > 0 ? width : 0 };
}

void configureLabel(UILabel& label, const char* fontName, double size, UIColor color, const char* text)
{
    label.setNumberOfLines(1);
    label.setFont(UIFont::fontWithName(fontName, size));
    label.setText(text);
    label.setBackgroundColor(UIColor::clearColor());
    label.setTextColor(color);
    label.setTextAlignment(NSTextAlignment::Center);
}

} // namespace

tidewatchCustomCell::tidewatchCustomCell(const PaneServices& services)
    : PSTableCustomCell(UITableViewCellStyle::Default, kReuseIdentifier)
    , m_services(services)
    , m_label(std::make_shared<UILabel>())
    , m_underLabel(std::make_shared<UILabel>())
{
}

// The observation must not outlive the cell.
tidewatchCustomCell::~tidewatchCustomCell()
{
    if (m_services.notificationCenter)
        m_services.notificationCenter->removeObserver(this);
}

std::shared_ptr<tidewatchCustomCell> tidewatchCustomCell::initWithSpecifier(const PaneServices& services, PSSpecifier&)
{
    auto cell = std::make_shared<tidewatchCustomCell>(services);
    HorizontalPlacement placement;
    if (deviceIsIPad()) {
        // Laid out by the orientation the root list recorded; later turns arrive as notifications.
        if (services.notificationCenter) {
            std::weak_ptr<tidewatchCustomCell> weakCell = cell;
            services.notificationCenter->addObserver(cell.get(), UIDeviceOrientationDidChangeNotification, [weakCell] {
                if (auto alive = weakCell.lock())
                    alive->orientationChanged();
            });
        }
        placement = iPadPlacement(orientation);
    } else {
        placement = screenWidePlacement(services.device);
    }

    cell->m_label->setFrame({ placement.x, kLabelY, placement.width, kLabelHeight });
    configureLabel(*cell->m_label, "HelveticaNeue-UltraLight", 44, UIColor::blackColor(), kTitle);
    cell->m_label->setAdjustsFontSizeToFitWidth(true);

    cell->m_underLabel->setFrame({ placement.x, kUnderLabelY, placement.width, kLabelHeight });
    configureLabel(*cell->m_underLabel, "HelveticaNeue-Light", 14, UIColor::grayColor(), kCredit);
    cell->m_underLabel->setAdjustsFontSizeToFitWidth(false);

    cell->setBackgroundColor(UIColor::clearColor());
    cell->addSubview(cell->m_label);
    cell->addSubview(cell->m_underLabel);
    return cell;
}

double tidewatchCustomCell::preferredHeightForWidth(double)
{
    return kRowHeight;
}

// The device's own orientation at the moment of the turn; the recorded global is the root
// list's business and stays as it is.
void tidewatchCustomCell::orientationChanged()
{
    if (!m_services.device)
        return;
    const HorizontalPlacement placement = iPadPlacement(m_services.device->orientation());
    m_label->setFrame({ placement.x, kLabelY, placement.width, kLabelHeight });
    m_underLabel->setFrame({ placement.x, kUnderLabelY, placement.width, kLabelHeight });
}

} // namespace tw
