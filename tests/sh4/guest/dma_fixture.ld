ENTRY(dma_main)
SECTIONS
{
  . = 0x0C010000;
  .text : { *(.text .text.*) }
  . = 0x0C020000;
  .vectors : { *(.vectors) }
}
