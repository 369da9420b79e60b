; KERNEL.SYS of the boot recovery disk: a small real-mode runtime in place of a DOS. The volume
; boot code loads it to 0000:0600 and starts it with DL = the boot drive. It reads the FAT and
; the root directory of the boot volume, carries out AUTOEXEC.BAT's lines (ECHO, ECHO., ECHO
; OFF, CLS, REM and running a program of the root directory) and gives the program it runs the
; few services Kelvane needs through int 60h (a vector left to user programs).
;
; Everything printed goes to the screen and to COM1, and keys are taken from the keyboard or
; from COM1, whichever has one first, so that the disk can be used over a serial line too.
;
; Memory (linear):
;   00600 -      this code and its variables; its stack below 7C00
;   07C00 - 07DFF the volume boot sector, whose BPB is read once at the start
;   08000 - 0FFFF the first FAT (at most 64 sectors)
;   10000 - 1FFFF the program: loaded at 1000:0000, its stack at the top of that segment
;   20000 - 2FFFF the root directory (at most 2048 entries)
;   30000 - 3FFFF AUTOEXEC.BAT (at most 64 KiB - 1)
;   40000 - 401FF the sector last read from a file
;
; Services (int 60h, AH = function; CF set on failure):
;   01h  print DS:SI, a text ending in 0
;   02h  wait for a key: AL = its character (0 for keys without one)
;   03h  root directory entry CX (from 0) copied to ES:DI (32 bytes); CF past the last slot
;   04h  open the file named by DS:SI (11 characters, as in the directory); CF when missing
;   05h  read ECX bytes of the open file at offset EDX to ES:DI; EAX = bytes read

bits 16
org 0x0600

BPB             equ 0x7C00
FAT_SEGMENT     equ 0x0800              ; 0000:8000
PROGRAM_SEGMENT equ 0x1000
ROOT_SEGMENT    equ 0x2000
BATCH_SEGMENT   equ 0x3000
SECTOR_SEGMENT  equ 0x4000
COM1            equ 0x3F8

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

        ; Is there a COM1? A missing port reads as all ones, which would be taken for keys.
        mov     dx, COM1 + 7
        mov     al, 0x5A
        out     dx, al
        in      al, dx
        cmp     al, 0x5A
        jne     .no_serial
        mov     dx, COM1 + 5
        in      al, dx
        cmp     al, 0xFF
        je      .no_serial
        mov     byte [serial], 1

        ; COM1 at 115200 bits/s, 8 bits, no parity, one stop bit, FIFO on
        mov     dx, COM1 + 1
        xor     al, al
        out     dx, al                  ; no interrupts: polled
        mov     dx, COM1 + 3
        mov     al, 0x80
        out     dx, al
        mov     dx, COM1
        mov     al, 1
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 0x03
        out     dx, al
        mov     dx, COM1 + 2
        mov     al, 0x07
        out     dx, al
        mov     dx, COM1 + 4
        mov     al, 0x03
        out     dx, al
.no_serial:

        ; The BPB, kept before anything overwrites 7C00.
        mov     al, [BPB + 13]
        mov     [sectors_per_cluster], al
        mov     ax, [BPB + 14]
        mov     [reserved], ax
        mov     al, [BPB + 16]
        mov     [fats], al
        mov     ax, [BPB + 17]
        mov     [root_entries], ax
        mov     ax, [BPB + 22]
        mov     [sectors_per_fat], ax
        mov     ax, [BPB + 24]
        mov     [sectors_per_track], ax
        mov     ax, [BPB + 26]
        mov     [heads], ax
        mov     eax, [BPB + 28]
        mov     [hidden], eax

        mov     dl, [drive]
        test    dl, 0x80
        jz      .no_extensions
        mov     ah, 0x41
        mov     bx, 0x55AA
        int     0x13
        jc      .no_extensions
        cmp     bx, 0xAA55
        jne     .no_extensions
        test    cl, 1
        jz      .no_extensions
        mov     byte [use_lba], 1
