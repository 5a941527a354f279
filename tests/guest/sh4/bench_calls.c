// Calls and returns (recursion, small functions), computed calls through a
// table of function pointers and a switch-dispatched byte-code machine.
#include "bench.h"

#ifndef ROUNDS
// Stresses calls in three ways each round: a doubly recursive function, indirect calls through a
// table and a switch inside a loop. Their results are folded into one printed total, and noinline
// keeps the small functions as real calls.
#define ROUNDS 12
#endif

__attribute__((noinline)) static u32 fib(u32 n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static u32 op_add(u32 a, u32 b) { return a + b; }
__attribute__((noinline)) static u32 op_xor(u32 a, u32 b) { return a ^ (b << 1); }
__attribute__((noinline)) static u32 op_mul(u32 a, u32 b) { return a * (b | 1); }
// Masking the left count as well turns a rotate by 0 into a shift by 0, not by 32, which C leaves
// undefined.
__attribute__((noinline)) static u32 op_rot(u32 a, u32 b) { return (a >> (b & 31)) | (a << ((32 - b) & 31)); }
static u32 (*const ops[4])(u32, u32) = {op_add, op_xor, op_mul, op_rot};

__attribute__((noinline)) static u32 computed_calls(u32 n) {
  u32 acc = 7;
  // The next target depends on the previous result, so the calls form a chain that cannot be
  // reordered.
  for (u32 i = 0; i < n; ++i) acc = ops[(acc ^ i) & 3](acc, i);
  return acc;
}

// A byte-code machine: a stack of values and a switch per instruction.
static const u8 program[] = {1, 5, 1, 7, 2, 1, 3, 4, 1, 2, 5, 6, 1, 9, 2, 7, 4, 8, 3, 0};

__attribute__((noinline)) static u32 run_machine(u32 steps) {
  u32 stack[16], sp = 0, pc = 0, acc = 0;
  for (u32 i = 0; i < 16; ++i) stack[i] = i;
  for (u32 s = 0; s < steps; ++s) {
    const u8 op = program[pc];
    pc = pc + 1 < sizeof program ? pc + 1 : 0;
    switch (op) {
      case 0: acc += stack[sp & 15]; break;
      // sp may run past 15 or wrap below 0; masking at each access makes the stack a ring of 16
      // slots. The operand fetch wraps pc just as the opcode fetch does.
      case 1: stack[++sp & 15] = program[pc]; pc = pc + 1 < sizeof program ? pc + 1 : 0; break;
      case 2: stack[(sp - 1) & 15] += stack[sp & 15]; --sp; break;
      case 3: stack[sp & 15] *= 3; break;
      case 4: acc ^= stack[sp & 15] << (s & 7); break;
      case 5: stack[sp & 15] = ~stack[sp & 15]; break;
      case 6: acc = acc * 33 + sp; break;
      case 7: stack[sp & 15] >>= 1; break;
      case 8: sp = (sp + 3) & 15; break;
      case 9: acc -= s; break;
    }
  }
  return acc ^ sp;
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    total += fib(20 + (r & 1));
    total ^= computed_calls(100000);
    total += run_machine(300000);
  }
  put_hex("calls", total);
  return 0;
}
