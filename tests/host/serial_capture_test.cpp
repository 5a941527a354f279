/*
 * Checks that bytes stored to the transmit register at offset 0x0C collect as text, through the
 * guest memory map and through a block write made directly on the device.
 */
#include "host/serial_capture.hpp"

#include <gtest/gtest.h>

#include "mem/dc_memory.hpp"

namespace {

using vorda::host::SerialCapture;

TEST(SerialCapture, GuestTextThroughTheMemoryMap) {
  vorda::mem::DcMemory m;
  SerialCapture scif;
  m.map_p4(SerialCapture::kStart, SerialCapture::kEnd, &scif);
  EXPECT_EQ(m.read16(0xFFE80010), 0x60);  // status: transmit ready
  EXPECT_EQ(m.read8(0xFFE80010), 0x60);
  EXPECT_EQ(m.read32(0xFFE8000C), 0u);
  EXPECT_EQ(m.read16(0xFFE80000), 0);
  for (char c : std::string("ok\n")) m.write8(0xFFE8000C, uint8_t(c));
  // The low byte 0x21 is '!', the last character of the expected text.
  m.write32(0xFFE8000C, 0x12345621);  // only the low byte counts
  m.write16(0xFFE80010, 0x41);        // other registers ignore writes
  m.write8(0xFFE80008, 0x42);
  EXPECT_EQ(scif.text(), "ok\n!");
  // This unmapped read yields 0 and is the single fault counted; the accesses above add none.
  EXPECT_EQ(m.read8(0xFFE80028), 0) << "past the window";
  EXPECT_EQ(m.faults.total, 1u);
}

TEST(SerialCapture, BlockWritesGoThroughTheTransmitRegister) {
  SerialCapture scif;
  const uint32_t words[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  scif.write_block32(0xFFE80000, words);  // word 3 lands on offset 0x0C
  EXPECT_EQ(scif.text(), "d");
}

}  // namespace