.no_extensions:

        ; Where the parts of the volume are, as sectors of the disk.
        movzx   eax, word [reserved]
        add     eax, [hidden]
        mov     [fat_lba], eax
        movzx   ecx, byte [fats]
        movzx   edx, word [sectors_per_fat]
        imul    ecx, edx
        add     eax, ecx
        mov     [root_lba], eax
        movzx   ecx, word [root_entries]
        add     ecx, 15
        shr     ecx, 4
        mov     [root_sectors], cx
        add     eax, ecx
        mov     [data_lba], eax

        cmp     word [sectors_per_fat], 64
        ja      bad_volume
        cmp     word [root_entries], 2048
        ja      bad_volume
        cmp     byte [sectors_per_cluster], 0
        je      bad_volume

        mov     ax, FAT_SEGMENT
        mov     es, ax
        mov     eax, [fat_lba]
        mov     cx, [sectors_per_fat]
        call    read_run
        mov     ax, ROOT_SEGMENT
        mov     es, ax
        mov     eax, [root_lba]
        mov     cx, [root_sectors]
        call    read_run

        ; Services for the program.
        cli
        mov     word [0x60 * 4], services
        mov     word [0x60 * 4 + 2], 0
        sti

        mov     si, name_autoexec
        call    open_file
        jc      .no_batch
        mov     ax, BATCH_SEGMENT
        mov     es, ax
        xor     di, di
        xor     edx, edx
        mov     ecx, 0xFFFF
        call    read_file
        mov     [batch_length], ax
        call    run_batch
        jmp     idle
.no_batch:
        mov     si, text_no_batch
        call    print
idle:
        sti
        hlt
        jmp     idle

bad_volume:
        mov     si, text_bad_volume
        call    print
        jmp     idle

; ---------------------------------------------------------------------------------------------
; AUTOEXEC.BAT

run_batch:
        mov     word [batch_at], 0
.line:
        mov     si, [batch_at]
        cmp     si, [batch_length]
        jae     .done
        ; copy the line to line_buffer, ending it at CR, LF or the end of the file
        push    ds
        mov     ax, BATCH_SEGMENT
        mov     ds, ax
        xor     ax, ax
        mov     es, ax
        mov     di, line_buffer
        mov     cx, 0
.copy:
        cmp     si, [es:batch_length]
        jae     .copied
        lodsb
        cmp     al, 13
        je      .end_of_line
        cmp     al, 10
        je      .copied
        cmp     al, 26                  ; the old end-of-file mark
        je      .at_end
        cmp     cx, LINE_MAX
        jae     .copy
        stosb
        inc     cx
        jmp     .copy
.end_of_line:
        cmp     si, [es:batch_length]
        jae     .copied
        cmp     byte [si], 10
        jne     .copied
        inc     si
        jmp     .copied
.at_end:
        mov     si, [es:batch_length]
.copied:
        pop     ds
        mov     [batch_at], si
        mov     byte [di], 0
        call    run_line
        jmp     .line
.done:
        ret

; Carries out the line in line_buffer.
run_line:
        mov     si, line_buffer
        call    skip_blanks
        mov     byte [quiet], 0
        cmp     byte [si], '@'
        jne     .echoed
        mov     byte [quiet], 1
        inc     si
        call    skip_blanks
.echoed:
        cmp     byte [si], 0
        je      .done
        cmp     byte [quiet], 0
        jne     .quiet
        cmp     byte [echo_on], 0
        je      .quiet
        push    si
        mov     si, text_prompt
        call    print
        pop     si
        push    si
        call    print
        mov     si, text_newline
        call    print
        pop     si
.quiet:
        mov     di, word_echo
        call    match_word
        jc      .not_echo
        cmp     byte [si], '.'
        je      .echo_empty
        call    skip_blanks
        cmp     byte [si], 0
        je      .echo_state
        mov     di, word_off
        call    match_word
        jc      .not_off
        cmp     byte [si], 0
        jne     .not_off
        mov     byte [echo_on], 0
        ret
.not_off:
        mov     di, word_on
        call    match_word
        jc      .echo_text
        cmp     byte [si], 0
        jne     .echo_text
        mov     byte [echo_on], 1
        ret
.echo_text:
        call    print
        mov     si, text_newline
        jmp     print
.echo_empty:
        inc     si
        jmp     .echo_text
.echo_state:
        mov     si, text_echo_off
        cmp     byte [echo_on], 0
        je      print
        mov     si, text_echo_on
        jmp     print
.not_echo:
        mov     di, word_cls
        call    match_word
        jc      .not_cls
        cmp     byte [si], 0
        jne     .not_cls
        jmp     clear_screen
.not_cls:
        mov     di, word_rem
        call    match_word
        jnc     .done
        jmp     run_program
.done:
        ret

; SI past blanks and tabs.
skip_blanks:
        cmp     byte [si], ' '
        je      .skip
        cmp     byte [si], 9
        jne     .done
.skip:
        inc     si
        jmp     skip_blanks
.done:
        ret

; Whether the line at SI starts with the word at DI (capitals, ending in 0), in any case, and
; the word ends there. CF clear and SI past the word when it does; SI kept when not.
match_word:
        push    si
