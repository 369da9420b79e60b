; Volume boot code of the rebuilt boot sectors. A rebuilt volume carries no loader of its own,
; so the code says so, waits for a key and hands the machine back to the firmware.
; Assembled once per layout: CODE_OFFSET is where the code starts in the sector (the jump at
; offset 0 lands there) and the output fills the sector up to its signature at offset 510.

%ifndef CODE_OFFSET
%error "CODE_OFFSET must be given (-DCODE_OFFSET=n)"
%endif

bits 16
org 0x7C00 + CODE_OFFSET

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     si, text_not_bootable
.show:
        lodsb
        test    al, al
        jz      .wait
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     .show
.wait:
        xor     ah, ah
        int     0x16
        int     0x19                    ; try the next boot device
.halt:
        cli
        hlt
        jmp     .halt

text_not_bootable:
        db      "This volume is not bootable.", 13, 10
        db      "Press any key to try the next boot device.", 13, 10, 0

        times 510 - CODE_OFFSET - ($ - $$) db 0
