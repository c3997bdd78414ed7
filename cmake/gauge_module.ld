/* Section layout of a gauge module. The toolchain's default script writes an
   empty import directory and constructor lists into every DLL; a gauge module
   imports nothing and runs no code at load, so it gets neither. Records go to
   .data (the host writes into them); any zero-fill data would land in .bss,
   which the tests reject. Input sections named .data$* come last, so that
   a test gauge can place a record at the very end of the data. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + ( __section_alignment__ < 0x1000 ? . : __section_alignment__ ) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  /* Read-only data shares the records' section: a module carries little
     of it, and a section of its own would cost a file-alignment block. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(.rdata)
    *(SORT(.rdata$*))
    *(SORT(.data$*))
  }
  /* The linker fills the export directory entry from this section. */
  .edata BLOCK(__section_alignment__) :
  {
    *(.edata)
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug*)
    *(.zdebug*)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
    *(.ctors) *(.dtors) *(.ctors.*) *(.dtors.*)
    *(.idata*)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc)
    *(SORT(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
}
