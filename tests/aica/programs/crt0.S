@ Start-up for the test programs: own stack in .bss, main, exit with its result.
  .text
  .global _start
_start:
  ldr sp, =stack_top
  bl main
  swi 0x900001
  .ltorg

  .bss
  .balign 8
  .space 16384
stack_top:
