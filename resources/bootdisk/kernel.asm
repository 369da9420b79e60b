; KERNEL.SYS of the boot recovery disk, loaded by the volume boot sector to 0000:0600 with
; DL = the boot drive. Until the runtime that carries out AUTOEXEC.BAT is in place it says
; so and stops.

bits 16
org 0x0600

        xor     ax, ax
        mov     ds, ax
        mov     si, text
.next:  lodsb
        test    al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     .next
.halt:  hlt
        jmp     .halt

text:   db      "This boot disk cannot run Kelvane yet.", 13, 10, 0
