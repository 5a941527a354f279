ENTRY(spans)
SECTIONS
{
  . = 0x8C010000;
  .text : { *(.text .text.*) }
}
