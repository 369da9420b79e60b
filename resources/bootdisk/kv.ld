/* KV.EXE: one flat 16-bit segment from offset 0, the entry first. KERNEL.SYS loads the file at
   the start of a segment and keeps the top of it for the stack. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text.entry) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(4);
  __bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) }
  __bss_end = .;
  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
ASSERT(__bss_end <= 0xE000, "KV.EXE leaves too little of its segment for the stack")
