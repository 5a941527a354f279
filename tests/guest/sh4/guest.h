// Minimal runtime of the SH-4 test programs: Linux-style system calls
// (TRAPA #0x10 + argument count, R3 = call number) and hex printing.
#pragma once

typedef unsigned int u32;
typedef int s32;
typedef unsigned short u16;
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned long long u64;

// The register variables pin the arguments to the registers the trap reads; 0x13 is 0x10 plus
// three arguments. The memory clobber makes the compiler finish its stores to the buffer before
// the trap.
static inline int sys_write(int fd, const void* buf, u32 len) {
  register int r3 __asm__("r3") = 4;
  register int r4 __asm__("r4") = fd;
  register const void* r5 __asm__("r5") = buf;
  register u32 r6 __asm__("r6") = len;
  register int r0 __asm__("r0");
  __asm__ volatile("trapa #0x13" : "=r"(r0) : "r"(r3), "r"(r4), "r"(r5), "r"(r6) : "memory");
  return r0;
}

static inline void sys_exit(int status) {
  register int r3 __asm__("r3") = 1;
  register int r4 __asm__("r4") = status;
  __asm__ volatile("trapa #0x11" : : "r"(r3), "r"(r4) : "memory");
  // Keeps control from running on into the caller if the trap returns.
  for (;;) {
  }
}

static inline u32 str_len(const char* s) {
  u32 n = 0;
  while (s[n]) n++;
  return n;
}

static inline void put_str(const char* s) { sys_write(1, s, str_len(s)); }

static inline void put_hex(const char* label, u32 v) {
  // The label is cut at 40 characters, so a line needs at most 40 + 1 + 8 + 1 = 50 bytes.
  char buf[64];
  u32 n = 0;
  while (*label && n < 40) buf[n++] = *label++;
  buf[n++] = '=';
  for (int i = 7; i >= 0; --i) buf[n++] = "0123456789abcdef"[(v >> (4 * i)) & 15];
  buf[n++] = '\n';
  sys_write(1, buf, n);
}