.next:
        mov     al, [di]
        test    al, al
        jz      .end
        mov     ah, [si]
        call    upper_ah
        cmp     ah, al
        jne     .no
        inc     si
        inc     di
        jmp     .next
.end:
        mov     al, [si]
        cmp     al, 0
        je      .yes
        cmp     al, ' '
        je      .yes
        cmp     al, 9
        je      .yes
        cmp     al, '.'
        je      .yes
.no:
        pop     si
        stc
        ret
.yes:
        add     sp, 2
        clc
        ret

upper_ah:
        cmp     ah, 'a'
        jb      .done
        cmp     ah, 'z'
        ja      .done
        sub     ah, 0x20
.done:
        ret

; Runs the program named at SI (NAME or NAME.EXE / NAME.COM) from the root directory: loads it
; whole to 1000:0000 and far-calls its first byte with its own stack at the top of the segment.
run_program:
        ; build the directory form of the name
        mov     di, program_name
        mov     cx, 11
        mov     al, ' '
        push    di
        rep stosb
        pop     di
        mov     cx, 8
.base:
        mov     ah, [si]
        cmp     ah, 0
        je      .no_extension
        cmp     ah, ' '
        je      .no_extension
        cmp     ah, '.'
        je      .extension
        jcxz    .skip_base
        call    upper_ah
        mov     [di], ah
        inc     di
        dec     cx
.skip_base:
        inc     si
        jmp     .base
.extension:
        inc     si
        mov     di, program_name + 8
        mov     cx, 3
.ext_char:
        mov     ah, [si]
        cmp     ah, 0
        je      .named
        cmp     ah, ' '
        je      .named
        call    upper_ah
        mov     [di], ah
        inc     di
        inc     si
        loop    .ext_char
        jmp     .named
.no_extension:
        mov     word [program_name + 8], 'EX'
        mov     byte [program_name + 10], 'E'
        mov     si, program_name
        call    open_file
        jnc     .load
        mov     word [program_name + 8], 'CO'
        mov     byte [program_name + 10], 'M'
.named:
        mov     si, program_name
        call    open_file
        jc      .unknown
.load:
        mov     eax, [open_size]
        cmp     eax, 0xF000             ; leaves the top of the segment to the stack
        ja      .too_large
        mov     ax, PROGRAM_SEGMENT
        mov     es, ax
        xor     di, di
        xor     edx, edx
        mov     ecx, [open_size]
        call    read_file
        cmp     eax, [open_size]
        jne     .unreadable

        mov     [saved_sp], sp
        cli
        mov     ax, PROGRAM_SEGMENT
        mov     ss, ax
        mov     esp, 0xFFF0
        sti
        mov     ds, ax
        mov     es, ax
        call    PROGRAM_SEGMENT:0x0000
        cli
        xor     ax, ax
        mov     ss, ax
        mov     ds, ax
        mov     es, ax
        mov     sp, [saved_sp]
        sti
        cld
        ret
.unknown:
        mov     si, text_bad_command
        jmp     print
.too_large:
.unreadable:
        mov     si, text_cannot_run
        jmp     print

; ---------------------------------------------------------------------------------------------
; Screen, serial line and keyboard

; Prints DS:SI (ending in 0) to the screen and COM1.
print:
        push    ax
        push    si
.next:
        lodsb
        test    al, al
        jz      .done
        call    put_char
        jmp     .next
.done:
        pop     si
        pop     ax
        ret

put_char:
        push    ax
        push    bx
        push    dx
        push    ax
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        pop     ax
        call    serial_put
        pop     dx
        pop     bx
        pop     ax
        ret

; AL to COM1, waiting a bounded time for the line to take it: a missing port must not hang.
serial_put:
        cmp     byte [cs:serial], 0
        je      .absent
        push    cx
        push    dx
        mov     ah, al
        mov     cx, 0xFFFF
        mov     dx, COM1 + 5
.wait:
        in      al, dx
        test    al, 0x20
        jnz     .ready
        loop    .wait
        jmp     .done
.ready:
        mov     al, ah
        mov     dx, COM1
        out     dx, al
.done:
        pop     dx
        pop     cx
.absent:
        ret

clear_screen:
        mov     ax, 0x0003              ; setting the text mode again clears it
        int     0x10
        push    si
        mov     si, text_clear_serial
.next:
        lodsb
        test    al, al
        jz      .done
        call    serial_put
        jmp     .next
.done:
        pop     si
        ret

; AL = the next key's character, from the keyboard or COM1.
read_key:
.poll:
        mov     ah, 0x01
        int     0x16
        jnz     .keyboard
        cmp     byte [cs:serial], 0
        je      .wait
        push    dx
        mov     dx, COM1 + 5
        in      al, dx
        test    al, 0x01
        jz      .nothing
        mov     dx, COM1
        in      al, dx
        pop     dx
        cmp     al, 0x7F                ; a terminal's backspace
        jne     .serial
        mov     al, 8
