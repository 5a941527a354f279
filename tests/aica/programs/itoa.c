/*
 * Formats nine values in bases 10, 16 and a varying third base into one line, then writes it in a
 * single call.
 */
#include "rt.h"
static char* format(char* out, int32_t v, int base) {
  char tmp[34];
  int n = 0;
  /* Negating as unsigned also covers 0x80000000, whose magnitude does not fit in int32_t. */
  uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  /* Digits come out lowest first; do-while still yields "0" for zero. */
  do { tmp[n++] = "0123456789abcdefghijklmnopqrstuvwxyz"[u % (uint32_t)base]; u /= (uint32_t)base; } while (u);
  if (v < 0) *out++ = '-';
  while (n) *out++ = tmp[--n];
  *out++ = ' ';
  return out;
}
int main(void) {
  char line[400];
  char* p = line;
  int32_t values[] = {0, 1, -1, 2147483647, (int32_t)0x80000000u, 1000000, -98765, 36, 255};
  for (int i = 0; i < 9; ++i) { p = format(p, values[i], 10); p = format(p, values[i], 16); p = format(p, values[i], 7 + i); }
  *p++ = '\n';
  write_out(line, (size_t)(p - line));
  return 0;
}
