; COMMAND.COM of the boot recovery disk. KERNEL.SYS carries out AUTOEXEC.BAT itself, so the
; shell is only there for the disk's layout; started under another DOS it says what it is.

bits 16
org 0x100

        mov     dx, text
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C00
        int     0x21

text:   db      "This is the Kelvane boot disk's shell: it runs AUTOEXEC.BAT only.", 13, 10, "$"
