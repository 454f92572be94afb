/* A mipsel program of known instruction counts, for checking the
 * instruction counter (scripts/check-no-float-playing runs it first):
 *   - start-up: PROBE_THREADS threads each run PROBE_SPIN iterations of a
 *     three-instruction loop at the same time, so a counter shared between
 *     threads would lose counts;
 *   - then probe_mark (the mark of the second phase) runs, and the main
 *     thread executes PROBE_FP_ADDS floating-point additions and
 *     PROBE_FP_SAVES pairs of a floating-point register's store and load.
 * Prints nothing; the counter's report is compared with these numbers. */
#include <pthread.h>

#define PROBE_THREADS 4
#define PROBE_SPIN 1000000
#define PROBE_FP_ADDS 1000
#define PROBE_FP_SAVES 500

/* A soft-float build (the console's own tool chain) keeps nothing in the
 * floating-point registers, so the assembler is only told to take the
 * instructions, and they clobber nothing of the program's; clang cannot
 * name those registers as clobbers there. */
#ifdef __mips_soft_float
#define PROBE_FPU ".set hardfloat\n"
#define PROBE_ADD_CLOBBERS
#define PROBE_SAVE_CLOBBERS
#else
#define PROBE_FPU ""
#define PROBE_ADD_CLOBBERS "$f0", "$f1", "$f2", "$f3"
#define PROBE_SAVE_CLOBBERS , "$f4", "$f5"
#endif

/* PROBE_SPIN iterations of addiu, bnez and the nop in its delay slot. */
static void *spin(void *arg)
{
    unsigned int n = PROBE_SPIN;
    (void)arg;
    __asm__ volatile(".set push\n.set noreorder\n"
                     "1: addiu %0, %0, -1\n"
                     "   bnez %0, 1b\n"
                     "   nop\n"
                     ".set pop\n"
                     : "+r"(n));
    return 0;
}

/* The first function of the second phase; external, so that its name is
 * in the symbol table. */
void probe_mark(void);
__attribute__((noinline)) void probe_mark(void)
{
    __asm__ volatile("");
}

static void fp_work(void)
{
    unsigned int n = PROBE_FP_ADDS;
    double slot = 0;
    __asm__ volatile(".set push\n.set noreorder\n" PROBE_FPU
                     "1: add.d $f0, $f0, $f2\n"
                     "   addiu %0, %0, -1\n"
                     "   bnez %0, 1b\n"
                     "   nop\n"
                     ".set pop\n"
                     : "+r"(n) : : PROBE_ADD_CLOBBERS);
    n = PROBE_FP_SAVES;
    __asm__ volatile(".set push\n.set noreorder\n" PROBE_FPU
                     "1: sdc1 $f4, 0(%1)\n"
                     "   ldc1 $f4, 0(%1)\n"
                     "   addiu %0, %0, -1\n"
                     "   bnez %0, 1b\n"
                     "   nop\n"
                     ".set pop\n"
                     : "+r"(n) : "r"(&slot) : "memory" PROBE_SAVE_CLOBBERS);
}

int main(void)
{
    pthread_t t[PROBE_THREADS];
    for (int i = 0; i < PROBE_THREADS; i++) {
        if (pthread_create(&t[i], 0, spin, 0) != 0)
            return 1;
    }
    for (int i = 0; i < PROBE_THREADS; i++)
        pthread_join(t[i], 0);
    probe_mark();
    fp_work();
    return 0;
}
