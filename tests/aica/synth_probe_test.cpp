#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "aica/channels.hpp"

namespace vorda::aica {
namespace {

// First 1, count 2, no path: samples 1 and 2 go to "aica_probe.txt" in the working directory.
TEST(SynthProbe, LogsTheWindow) {
  ASSERT_EQ(chdir(::testing::TempDir().c_str()), 0);
  std::remove("aica_probe.txt");
  ASSERT_EQ(setenv("VORDA_AICA_PROBE", "1,2", 1), 0);

  auto regs = std::make_unique<uint8_t[]>(0x8000);
  auto ram = std::make_unique<uint8_t[]>(0x200000);
  Synth synth;
  synth.init(regs.get(), ram.get());
  regs[0x2800] = 15;
  ram[3] = 0x10;  // 0x1000 at sample 1
  ram[5] = 0x20;  // 0x2000 at sample 2
  auto w = [&](uint32_t reg, uint32_t v) {
    regs[reg] = uint8_t(v);
    regs[reg + 1] = uint8_t(v >> 8);
    synth.write_channel(0, reg, 2);
  };
  w(0x0C, 4);
  w(0x24, 0x0F00);
  w(0x28, 0x0060);
  w(0x00, 0xC200);  // key on, looping
  int16_t l, r;
  synth.mix(l, r);   // sample 0: outside
  w(0x24, 0x0F0F);   // before sample 1: logged
  synth.mix(l, r);   // sample 1: snapshot only
  w(0x24, 0x0F00);
  synth.mix(l, r);   // sample 2: one changed byte
  w(0x24, 0x0F0F);   // before sample 3: not logged
  synth.mix(l, r);

  std::ifstream f("aica_probe.txt");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(),
            "    write ch00 +24 size 2 -> 0F0F (before sample 1)\n"
            "  ch00 fmt0 lp1 CA     1 LSA     0 LEA     4 s0   4096 s1   8192 fp    0 aeg 640/0 TL   0 flt0 L      0 R "
            "  4096 dsp       0\n"
            "sample 1 dry 0 4096 dsp 0 0\n"
            "    write ch00 +24 size 2 -> 0F00 (before sample 2)\n"
            "    changed ch00 +24: 0F -> 00\n"
            "  ch00 fmt0 lp1 CA     2 LSA     0 LEA     4 s0   8192 s1      0 fp    0 aeg 640/0 TL   0 flt0 L   8192 R "
            "  8192 dsp       0\n"
            "sample 2 dry 8192 8192 dsp 0 0\n");
}

}  // namespace
}  // namespace vorda::aica
