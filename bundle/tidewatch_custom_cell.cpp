#include "bundle/tidewatch_custom_cell.h"

namespace tw {

tidewatchCustomCell::tidewatchCustomCell(const PaneServices& services)
    : PSTableCustomCell(UITableViewCellStyle::Default, "Cell")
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

// TODO(header cell): geometry by device and recorded orientation, fonts, colours, observation.
std::shared_ptr<tidewatchCustomCell> tidewatchCustomCell::initWithSpecifier(const PaneServices& services, PSSpecifier&)
{
    return std::make_shared<tidewatchCustomCell>(services);
}

double tidewatchCustomCell::preferredHeightForWidth(double)
{
    return 75;
}

// TODO(header cell): move and resize both labels by the device's current orientation.
void tidewatchCustomCell::orientationChanged() { }

} // namespace tw