.serial:
        ret
.nothing:
        pop     dx
.wait:
        sti
        hlt                             ; the timer's tick wakes this up
        jmp     .poll
.keyboard:
        xor     ah, ah
        int     0x16
        ret

; ---------------------------------------------------------------------------------------------
; The boot volume

; Reads CX sectors from EAX on to ES:0000, ES advancing a sector at a time.
read_run:
        jcxz    .done
        xor     bx, bx
        call    read_sector
        jc      .failed
        inc     eax
        mov     dx, es
        add     dx, 0x20
        mov     es, dx
        dec     cx
        jmp     read_run
.done:
        ret
.failed:
        mov     si, text_disk_error
        call    print
        jmp     idle

; Reads the disk sector EAX to ES:BX, a few attempts. CF set when it cannot. Keeps registers.
read_sector:
        pushad
        mov     [lba], eax
        mov     di, 3
.retry:
        mov     eax, [lba]
        cmp     byte [use_lba], 0
        je      .chs
        mov     [packet_lba], eax
        mov     [packet_offset], bx
        mov     [packet_segment], es
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jmp     .done
.chs:
        xor     edx, edx
        movzx   ecx, word [sectors_per_track]
        div     ecx
        mov     cl, dl
        inc     cl
        xor     dx, dx
        div     word [heads]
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
        jz      .failed
        xor     ah, ah
        mov     dl, [drive]
        int     0x13
        jmp     .retry
.failed:
        popad
        stc
        ret
.ok:
        popad
        clc
        ret

; Finds the 11-character name at DS:SI in the root directory. CF clear and open_cluster,
; open_size set when found. Keeps registers.
open_file:
        pushad
        push    es
        mov     ax, ROOT_SEGMENT
        mov     es, ax
        xor     di, di
        mov     dx, [cs:root_entries]
.entry:
        test    dx, dx
        jz      .missing
        cmp     byte [es:di], 0
        je      .missing
        test    byte [es:di + 11], 0x18  ; not the label nor a folder
        jnz     .next
        push    si
        push    di
        mov     cx, 11
        repe cmpsb
        pop     di
        pop     si
        je      .found
.next:
        add     di, 32
        dec     dx
        jmp     .entry
.found:
        mov     ax, [es:di + 26]
        mov     [cs:open_cluster], ax
        mov     eax, [es:di + 28]
        mov     [cs:open_size], eax
        mov     byte [cs:file_open], 1
        pop     es
        popad
        clc
        ret
.missing:
        pop     es
        popad
        stc
        ret

; Reads up to ECX bytes of the open file from offset EDX to ES:DI. EAX = bytes read. Follows
; the FAT. Keeps the other registers; DS is the caller's.
read_file:
        push    ebx
        push    ecx
        push    edx
        push    esi
        push    edi
        push    ebp
        push    ds
        push    es                      ; the caller's buffer segment, kept in fs
        pop     fs
        xor     ax, ax
        mov     ds, ax
        xor     ebp, ebp                ; bytes done
        cmp     byte [file_open], 0
        je      .done
        mov     eax, [open_size]
        cmp     edx, eax
        jae     .done
        sub     eax, edx
        cmp     ecx, eax
        jbe     .length_ok
        mov     ecx, eax
.length_ok:
        mov     [want], ecx
        mov     [offset], edx
.chunk:
        cmp     ebp, [want]
        jae     .done
        ; the disk sector that holds the byte at offset
        mov     eax, [offset]
        shr     eax, 9
        xor     edx, edx
        movzx   ecx, byte [sectors_per_cluster]
        div     ecx                     ; eax = cluster index in the file, edx = sector in it
        push    edx
        mov     cx, ax
        mov     ax, [open_cluster]
.walk:
        jcxz    .walked
        call    fat_next
        cmp     ax, 0xFF8
        jae     .short
        dec     cx
        jmp     .walk
.short:
        pop     edx
        jmp     .done
.walked:
        cmp     ax, 2
        jb      .short
        movzx   eax, ax
        sub     eax, 2
        movzx   ecx, byte [sectors_per_cluster]
        imul    eax, ecx
        pop     edx
        add     eax, edx
        add     eax, [data_lba]
        cmp     eax, [cached_lba]
        je      .cached
        push    es
        mov     bx, SECTOR_SEGMENT
        mov     es, bx
        xor     bx, bx
        mov     dword [cached_lba], 0xFFFFFFFF
        call    read_sector
        pop     es
        jc      .done
        mov     [cached_lba], eax
