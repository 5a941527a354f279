/*
 * Walks the program text with pc and the byte tape with p, collects output in a buffer and writes
 * it once at the end.
 */
#include "rt.h"
/* A brainfuck interpreter running "hello world". */
static const char program[] =
    "++++++++[>++++[>++>+++>+++>+<<<<-]>+>+>->>+[<]<-]>>.>---.+++++++..+++.>>.<-.<.+++.------.--------.>>+.>++.";
static unsigned char tape[400];
int main(void) {
  const char* pc = program;
  unsigned char* p = tape;
  char out[128];
  int n = 0;
  while (*pc) {
    switch (*pc) {
      case '>': ++p; break;
      case '<': --p; break;
      case '+': ++*p; break;
      case '-': --*p; break;
      case '.': if (n < 128) out[n++] = (char)*p; break;
      /* d tracks nesting, so the scan stops on the matching bracket; the ++pc after the switch
         then steps past it. */
      case '[': if (!*p) { int d = 1; while (d) { ++pc; d += (*pc == '[') - (*pc == ']'); } } break;
      /* Landing on the opening bracket re-enters the body without a second test, as the cell is
         known to be nonzero. */
      case ']': if (*p) { int d = 1; while (d) { --pc; d += (*pc == ']') - (*pc == '['); } } break;
    }
    ++pc;
  }
  write_out(out, (size_t)n);
  return 0;
}
