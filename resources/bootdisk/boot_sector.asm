; Volume boot code of the boot recovery disk's FAT12 volume: finds KERNEL.SYS in the root
; directory and loads it to 0000:0600, then jumps there with DL = the boot drive.
;
; The image generator puts every file in consecutive clusters, so the file is read as one run
; of sectors from its first cluster; following the FAT would not fit beside the reads here.
; Floppies are read by cylinder, head and sector with the geometry of the BPB; hard disks (and
; USB sticks the firmware presents as hard disks) by extended reads when the firmware has them,
; since the BPB's geometry of a disk image need not be the firmware's. The BPB's drive number
; is not trusted either: the firmware's DL is.
;
; Fills the sector from offset 62 (the jump at offset 0 lands here) up to the signature.

bits 16
org 0x7C00 + 62

BPB             equ 0x7C00
SECTORS_PER_CLUSTER equ BPB + 13
RESERVED        equ BPB + 14
FATS            equ BPB + 16
ROOT_ENTRIES    equ BPB + 17
SECTORS_PER_FAT equ BPB + 22
SECTORS_PER_TRACK equ BPB + 24
HEADS           equ BPB + 26
HIDDEN          equ BPB + 28

BUFFER          equ 0x7E00          ; one root directory sector
KERNEL_AT       equ 0x0600
KERNEL_LIMIT    equ 0x7000          ; the kernel may not run into this sector and its stack

start:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     [drive], dl

        test    dl, 0x80
        jz      .geometry_known
        mov     ah, 0x41
        mov     bx, 0x55AA
        int     0x13
        jc      .geometry_known
        cmp     bx, 0xAA55
        jne     .geometry_known
        test    cl, 1
        jz      .geometry_known
        mov     byte [use_lba], 1
.geometry_known:

        ; root = hidden + reserved + fats * sectors per FAT (all as sectors of the disk)
        movzx   eax, byte [FATS]
        movzx   ecx, word [SECTORS_PER_FAT]
        mul     ecx
        movzx   ecx, word [RESERVED]
        add     eax, ecx
        add     eax, [HIDDEN]
        mov     [root_lba], eax
        mov     bx, [ROOT_ENTRIES]
        shr     bx, 4                   ; 16 entries a sector
        mov     [root_sectors], bx

        mov     bp, bx
.next_sector:
        test    bp, bp
        jz      no_kernel
        mov     bx, BUFFER
        call    read_sector
        mov     di, BUFFER
.next_entry:
        cmp     byte [di], 0
        je      no_kernel
        mov     si, kernel_name
        mov     cx, 11
        push    di
        repe cmpsb
        pop     di
        je      found
        add     di, 32
        cmp     di, BUFFER + 512
        jb      .next_entry
        inc     eax
        dec     bp
        jmp     .next_sector

found:
        ; first sector = root + root sectors + (cluster - 2) * sectors per cluster
        movzx   eax, word [di + 26]
        sub     eax, 2
        movzx   ecx, byte [SECTORS_PER_CLUSTER]
        mul     ecx
        add     eax, [root_lba]
        movzx   ecx, word [root_sectors]
        add     eax, ecx
        mov     cx, [di + 28]           ; size; the kernel is far below 64 KiB
        add     cx, 511
        shr     cx, 9
        mov     bx, KERNEL_AT
.load:
        jcxz    .start_kernel
        cmp     bx, KERNEL_LIMIT
        jae     no_kernel
        call    read_sector
        inc     eax
        add     bx, 512
        dec     cx
        jmp     .load
.start_kernel:
        mov     dl, [drive]
        jmp     0x0000:KERNEL_AT

; Reads the disk sector EAX to ES:BX, trying a few times. Keeps every register.
read_sector:
        pushad
        mov     [lba], eax
        mov     di, 3
.retry:
        mov     eax, [lba]
        cmp     byte [use_lba], 0
        je      .chs
        push    dword 0
        push    eax
        push    es
        push    bx
        push    word 1
        push    word 16
        mov     si, sp
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        lea     sp, [si + 16]
        jmp     .done
.chs:
        xor     edx, edx
        movzx   ecx, word [SECTORS_PER_TRACK]
        div     ecx                     ; eax = track, dx = sector - 1
        mov     cl, dl
        inc     cl
        xor     dx, dx
        div     word [HEADS]            ; ax = cylinder, dx = head
        mov     dh, dl
        mov     ch, al
        shl     ah, 6
        or      cl, ah
        mov     dl, [drive]
        mov     ax, 0x0201
        int     0x13
.done:
        jnc     .ok
        dec     di
        jz      disk_error
        xor     ah, ah
        mov     dl, [drive]
        int     0x13
        jmp     .retry
.ok:
        popad
        ret

no_kernel:
        mov     si, text_no_kernel
        jmp     show
disk_error:
        mov     si, text_disk_error
show:
        lodsb
        test    al, al
        jz      .wait
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     show
.wait:
        xor     ah, ah
        int     0x16
        int     0x19

kernel_name:        db "KERNEL  SYS"
text_no_kernel:     db "KERNEL.SYS is missing", 13, 10, 0
text_disk_error:    db "Disk error", 13, 10, 0

drive:          db 0
use_lba:        db 0
root_sectors:   dw 0
root_lba:       dd 0
lba:            dd 0

        times 510 - 62 - ($ - $$) db 0
