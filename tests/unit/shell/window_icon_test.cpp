#include <gtest/gtest.h>

#include "platform/context/context.h"

namespace zelk::context {
namespace {

TEST(DefaultWindowIcon, IsTheApplicationIconAt32PixelsInRgba) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  // The mark has transparent corners and an opaque middle.
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_GT(icon->rgba[(16 * 32 + 16) * 4 + 3], 0);
}

}  // namespace
}  // namespace zelk::context
