// Where the floating call window goes and which sizes the page may give it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lib/pip.h"

namespace zelk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();

// Only the work area and the scale take part in placement.
Monitor area(int32_t x, int32_t y, uint32_t width, uint32_t height, double scale) {
  Monitor m;
  m.work_area_position = {x, y};
  m.work_area_size = {width, height};
  m.scale_factor = scale;
  return m;
}

// Each case is logical times scale rounded to the nearest whole pixel, so 481 × 1.5 = 721.5 gives
// 722. Negative products and NaN give 0. Infinity and 5e9 clamp to the uint32 maximum, and
// 4294967294.6 rounds up to exactly that maximum.
TEST(Placement, PhysicalExtentRoundsAndSaturates) {
  struct Case {
    double logical, scale;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {720, 1.5, 1080}, {481, 1.5, 722},  // 721.5 rounds up
      {333.5, 1, 334},  {100, 1.25, 125}, {-0.4, 1, 0}, {-0.5, 1, 0}, {-100, 1, 0},
      {kNaN, 1.5, 0},   {kInf, 1, kU32Max}, {5e9, 1, kU32Max}, {4294967294.6, 1, kU32Max},
  };
  for (const auto& c : cases)
    EXPECT_EQ(physical_extent(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
}

// The margin is 16 physical pixels times the scale, truncated toward zero, so 1.1 gives 17.6 and
// keeps 17. NaN gives 0, and products beyond int32's range clamp to its maximum or minimum.
TEST(Placement, MarginTruncatesAndSaturates) {
  struct Case {
    double scale;
    int32_t expected;
  };
  const std::vector<Case> cases = {{1, 16},    {1.25, 20},       {1.1, 17},        {1.5, 24},
                                   {2, 32},    {kNaN, 0},        {1e12, kI32Max}, {-1e12, kI32Min}};
  for (const auto& c : cases) EXPECT_EQ(pip_margin(c.scale), c.expected) << c.scale;
}

// Each expected corner is the work area's far edge minus the extent minus the margin on each axis.
// At scale 1.5 that is 1920 − 720 − 24 = 1176 and 1040 − 510 − 24 = 506. An axis whose extent does
// not fit is expected at the area's origin on that axis.
TEST(Placement, Corner) {
  struct Case {
    std::string name;
    Monitor monitor;
    PhysicalSize extent;
    PhysicalPosition expected;
  };
  // When kI32Max − 100 plus the width 1000 passes int32's range, x is expected at the origin,
  // while y is still placed as usual: 1040 − 340 − 16 = 684.
  const std::vector<Case> cases = {
      {"scale 1.5", area(0, 0, 1920, 1040, 1.5), {720, 510}, {1176, 506}},
      {"scale 1.25", area(0, 0, 1920, 1040, 1.25), {720, 510}, {1180, 510}},
      {"scale 1.1", area(0, 0, 1920, 1040, 1.1), {720, 510}, {1183, 513}},
      {"offset work area", area(1920, 32, 2560, 1408, 1), {480, 340}, {3984, 1084}},
      {"negative origin", area(-1280, -100, 1280, 1024, 1), {480, 340}, {-496, 568}},
      {"wider than the area", area(100, 50, 1920, 1040, 1), {2000, 500}, {100, 574}},
      {"taller than the area", area(0, 0, 1920, 1040, 1), {480, 1100}, {1424, 0}},
      // The sums wrap in 32 bits: a saturated extent plus the margin is 15.
      {"extent wraps with the margin", area(0, 0, 1920, 1040, 1), {kU32Max, kU32Max}, {1905, 1025}},
      {"origin plus width wraps", area(kI32Max - 100, 0, 1000, 1040, 1), {480, 340}, {kI32Max - 100, 684}},
  };
  for (const auto& c : cases) {
    const PhysicalPosition got = pip_corner(c.monitor, c.extent);
    EXPECT_EQ(got.x, c.expected.x) << c.name;
    EXPECT_EQ(got.y, c.expected.y) << c.name;
  }
}

// The first monitor argument wins over the second, as the 2464 = 1920 + 1280 − 720 − 16 corner on
// the right monitor shows. With neither monitor, or with neither a requested size nor an outer
// size, no position is given.
TEST(Placement, MonitorAndExtentChoice) {
  const Monitor left = area(0, 0, 1920, 1040, 1.5);
  const Monitor right = area(1920, 0, 1280, 984, 1);
  const PhysicalSize outer{720, 510};

  // The main window's monitor wins even when the floating window is elsewhere.
  EXPECT_EQ(pip_placement(right, left, std::nullopt, outer), (PhysicalPosition{2464, 458}));
  // With the first monitor absent, the second is used: the left area at scale 1.5 gives 1176, 506.
  EXPECT_EQ(pip_placement(std::nullopt, left, std::nullopt, outer), (PhysicalPosition{1176, 506}));
  EXPECT_EQ(pip_placement(std::nullopt, std::nullopt, std::nullopt, outer), std::nullopt);
  // No size given and no outer size known: left where it is.
  EXPECT_EQ(pip_placement(left, left, std::nullopt, std::nullopt), std::nullopt);
  // A logical size is converted at the chosen monitor's scale, frame left out.
  EXPECT_EQ(pip_placement(left, right, LogicalSize{480, 340}, outer), (PhysicalPosition{1176, 506}));
  // A NaN size converts to a zero extent, so the corner is the far edge less only the 24-pixel
  // margin: 1920 − 24 = 1896 and 1040 − 24 = 1016.
  EXPECT_EQ(pip_placement(left, std::nullopt, LogicalSize{kNaN, kNaN}, outer), (PhysicalPosition{1896, 1016}));
  // At scale 1, a height of 1200 does not fit the 984-high area, so y is the origin 0. Meanwhile x
  // is 1920 + 1280 − 320 − 16 = 2864.
  EXPECT_EQ(pip_placement(right, std::nullopt, LogicalSize{320, 1200}, std::nullopt),
            (PhysicalPosition{2864, 0}));
}

// A missing window is reported before the size is looked at, so a NaN width with no window still
// gives "no floating window". A non-finite dimension gives "bad size". Finite sizes are clamped to
// 320–1600 wide and 220–1200 high with fractions kept, so −50 × 0 becomes 320 × 220.
TEST(ResizePip, ChecksThenClamps) {
  struct Case {
    bool found;
    double width, height;
    std::string error;  // empty: success with the size below
    double got_width = 0, got_height = 0;
  };
  const std::vector<Case> cases = {
      {false, kNaN, 300, "no floating window"},
      {false, 480, 340, "no floating window"},
      {true, 480, kInf, "bad size"},
      {true, kNaN, 340, "bad size"},
      {true, -kInf, 340, "bad size"},
      {true, 100, 5000, "", 320, 1200},
      {true, 2000, 100, "", 1600, 220},
      {true, -50, 0, "", 320, 220},
      {true, 640.5, 480.25, "", 640.5, 480.25},
  };
  for (const auto& c : cases) {
    const auto got = resize_pip_size(c.found, c.width, c.height);
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    // An empty error string marks a case that must succeed with the listed size.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error(), c.error) << name;
    } else {
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(got->width, c.got_width) << name;
      EXPECT_EQ(got->height, c.got_height) << name;
    }
  }
}

}  // namespace
}  // namespace zelk
