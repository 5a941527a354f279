// Calls every BIOS system call through its vector and prints the results.
#include "bios_guest.h"

// Serves in turn as the partition's offset and size, the parameter block of command 40 and the
// drive status.
static u32 words[4];
static u8 bytes[32];

static void out_bytes(const char* label, const volatile u8* p, u32 n) {
  out_str(label);
  out_char('=');
  for (u32 i = 0; i < n; ++i) out_hex(p[i], 2);
  out_char('\n');
}

int main(void) {
  out_word("sysinfo0", sysinfo(0, 0));
  out_bytes("identity", (const volatile u8*)0x8C000068, 24);
  out_word("sysinfo2.9", sysinfo(2, 9));
  out_word("sysinfo2.10", sysinfo(2, 10));
  out_word("sysinfo3", sysinfo(3, 0));
  out_word("sysinfo4", sysinfo(4, 0));

  out_word("font0", romfont_call(0));
  out_word("font1", romfont_call(1));
  out_word("font2", romfont_call(2));
  out_word("font3", romfont_call(3));

  for (u32 p = 0; p < 6; ++p) {
    // The fill value shows up in the printed offset and size when a call leaves them unwritten.
    words[0] = words[1] = 0xEEEEEEEE;
    out_word("partition", flashrom(0, p, (u32)words, 0));
    out_word(" offset", words[0]);
    out_word(" size", words[1]);
  }
  out_word("read", flashrom(1, 0x1A000, (u32)bytes, 16));
  out_bytes("factory", bytes, 16);
  bytes[0] = 0x0F;
  bytes[1] = 0xF0;
  out_word("write", flashrom(2, 0x14000, (u32)bytes, 2));
  // Second write to the same two bytes with no delete between. Flash that can only clear bits ends
  // up with 0x0F & 0x3C = 0x0C and 0xF0 & 0x3C = 0x30, not with 0x3C twice.
  bytes[0] = bytes[1] = 0x3C;
  flashrom(2, 0x14000, (u32)bytes, 2);
  // Reads back into a different part of the buffer, so the source bytes cannot pass for flash
  // contents.
  flashrom(1, 0x14000, (u32)bytes + 8, 2);
  out_bytes("written", bytes + 8, 2);
  out_word("delete", flashrom(3, 0x14000, 0, 0));
  flashrom(1, 0x14000, (u32)bytes + 8, 2);
  out_bytes("deleted", bytes + 8, 2);
  out_word("flash5", flashrom(5, 0, 0, 0));

  out_word("misc0", gdrom_misc(0));
  out_word("misc1", gdrom_misc(1));
  out_word("misc2", gdrom_misc(2));
  out_word("init", gdrom(3, 0, 0));
  // The only parameter is the destination address; the reply is printed below as 15 characters and
  // one hex byte.
  words[0] = (u32)bytes;
  u32 id = gdrom2(0, 40, (u32)words);
  out_word("send", id);
  // Checked before the main loop call has had a chance to run the command, then twice after it to
  // show what a repeated check of the same id returns.
  out_word("busy", gdrom2(1, id, 0));
  out_word("mainloop", gdrom2(2, 0, 0));
  u32 results[4];
  out_word("check", gdrom2(1, id, (u32)results));
  out_word("again", gdrom2(1, id, (u32)results));
  bytes[16] = 0;
  out_str("version=");
  for (u32 i = 0; i < 15; ++i) out_char(bytes[i]);
  out_hex(bytes[15], 2);
  out_char('\n');
  out_word("status", gdrom(4, (u32)words, 0));
  out_word(" drive", words[0]);
  out_word(" type", words[1]);
  out_word("stream", gdrom(6, 0, 0));
  out_word("fn20", gdrom(20, 0, 0));

  out_word("sysmisc0", sysmisc(0));
  out_word("sysmisc1", sysmisc(1));
  out_word("sysmisc2", sysmisc(2));
  // The return value ends in r0, where the host picks it up after the run.
  return 0x5A;
}
