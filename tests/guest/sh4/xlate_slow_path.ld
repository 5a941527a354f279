ENTRY(slow_paths)
SECTIONS
{
  . = 0x8C010000;
  .text : { *(.text .text.*) }
}
