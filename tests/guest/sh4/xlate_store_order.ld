ENTRY(store_order)
SECTIONS
{
  . = 0x8C010000;
  .text : { *(.text .text.*) }
}
