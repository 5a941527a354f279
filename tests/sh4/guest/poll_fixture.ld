ENTRY(wait_call)
SECTIONS
{
  . = 0x0C010000;
  .text : { *(.text .text.*) }
}
