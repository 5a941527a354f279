// The game extensions take their fixed places in the shell's registry whatever order the link
// gives their static initialisers (this test is built twice, its objects in opposite orders).
#include "host/extension.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ExtensionRegistry, FixedOrderWhateverTheLinkOrder) {
  std::vector<std::string> names;
  for (const vorda::host::Extension* e : vorda::host::extensions()) names.push_back(e->name());
  EXPECT_EQ(names, (std::vector<std::string>{"BKDC practice maps", "BK Options", "BK menu type",
                                             "BK keyboard, mouse and gamepads", "BK Dreamcast widescreen"}));
}
