/* Translated code under the System: code, a block the code copies to low
   RAM, and the exception vectors. */
ENTRY(trap_main)
SECTIONS
{
  . = 0x8C010000;
  .text : { *(.text .text.*) }
  . = 0x8C010800;
  .hooked : { *(.hooked) }
  . = 0x8C014000;
  .midcalls : { *(.midcalls) }
  . = 0x8C018000;
  .reloc : { *(.reloc) }
  . = 0x8C020000;
  .vectors : { *(.vectors) }
}
