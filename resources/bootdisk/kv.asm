; KV.EXE of the boot recovery disk until it is built from Kelvane's own source: started under
; DOS it says so.

bits 16
org 0x100

        mov     dx, text
        mov     ah, 0x09
        int     0x21
        mov     ax, 0x4C01
        int     0x21

text:   db      "Kelvane is not on this boot disk yet.", 13, 10, "$"
