// tidewatchCustomCell: the header at the top of the root list, the product's name over a credit
// line. On an iPad it follows the device's rotations; elsewhere its layout is fixed when made.
#pragma once

#include "platform/pane_services.h"
#include "platform/preferences.h"

#include <memory>

namespace tw {

class tidewatchCustomCell final : public PSTableCustomCell {
public:
    explicit tidewatchCustomCell(const PaneServices& services);
    ~tidewatchCustomCell() override;

    // initWithSpecifier:: the cell laid out for the device; null when it cannot be made.
    static std::shared_ptr<tidewatchCustomCell> initWithSpecifier(const PaneServices& services, PSSpecifier& specifier);
    double preferredHeightForWidth(double width) override;
    void orientationChanged();

    const std::shared_ptr<UILabel>& label() const { return m_label; }
    const std::shared_ptr<UILabel>& underLabel() const { return m_underLabel; }

private:
    PaneServices m_services;
    std::shared_ptr<UILabel> m_label;
    std::shared_ptr<UILabel> m_underLabel;
};

} // namespace tw
