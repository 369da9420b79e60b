; KV.EXE's entry and its two ways out: the kernel's int 60h services and the BIOS disk
; services. The C++ side is built with -m16: 32-bit code with operand and address size
; prefixes, calling with 32-bit return addresses (calll/retl) and cdecl arguments on the stack.
; So the calls and returns here are 32-bit ones, and every offset lives in the one 64 KiB segment that KERNEL.SYS
; gives the program (CS = DS = ES = SS, ESP below 64 KiB).

bits 16

extern kv_main
extern __bss_start
extern __bss_end

section .text.entry progbits alloc exec
global _start
; KERNEL.SYS far-calls offset 0 of the loaded file.
_start:
        cld
        mov     edi, __bss_start
        mov     ecx, __bss_end
        sub     ecx, edi
        xor     al, al
        rep stosb
        xor     eax, eax
        xor     ebp, ebp
        call    dword kv_main
        retf

section .text
; The registers handed to an interrupt and read back from it, in the order of KvRegs.
%macro interrupt_call 2
global %1
%1:
        pushad
        mov     ebp, [esp + 36]
        mov     eax, [ebp]
        mov     ebx, [ebp + 4]
        mov     ecx, [ebp + 8]
        mov     edx, [ebp + 12]
        mov     esi, [ebp + 16]
        mov     edi, [ebp + 20]
        push    ebp
        int     %2
        pop     ebp
        mov     [ebp], eax
        mov     [ebp + 4], ebx
        mov     [ebp + 8], ecx
        mov     [ebp + 12], edx
        mov     [ebp + 16], esi
        mov     [ebp + 20], edi
        sbb     eax, eax                ; -1 when the carry flag reports a failure
        mov     [esp + 28], eax
        popad
        o32 ret
%endmacro

; int kv_service(KvRegs*) and int kv_disk(KvRegs*): 0, or -1 when CF came back set.
interrupt_call kv_service, 0x60
interrupt_call kv_disk, 0x13

section .note.GNU-stack noalloc noexec nowrite progbits
