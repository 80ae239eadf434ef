// The header at the top of the root list: its two labels placed by device and orientation, and on
// an iPad moved when the device turns.
#include "bundle/bundle_globals.h"
#include "bundle/tidewatch_custom_cell.h"
#include "pane_fixture.h"

namespace tw::test {
namespace {

// The title's y; the credit line sits below it at kUnderLabelY. Both labels share kHeight.
constexpr double kLabelY = -15;
constexpr double kUnderLabelY = 20;
constexpr double kHeight = 60;

class HeaderCellTest : public PaneTest {
protected:
    // As the host does: the root list is made first (recording the device), then the header row.
    std::shared_ptr<tidewatchCustomCell> openHeader()
    {
        // Kept in m_root so the root list stays alive while the header is tested.
        m_root = openPane();
        PSSpecifier row(PSCellType::Custom, { { "cellClass", "tidewatchCustomCell" } });
        return tidewatchCustomCell::initWithSpecifier(services(), row);
    }

    // Both labels share x and width and differ only in y.
    static void expectPlacement(const tidewatchCustomCell& cell, double x, double width)
    {
        EXPECT_EQ(cell.label()->frame(), (CGRect { x, kLabelY, width, kHeight }));
        EXPECT_EQ(cell.underLabel()->frame(), (CGRect { x, kUnderLabelY, width, kHeight }));
    }

    // The device value changes before the notification is posted, so observers read the new
    // orientation.
    void turnDevice(NSInteger to)
    {
        fake.device.m_orientation = to;
        fake.notificationCenter.postNotificationName(UIDeviceOrientationDidChangeNotification);
    }

