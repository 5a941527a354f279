// The BIOS guest programs' runtime: the system calls through their vectors
// and text output into a RAM buffer that the host reads after the run.
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;

#define OUT_LENGTH (*(volatile u32*)0x8C2FFFF0)
#define OUT_TEXT ((volatile char*)0x8C300000)

typedef u32 (*bios_call)(u32 r4, u32 r5, u32 r6, u32 r7);
#define VECTOR(address) ((bios_call)(*(volatile u32*)(address)))

static inline u32 sysinfo(u32 fn, u32 r4) { return VECTOR(0x8C0000B0)(r4, 0, 0, fn); }
static inline u32 flashrom(u32 fn, u32 r4, u32 r5, u32 r6) { return VECTOR(0x8C0000B8)(r4, r5, r6, fn); }
static inline u32 gdrom(u32 fn, u32 r4, u32 r5) { return VECTOR(0x8C0000BC)(r4, r5, 0, fn); }
static inline u32 gdrom2(u32 fn, u32 r4, u32 r5) { return VECTOR(0x8C0000C0)(r4, r5, 0, fn); }
static inline u32 gdrom_misc(u32 fn) { return VECTOR(0x8C0000BC)(0, 0, 0xFFFFFFFFu, fn); }
static inline u32 sysmisc(u32 fn) { return VECTOR(0x8C0000E0)(fn, 0, 0, 0); }
u32 romfont_call(u32 fn);

static void out_char(char c) {
  u32 n = OUT_LENGTH;
  OUT_TEXT[n] = c;
  OUT_LENGTH = n + 1;
}

static void out_str(const char* s) {
  while (*s) out_char(*s++);
}

static void out_hex(u32 v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out_char("0123456789abcdef"[(v >> (4 * i)) & 15]);
}

// "label=xxxxxxxx\n"
static void out_word(const char* label, u32 v) {
  out_str(label);
  out_char('=');
  out_hex(v, 8);
  out_char('\n');
}

// Waits for a request the way a game does: the main loop, then the check.
static u32 gdrom_wait(u32 id, u32* results) {
  for (;;) {
    gdrom(2, 0, 0);
    u32 s = gdrom(1, id, (u32)results);
    if (s != 1) return s;
  }
}

// Sends a command and waits for it; returns the final state.
static u32 gdrom_command(u32 command, u32* params, u32* results) {
  u32 id;
  while ((id = gdrom(0, command, (u32)params)) == 0) gdrom(2, 0, 0);
  return gdrom_wait(id, results);
}
