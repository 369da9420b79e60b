; Master boot record code: moves itself out of the way to 0000:0600, finds the one active
; entry of the partition table, loads that partition's first sector to 0000:7C00 and jumps
; to it with DL = the boot drive and DS:SI = the active entry, as volume boot code expects.
; Assembles to the 446 bytes in front of the partition table; bytes 440 to 443 carry the
; disk signature of the template.

bits 16
org 0x0600

LOAD_ADDRESS    equ 0x7C00
TABLE           equ 0x0600 + 446
ENTRY_SIZE      equ 16
ENTRIES         equ 4
READ_ATTEMPTS   equ 5

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD_ADDRESS
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD_ADDRESS
        mov     di, 0x0600
        mov     cx, 256
        rep movsw
        jmp     0x0000:relocated

relocated:
        mov     [boot_drive], dl

        ; Exactly one entry may carry 0x80; every other boot indicator must be 0.
        mov     si, TABLE
        mov     cx, ENTRIES
        xor     bx, bx
.scan:
        mov     al, [si]
        cmp     al, 0x80
        je      .active
        test    al, al
        jnz     invalid_table
        jmp     .next
.active:
        test    bx, bx
        jnz     invalid_table
        mov     bx, si
.next:
        add     si, ENTRY_SIZE
        loop    .scan
        test    bx, bx
        jnz     load
        int     0x18                    ; nothing active: let the firmware try something else
        jmp     halt

load:
        mov     [active_entry], bx
        mov     byte [attempts], READ_ATTEMPTS

        ; Extended reads reach past the 8 GB that cylinder-head-sector addresses stop at.
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [boot_drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1
        jz      .chs
        mov     byte [use_lba], 1
.chs:

.retry:
        mov     bx, [active_entry]
        cmp     byte [use_lba], 0
        je      .read_chs
        mov     eax, [bx + 8]
        mov     [packet_lba], eax
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [boot_drive]
        int     0x13
        jnc     .loaded
        jmp     .failed
.read_chs:
        mov     dh, [bx + 1]
        mov     cx, [bx + 2]
        mov     bx, LOAD_ADDRESS
        mov     ax, 0x0201
        mov     dl, [boot_drive]
        int     0x13
        jnc     .loaded
.failed:
        dec     byte [attempts]
        jz      load_error
        xor     ah, ah                  ; reset the drive before the next attempt
        mov     dl, [boot_drive]
        int     0x13
        jmp     .retry

.loaded:
        cmp     word [LOAD_ADDRESS + 510], 0xAA55
        jne     missing_system
        mov     si, [active_entry]
        mov     dl, [boot_drive]
        jmp     0x0000:LOAD_ADDRESS

invalid_table:
        mov     si, text_invalid
        jmp     show
load_error:
        mov     si, text_load_error
        jmp     show
missing_system:
        mov     si, text_missing
show:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     show
halt:
        cli
        hlt
        jmp     halt

packet:
        db      16, 0
        dw      1
        dw      LOAD_ADDRESS, 0
packet_lba:
        dd      0, 0

text_invalid:       db "Invalid partition table", 0
text_load_error:    db "Error loading operating system", 0
text_missing:       db "Missing operating system", 0

boot_drive:     db 0
use_lba:        db 0
attempts:       db 0
active_entry:   dw 0

        times 440 - ($ - $$) db 0
        db      0xCB, 0xCA, 0xCB, 0xCA  ; disk signature
        dw      0
