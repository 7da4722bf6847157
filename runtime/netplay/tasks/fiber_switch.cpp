// The x86-64 System V context switch and the fibers' start routine.
//
// Switch frame, from the saved stack pointer up: MXCSR (4 bytes), x87 control word (2), spare (2),
// r15, r14, r13, r12, rbx, rbp, return address. Only MXCSR's control bits travel with a fiber: the
// status flags of the thread stay as they are, as the ABI asks of a call. Both loads are skipped
// when nothing changes: on these hosts each costs more than the rest of the switch.

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

asm(R"(
    .text
    .globl sfiber_SwitchContext
    .type sfiber_SwitchContext, @function
    .p2align 4
sfiber_SwitchContext:
    .cfi_startproc
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    pushq %r12
    .cfi_adjust_cfa_offset 8
    pushq %r13
    .cfi_adjust_cfa_offset 8
    pushq %r14
    .cfi_adjust_cfa_offset 8
    pushq %r15
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    stmxcsr -8(%rsp)
    movl -8(%rsp), %eax
    movl (%rsp), %ecx
    xorl %eax, %ecx
    andl $0xFFFFFFC0, %ecx
    jz 1f
    xorl %ecx, %eax
    movl %eax, -8(%rsp)
    ldmxcsr -8(%rsp)
1:
    fnstcw -8(%rsp)
    movzwl -8(%rsp), %eax
    cmpw 4(%rsp), %ax
    je 2f
    fldcw 4(%rsp)
2:
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size sfiber_SwitchContext, .-sfiber_SwitchContext

    .globl sfiber_Start
    .type sfiber_Start, @function
    .p2align 4
sfiber_Start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    movq %r13, %rsi
    call sfiber_Enter
    int3
    .cfi_endproc
    .size sfiber_Start, .-sfiber_Start
)");
