// A switch-dispatched byte-code machine running a program with loops, calls
// of its own and a small memory: the dispatch of an interpreter.
#include "bench.h"

#ifndef ROUNDS
#define ROUNDS 20
#endif

enum { PUSH, LOAD, STORE, ADD, SUB, MUL, AND, XOR, SHR, DUP, DROP, JNZ, JMP, CALL, RET, HALT };

// for (i = N; i; --i) { m[1] = (m[1] ^ i) * 33 + f(i); } with f(x) = (x & 15) * x >> 2
static const u8 code[] = {
    PUSH, 200, STORE, 0,                      // 0: m[0] = 200
    LOAD, 0, JNZ, 11, HALT, 0, 0,             // 4: while m[0]
    LOAD, 1, LOAD, 0, XOR, PUSH, 33, MUL,     // 11: (m[1] ^ i) * 33
    LOAD, 0, CALL, 36, ADD, STORE, 1,         // 19: + f(i) -> m[1]
    LOAD, 0, PUSH, 1, SUB, STORE, 0, JMP, 4,  // 26: --i, loop
    0,                                        // 35: padding
    DUP, PUSH, 15, AND, MUL, PUSH, 2, SHR, RET,  // 36: f
};

__attribute__((noinline)) static u32 run(u32 seed) {
  u32 stack[64], calls[16], m[4] = {0, seed, 0, 0};
  u32 sp = 0, cp = 0, pc = 0, steps = 0;
  for (;;) {
    ++steps;
    const u8 op = code[pc++];
    switch (op) {
      case PUSH: stack[sp++] = code[pc++]; break;
      case LOAD: stack[sp++] = m[code[pc++] & 3]; break;
      case STORE: m[code[pc++] & 3] = stack[--sp]; break;
      case ADD: --sp; stack[sp - 1] += stack[sp]; break;
      case SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case MUL: --sp; stack[sp - 1] *= stack[sp]; break;
      case AND: --sp; stack[sp - 1] &= stack[sp]; break;
      case XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      case SHR: --sp; stack[sp - 1] >>= stack[sp] & 31; break;
      case DUP: stack[sp] = stack[sp - 1]; ++sp; break;
      case DROP: --sp; break;
      case JNZ: pc = stack[--sp] ? code[pc] : pc + 1; break;
      case JMP: pc = code[pc]; break;
      case CALL: calls[cp++ & 15] = pc + 1; pc = code[pc]; break;
      case RET: pc = calls[--cp & 15]; break;
      case HALT: return m[1] ^ steps;
    }
    sp &= 63;
  }
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS * 100; ++r) total = total * 7u + run(r);
  put_hex("vm", total);
  return 0;
}
