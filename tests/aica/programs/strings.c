/*
 * Compares six words pairwise, then copies, reverses and partly overwrites a sentence, printing it
 * after each change.
 */
#include "rt.h"
static char buffer[256];
static int compare(const char* a, const char* b) {
  while (*a && *a == *b) { ++a; ++b; }
  /* Unsigned bytes decide the order. A prefix sorts first: "alpha" against "alphabet" gives 0 -
     98. */
  return (unsigned char)*a - (unsigned char)*b;
}
static void reverse(char* s) {
  size_t n = strlen(s);
  for (size_t i = 0; i < n / 2; ++i) { char t = s[i]; s[i] = s[n - 1 - i]; s[n - 1 - i] = t; }
}
int main(void) {
  const char* words[] = {"delta", "alpha", "charlie", "bravo", "echo", "alphabet"};
  int order = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) order = order * 3 + (compare(words[i], words[j]) > 0) - (compare(words[i], words[j]) < 0);
  put_dec(order);
  /* 44 covers the 43 characters and the terminator that strlen relies on. */
  memcpy(buffer, "the quick brown fox jumps over the lazy dog", 44);
  reverse(buffer);
  put_str(buffer);
  /* Changes positions 5 to 14 only, so the length stays the same. */
  memset(buffer + 5, '*', 10);
  put_str(buffer);
  put_dec(memcmp(buffer, buffer + 1, 20));
  put_nl();
  return 0;
}
