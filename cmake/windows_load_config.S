/* The image's load configuration, which Control Flow Guard needs and Debian 12's MinGW-w64
   runtime does not define: linked into every Windows program of the build, x64 and x86 alike.
   The linker points the LOAD_CONFIG data directory at _load_config_used and, with --guard-cf,
   defines the __guard_* symbols this structure refers to (the function table, its count, the
   flags). The layout is the PE format's load configuration directory; each row below is one
   field, or a run of fields that stay zero, with its offset for x64 / x86. */

/* The C name's leading underscore on x86, none on x64. */
#define QUENDRAL_CONCAT_(a, b) a##b
#define QUENDRAL_CONCAT(a, b) QUENDRAL_CONCAT_(a, b)
#define SYMBOL(name) QUENDRAL_CONCAT(__USER_LABEL_PREFIX__, name)

#if defined(__x86_64__)
#define POINTER .quad
#define POINTER_ALIGN 3
#elif defined(__i386__)
#define POINTER .long
#define POINTER_ALIGN 2
#else
#error "a load configuration for x64 and x86 only"
#endif

        .section .rdata,"dr"
        .globl  SYMBOL(_load_config_used)
        .p2align POINTER_ALIGN
SYMBOL(_load_config_used):
        /* 0x00 Size: what the loader may read, here every field up to the long-jump table. */
        .long   load_config_end - SYMBOL(_load_config_used)
        /* 0x04 TimeDateStamp, 0x08 MajorVersion, 0x0A MinorVersion: none, so the build stays
           reproducible. */
        .long   0
        .short  0, 0
        /* 0x0C GlobalFlagsClear, 0x10 GlobalFlagsSet, 0x14 CriticalSectionDefaultTimeout. */
        .long   0, 0, 0
#if defined(__x86_64__)
        /* 0x18 DeCommitFreeBlockThreshold, 0x20 DeCommitTotalFreeThreshold, 0x28
           LockPrefixTable, 0x30 MaximumAllocationSize, 0x38 VirtualMemoryThreshold, 0x40
           ProcessAffinityMask; 0x48 ProcessHeapFlags; 0x4C CSDVersion, 0x4E
           DependentLoadFlags. */
        POINTER 0, 0, 0, 0, 0, 0
        .long   0
        .short  0, 0
#else
        /* 0x18 DeCommitFreeBlockThreshold, 0x1C DeCommitTotalFreeThreshold, 0x20
           LockPrefixTable, 0x24 MaximumAllocationSize, 0x28 VirtualMemoryThreshold; 0x2C
           ProcessHeapFlags; 0x30 ProcessAffinityMask; 0x34 CSDVersion, 0x36
           DependentLoadFlags. */
        POINTER 0, 0, 0, 0, 0
        .long   0
        POINTER 0
        .short  0, 0
#endif
        /* 0x50 / 0x38 EditList. SecurityCookie: none, as the stack protector is GCC's, whose
           canary is libssp's __stack_chk_guard, not a cookie the loader would set up.
           SEHandlerTable and SEHandlerCount: none, the x86 image says NO_SEH. */
        POINTER 0, 0, 0, 0
        /* 0x70 / 0x48 GuardCFCheckFunctionPointer, 0x78 / 0x4C GuardCFDispatchFunctionPointer
           (x64 only): where the loader writes its check and dispatch when it enforces Control
           Flow Guard. */
        POINTER SYMBOL(__guard_check_icall_fptr)
#if defined(__x86_64__)
        POINTER SYMBOL(__guard_dispatch_icall_fptr)
#else
        POINTER 0
#endif
        /* 0x80 / 0x50 GuardCFFunctionTable, 0x88 / 0x54 GuardCFFunctionCount: the valid
           targets of indirect calls, which the linker gathers. */
        POINTER SYMBOL(__guard_fids_table), SYMBOL(__guard_fids_count)
        /* 0x90 / 0x58 GuardFlags (32 bits, a value the linker sets), then CodeIntegrity
           (Flags 2, Catalog 2, CatalogOffset 4, Reserved 4): none. */
        .long   SYMBOL(__guard_flags)
        .short  0, 0
        .long   0, 0
        /* 0xA0 / 0x68 GuardAddressTakenIatEntryTable and its count, 0xB0 / 0x70
           GuardLongJumpTargetTable and its count. */
        POINTER SYMBOL(__guard_iat_table), SYMBOL(__guard_iat_count)
        POINTER SYMBOL(__guard_longjmp_table), SYMBOL(__guard_longjmp_count)
load_config_end:

/* What instrumented code calls through before an indirect call (x86 and x64), and on x64
   instead of one. Read-only, as a pointer an attacker could overwrite would undo the guard:
   the loader alone writes its own check here, when Windows enforces Control Flow Guard. Until
   then, and on systems without it, the defaults below let every call through. */
        .section .00cfg,"dr"
        .p2align POINTER_ALIGN
        .globl  SYMBOL(__guard_check_icall_fptr)
SYMBOL(__guard_check_icall_fptr):
        POINTER quendral_guard_check_default
#if defined(__x86_64__)
        .globl  SYMBOL(__guard_dispatch_icall_fptr)
SYMBOL(__guard_dispatch_icall_fptr):
        POINTER quendral_guard_dispatch_default
#endif

        .text
/* The check takes the call's target (rcx / ecx) and returns when it is allowed. */
quendral_guard_check_default:
        ret
#if defined(__x86_64__)
/* The dispatch takes the target in rax and makes the call itself. */
quendral_guard_dispatch_default:
        jmp     *%rax
#endif
