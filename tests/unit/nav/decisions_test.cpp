// How pop-up and floating windows are labelled and found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/navigation.h"
#include "lib/pip.h"

namespace zelk {
namespace {

TEST(NewWindow, PopupLabels) {
  EXPECT_EQ(popup_label(0), "popup-0");
  // The largest 32-bit unsigned value prints in full.
  EXPECT_EQ(popup_label(4294967295u), "popup-4294967295");
}

TEST(FindPip, FirstLabelWithThePrefix) {
  using Labels = std::vector<std::string>;
  // The match is case-sensitive and only at the start. The first matching label in list order
  // wins, and the bare prefix "pip-" also counts.
  EXPECT_EQ(first_pip_label(Labels{"main", "popup-0", "pip-3", "pip-4"}), "pip-3");
  EXPECT_EQ(first_pip_label(Labels{"pip-"}), "pip-");
  EXPECT_EQ(first_pip_label(Labels{"main", "Pip-1", "pip", "popup-pip-2"}), std::nullopt);
}

}  // namespace
}  // namespace zelk
