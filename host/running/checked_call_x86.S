# void gauge_call_checked(const void *routine, const uint32_t *args,
#                         uint32_t count, uint32_t returns_double,
#                         struct { uint32_t eax; uint32_t pad; double st0;
#                                  int32_t stack_delta; } *out)
# cdecl. Pushes args[count-1] .. args[0], calls routine with ebx, esi and
# edi cleared, stores its results and the stack imbalance, then restores the
# stack whatever the routine did.
        .text
        .globl  _gauge_call_checked
_gauge_call_checked:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $4, %esp                # -16(%ebp): the stack pointer before the call
        movl    12(%ebp), %esi
        movl    16(%ebp), %ecx
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
        # The routine gets nothing of the host's in ebx, esi and edi: a
        # routine that used them unset would reach into the host's memory.
2:      movl    %esp, -16(%ebp)
        xorl    %ebx, %ebx
        xorl    %esi, %esi
        xorl    %edi, %edi
        call    *8(%ebp)
        movl    -16(%ebp), %ebx
        movl    %esp, %edx
        movl    24(%ebp), %edi
        movl    %eax, (%edi)
        cmpl    $0, 20(%ebp)
        je      3f
        fstpl   8(%edi)
3:      movl    16(%ebp), %ecx
        leal    (%ebx,%ecx,4), %ecx
        subl    %ecx, %edx
        movl    %edx, 16(%edi)
        leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
