/* SH-4 test programs: linked inside 0x0C010000-0x0CFFFFFF, stack in .bss. */
ENTRY(_start)
SECTIONS
{
  PROVIDE(__fpscr_init = 0x00080000);  /* double precision, round to nearest */
  . = 0x0C010000;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(4096);  /* data off the code pages: qemu retranslates written code pages */
  .data : { *(.data .data.*) *(.got.plt) *(.got) }
  .bss : { *(.bss .bss.* COMMON) . = ALIGN(8); . += 0x10000; __stack_top = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
