// The root list records the device's orientation on rotation, but only on an iPad.
#include "bundle/bundle_globals.h"
#include "pane_fixture.h"

namespace tw::test {
namespace {

TEST_F(PaneTest, IPadRotationRecordsTheDeviceOrientation)
{
    fake.device.becomeIPad();
    auto controller = openPane();
    EXPECT_EQ(orientation, UIDeviceOrientationPortrait);
    for (NSInteger device : { UIDeviceOrientationLandscapeRight, UIDeviceOrientationFaceDown, UIDeviceOrientationPortraitUpsideDown }) {
        fake.device.m_orientation = device;
        // The interface orientation passed in is not what counts.
        controller->willAnimateRotationToInterfaceOrientation(UIDeviceOrientationPortrait, 0.3);
        EXPECT_EQ(orientation, device);
    }
}

TEST_F(PaneTest, IPhoneRotationChangesNothing)
{
    auto controller = openPane();
    EXPECT_EQ(orientation, UIDeviceOrientationPortrait);
    fake.device.m_orientation = UIDeviceOrientationLandscapeLeft;
    controller->willAnimateRotationToInterfaceOrientation(UIDeviceOrientationLandscapeLeft, 0.3);
    EXPECT_EQ(orientation, UIDeviceOrientationPortrait);
}

TEST(BundleGlobals, PortraitIsOneAndTwoOnly)
{
    for (NSInteger value = -1; value <= 7; ++value)
        EXPECT_EQ(orientationIsPortrait(value), value == 1 || value == 2) << value;
}

} // namespace
} // namespace tw::test
