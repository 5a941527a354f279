SECTIONS
{
  . = 0x8C040000;
  .text : { *(.text) }
  . = 0x8C050000;
  .vectors : { *(.vectors) }
}