    std::shared_ptr<tidewatchController> m_root;
};

// The expected iPad x and label width for one device orientation.
struct OrientationCase {
    NSInteger orientation;
    double iPadX;
    double iPadWidth;
};

// Upright the labels sit over the narrower detail pane; lying down, flat or unknown, the wider one.
const OrientationCase kOrientations[] = {
    { UIDeviceOrientationUnknown, -25, 640 },
    { UIDeviceOrientationPortrait, -26, 400 },
    { UIDeviceOrientationPortraitUpsideDown, -26, 400 },
    { UIDeviceOrientationLandscapeLeft, -25, 640 },
    { UIDeviceOrientationLandscapeRight, -25, 640 },
    { UIDeviceOrientationFaceUp, -25, 640 },
    { UIDeviceOrientationFaceDown, -25, 640 },
};

class HeaderPlacement : public HeaderCellTest, public ::testing::WithParamInterface<OrientationCase> { };

TEST_P(HeaderPlacement, IPadFollowsTheRecordedOrientation)
{
    fake.device.becomeIPad();
    fake.device.m_orientation = GetParam().orientation;
    auto cell = openHeader();
    expectPlacement(*cell, GetParam().iPadX, GetParam().iPadWidth);
    // On an iPad the header registers exactly one orientation observer.
    EXPECT_EQ(fake.notificationCenter.observerCount(UIDeviceOrientationDidChangeNotification), 1u);
}

TEST_P(HeaderPlacement, IPhoneSpansTheScreenWhateverTheOrientation)
{
    fake.device.m_orientation = GetParam().orientation;
    auto cell = openHeader();
    // x 0 and the whole screen width, 375 here, in every orientation.
    expectPlacement(*cell, 0, 375);
    // No observer on an iPhone, so the turn below leaves the placement unchanged.
    EXPECT_EQ(fake.notificationCenter.observerCount(UIDeviceOrientationDidChangeNotification), 0u);
    turnDevice(UIDeviceOrientationLandscapeLeft);
    expectPlacement(*cell, 0, 375);
}

// Instances are named by the raw orientation number.
INSTANTIATE_TEST_SUITE_P(Orientations, HeaderPlacement, ::testing::ValuesIn(kOrientations),
    [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

// A turn reads the device afresh; the orientation the root list recorded is left alone.
TEST_F(HeaderCellTest, IPadTurnMovesBothLabelsAndLeavesTheRecordedOrientation)
{
    fake.device.becomeIPad();
    auto cell = openHeader();
    // Opened under the default Portrait orientation, which gives the upright placement.
    expectPlacement(*cell, -26, 400);
    // Turns through every case in order, including from lying down back to upright.
    for (const OrientationCase& turn : kOrientations) {
        turnDevice(turn.orientation);
        expectPlacement(*cell, turn.iPadX, turn.iPadWidth);
    }
    // After all the turns, the shared orientation still holds the value the root list recorded.
    EXPECT_EQ(orientation, UIDeviceOrientationPortrait);
}

TEST_F(HeaderCellTest, ScreenWidthIsTruncatedToWholePoints)
{
    fake.device.m_mainScreenBounds = { 0, 0, 414.9, 736 };
    // A width of 414.9 becomes 414.
    expectPlacement(*openHeader(), 0, 414);
}

TEST_F(HeaderCellTest, AGoneCellNoLongerObserves)
{
    fake.device.becomeIPad();
    auto cell = openHeader();
    // The weak pointer expiring proves that the test held the only owner.
    std::weak_ptr<tidewatchCustomCell> watch = cell;
    cell.reset();
    EXPECT_TRUE(watch.expired());
    // Destroying the cell removed its observer.
    EXPECT_EQ(fake.notificationCenter.observerCount(UIDeviceOrientationDidChangeNotification), 0u);
    turnDevice(UIDeviceOrientationLandscapeLeft); // must reach nothing
}

TEST_F(HeaderCellTest, TitleShrinksToFitCreditKeepsItsSize)
{
    auto cell = openHeader();
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->style(), UITableViewCellStyle::Default);
    EXPECT_EQ(cell->backgroundColor(), UIColor::clearColor());
    ASSERT_EQ(cell->subviews().size(), 2u);
    EXPECT_EQ(cell->subviews()[0], cell->label());
    EXPECT_EQ(cell->subviews()[1], cell->underLabel());

    const UILabel& title = *cell->label();
    EXPECT_EQ(title.text(), "Mooringbell");
    EXPECT_EQ(title.font(), UIFont::fontWithName("HelveticaNeue-UltraLight", 44));
    EXPECT_EQ(title.textColor(), UIColor::blackColor());
    EXPECT_TRUE(title.adjustsFontSizeToFitWidth());

    const UILabel& credit = *cell->underLabel();
    EXPECT_FALSE(credit.text().empty());
    EXPECT_EQ(credit.font(), UIFont::fontWithName("HelveticaNeue-Light", 14));
    EXPECT_EQ(credit.textColor(), UIColor::grayColor());
    EXPECT_FALSE(credit.adjustsFontSizeToFitWidth());

    for (const UILabel* label : { &title, &credit }) {
        EXPECT_EQ(label->numberOfLines(), 1);
        EXPECT_EQ(label->textAlignment(), NSTextAlignment::Center);
        EXPECT_EQ(label->backgroundColor(), UIColor::clearColor());
    }
    // The preferred height is 75 for any width, including zero and very large widths.
    for (double width : { 0.0, 320.0, 1e9 })
        EXPECT_EQ(cell->preferredHeightForWidth(width), 75);
}

// Without a device or a notification center the header still shows, laid out as best it can.
TEST_F(HeaderCellTest, MissingServicesStillGiveAHeader)
{
    fake.device.becomeIPad();
    // Opened only so the orientation is recorded; the controller itself is dropped at once.
    openPane();
    // Empty services: no device and no notification center.
    PaneServices none;
    PSSpecifier row(PSCellType::Custom, {});
    auto cell = tidewatchCustomCell::initWithSpecifier(none, row);
    ASSERT_TRUE(cell);
    expectPlacement(*cell, -26, 400);
    // Called directly, since no notification center exists to deliver a turn; the placement stays
    // as it was.
    cell->orientationChanged();
    expectPlacement(*cell, -26, 400);
}

} // namespace
} // namespace tw::test