.cached:
        ; copy min(512 - offset % 512, want - done) bytes
        mov     esi, [offset]
        and     esi, 511
        mov     ecx, 512
        sub     ecx, esi
        mov     eax, [want]
        sub     eax, ebp
        cmp     ecx, eax
        jbe     .count_ok
        mov     ecx, eax
.count_ok:
        add     ebp, ecx
        add     [offset], ecx
        push    ds
        push    es
        mov     ax, SECTOR_SEGMENT
        mov     ds, ax
        push    fs
        pop     es
        rep movsb
        pop     es
        pop     ds
        jmp     .chunk
.done:
        mov     eax, ebp
        pop     ds
        pop     ebp
        pop     edi
        pop     esi
        pop     edx
        pop     ecx
        pop     ebx
        ret

; AX = the FAT12 entry of cluster AX (DS = 0).
fat_next:
        push    bx
        push    es
        mov     bx, ax
        shr     bx, 1
        add     bx, ax                  ; cluster * 3 / 2
        push    ax
        mov     ax, FAT_SEGMENT
        mov     es, ax
        pop     ax
        test    ax, 1
        mov     ax, [es:bx]
        jz      .even
        shr     ax, 4
        jmp     .done
.even:
        and     ax, 0x0FFF
.done:
        pop     es
        pop     bx
        ret

; ---------------------------------------------------------------------------------------------
; int 60h

services:
        sti
        cld
        cmp     ah, 0x01
        je      .print
        cmp     ah, 0x02
        je      .key
        cmp     ah, 0x03
        je      .entry
        cmp     ah, 0x04
        je      .open
        cmp     ah, 0x05
        je      .read
        jmp     .fail
.print:
        call    print
        jmp     .ok
.key:
        call    read_key
        xor     ah, ah
        jmp     .ok
.entry:
        cmp     cx, [cs:root_entries]
        jae     .fail
        push    ds
        push    si
        push    cx
        mov     si, cx
        shl     si, 5
        mov     cx, ROOT_SEGMENT
        mov     ds, cx
        mov     cx, 16
        push    di
        rep movsw
        pop     di
        pop     cx
        pop     si
        pop     ds
        jmp     .ok
.open:
        call    open_file
        jc      .fail
        jmp     .ok
.read:
        call    read_file
        jmp     .ok
.ok:
        push    bp
        mov     bp, sp
        and     byte [bp + 6], 0xFE     ; the caller's CF
        pop     bp
        iret
.fail:
        push    bp
        mov     bp, sp
        or      byte [bp + 6], 0x01
        pop     bp
        iret

; ---------------------------------------------------------------------------------------------

LINE_MAX        equ 126

name_autoexec:      db "AUTOEXECBAT"
word_echo:          db "ECHO", 0
word_off:           db "OFF", 0
word_on:            db "ON", 0
word_cls:           db "CLS", 0
word_rem:           db "REM", 0
text_prompt:        db "A:\>", 0
text_newline:       db 13, 10, 0
text_echo_off:      db "ECHO is off", 13, 10, 0
text_echo_on:       db "ECHO is on", 13, 10, 0
text_bad_command:   db "Bad command or file name", 13, 10, 0
text_cannot_run:    db "Cannot run the program", 13, 10, 0
text_no_batch:      db "AUTOEXEC.BAT is missing", 13, 10, 0
text_bad_volume:    db "The boot volume cannot be read", 13, 10, 0
text_disk_error:    db "Disk error", 13, 10, 0
text_clear_serial:  db 27, "[2J", 27, "[H", 0

packet:             db 16, 0
                    dw 1
packet_offset:      dw 0
packet_segment:     dw 0
packet_lba:         dd 0, 0

drive:              db 0
serial:             db 0
use_lba:            db 0
echo_on:            db 1
quiet:              db 0
file_open:          db 0
sectors_per_cluster: db 0
fats:               db 0
reserved:           dw 0
root_entries:       dw 0
sectors_per_fat:    dw 0
sectors_per_track:  dw 0
heads:              dw 0
root_sectors:       dw 0
hidden:             dd 0
fat_lba:            dd 0
root_lba:           dd 0
data_lba:           dd 0
lba:                dd 0
cached_lba:         dd 0xFFFFFFFF
open_cluster:       dw 0
open_size:          dd 0
want:               dd 0
offset:             dd 0
batch_at:           dw 0
batch_length:       dw 0
saved_sp:           dw 0
program_name:       times 11 db ' '
line_buffer:        times LINE_MAX + 1 db 0
