// A switch-dispatched byte-code machine whose steps call out of the machine
// (a helper does one of its operations, as an interpreter's I/O would): the
// dispatching function saves and restores PR, and a run takes some 75,000
// steps through the one switch.
#include "bench.h"

enum { PUSH, LOAD, STORE, ADD, SUB, MIX, XOR, JNZ, JMP, HALT };

// for (i = m[0]; i; --i) m[1] = mix(m[1] ^ i, 33) + i
static const u8 code[] = {
    LOAD, 0, JNZ, 7, HALT, 0, 0,         // 0: while m[0]
    LOAD, 1, LOAD, 0, XOR, PUSH, 33,     // 7: m[1] ^ i, 33
    MIX, LOAD, 0, ADD, STORE, 1,         // 14: mix(...) + i -> m[1]
    LOAD, 0, PUSH, 1, SUB, STORE, 0,     // 20: --i
    JMP, 0,                              // 27: loop
};

__attribute__((noinline)) static u32 mix(u32 v, u32 k) { return (v ^ (v >> 7)) * (k | 1u) + 0x9E3779B9u; }

__attribute__((noinline)) static u32 run(u32 count, u32 seed) {
  u32 stack[16], m[4] = {count, seed, 0, 0};
  u32 sp = 0, pc = 0, steps = 0;
  for (;;) {
    ++steps;
    switch (code[pc++]) {
      case PUSH: stack[sp++] = code[pc++]; break;
      case LOAD: stack[sp++] = m[code[pc++] & 3]; break;
      case STORE: m[code[pc++] & 3] = stack[--sp]; break;
      case ADD: --sp; stack[sp - 1] += stack[sp]; break;
      case SUB: --sp; stack[sp - 1] -= stack[sp]; break;
      case MIX: --sp; stack[sp - 1] = mix(stack[sp - 1], stack[sp]); break;
      case XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
      // Without a branch: GCC's SH-4 back end drops the test in front of
      // such a branch at -O1 and above.
      case JNZ: {
        const u32 v = stack[--sp], taken = 0u - ((v | (0u - v)) >> 31);
        pc = (code[pc] & taken) | ((pc + 1) & ~taken);
        break;
      }
      case JMP: pc = code[pc]; break;
      case HALT: return m[1] ^ steps;
      default: return 0;  // the epilogue's PR load lies outside the cases
    }
    sp &= 15;
  }
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < 4; ++r) total = total * 7u + run(5000, r);
  put_hex("vm", total);
  return 0;
}
