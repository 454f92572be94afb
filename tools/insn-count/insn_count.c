/* Instruction counter for the console's processor: a plugin for Debian's
 * qemu-user (the dynamically linked build; the static one cannot load
 * plugins) that counts, for every guest thread on a counter of its own, the
 * instructions it executes and among them the floating-point ones. The
 * console's MIPS32 has no floating-point unit: each such instruction traps
 * into the kernel's emulator there.
 *
 *   qemu-mipsel -d plugin -D LOG \
 *     -plugin insn_count.so,out=FILE,mark=SYMBOL,mark=SYMBOL ... PROGRAM
 *
 * Counting is per translated block: a callback adds the block's counts to
 * the counter of the thread that runs it (an inline counter shared by all
 * threads would lose counts). A thread's counter is its own record, found
 * through its vCPU index; qemu-user gives each guest thread a vCPU.
 *
 * Phases: each mark names a function of the program; the run is in phase k
 * from the first execution of the k-th mark on (marks are taken in order).
 * Phase 0 is before the first mark. Function names come from the program's
 * symbol table, which qemu-user reads only when logging is on (-d plugin);
 * a C++ function is named without its mangling.
 *
 * The report (FILE, else standard error) is lines of words:
 *   phases NAME...                        (start-up, then the marks)
 *   usec US...                            (host time each phase lasted)
 *   thread SEQ VCPU INSNS... FP...        (per phase)
 *   total INSNS... FP...
 *   fp FILE OFFSET COUNT SAVES EXECS... TEXT
 *                                         (a block with floating point: its
 *                                          file and offset in it, its
 *                                          floating-point instructions, how
 *                                          many of them only save or restore
 *                                          registers, executions per phase,
 *                                          the first one)
 * Host tools (scripts/count-instructions) turn it into tables. */
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#define MAX_PHASES 4            /* start-up and up to three marks */
#define MAX_VCPUS 4096          /* vCPU indexes (qemu-user reuses them) */
#define MAX_PATH_TEXT 512
#define MAX_MAP_LINES 4096

/* One guest thread's counts. Written only by that thread (its vCPU), read
 * when the program has ended. */
typedef struct thread_count {
    uint64_t insns[MAX_PHASES];
    uint64_t fp[MAX_PHASES];
    unsigned int seq;               /* order of creation */
    unsigned int vcpu;
    struct thread_count *next;
    char pad[64];                   /* keeps neighbours off each other's cache line */
} thread_count;

/* A translated block: what one execution adds. Blocks are translated again
 * after a flush; each translation has its own record (they are few). */
typedef struct block {
    uint32_t insns;
    uint32_t fp;
    uint32_t fp_saves;              /* of fp: loads and stores, control register moves */
    uint64_t execs[MAX_PHASES];     /* kept for blocks with floating point only */
    const char *file;               /* the mapped file the block lies in */
    uint64_t offset;                /* of the block's first floating-point instruction */
    char *text;                     /* its disassembly */
    struct block *next_fp;
} block;

static pthread_mutex_t count_lock = PTHREAD_MUTEX_INITIALIZER;   /* lists and tables below */
static thread_count *count_slots[MAX_VCPUS];  /* the live thread of each vCPU */
static thread_count *count_threads;           /* every thread, newest first */
static unsigned int count_thread_seq;
static block *count_fp_blocks;
static int count_phase;                       /* read by every thread, relaxed */
static uint64_t count_phase_began[MAX_PHASES + 1];   /* host microseconds; the last: the end */
static const char *count_marks[MAX_PHASES - 1];
static int count_nmarks;
static const char *count_out;

/* {==== decoding */

/* Is the MIPS32 instruction a floating-point one: coprocessor 1 (arithmetic,
 * compares, conversions, moves to and from it, its branches, the paired
 * MOVF.fmt / MOVT.fmt), COP1X (indexed loads and stores, fused multiply-add),
 * its loads and stores (LWC1, LDC1, SWC1, SDC1), or MOVF / MOVT, which move
 * a general register on a floating-point condition. */
static int is_fp(uint32_t insn)
{
    uint32_t op = insn >> 26;
    if (op == 0x11 || op == 0x13)
        return 1;
    if (op == 0x31 || op == 0x35 || op == 0x39 || op == 0x3d)
        return 1;
    return op == 0 && (insn & 0x3f) == 0x01;
}

/* Is the floating-point instruction one that only saves or restores the
 * floating-point registers: a load or store of one, or a move of the
 * control and status register (CFC1, CTC1). A hard-float C library does
 * this in setjmp, longjmp and its lazy binding of functions; a soft-float
 * one, as on the console, never does. It computes nothing. */
static int is_fp_save(uint32_t insn)
{
    uint32_t op = insn >> 26, rs = (insn >> 21) & 0x1f;
    if (op == 0x31 || op == 0x35 || op == 0x39 || op == 0x3d)
        return 1;
    return op == 0x11 && (rs == 0x02 || rs == 0x06);
}

/* }==== {==== host mappings: which file a block's host address lies in */

typedef struct mapping {
    uintptr_t lo, hi;
    uint64_t offset;
    const char *file;
} mapping;

static mapping map_lines[MAX_MAP_LINES];
static int map_count;

/* Interned file names: a few dozen, kept for the whole run. */
static const char *intern(const char *name)
{
    static char *names[MAX_MAP_LINES];
    static int count;
    for (int i = 0; i < count; i++) {
        if (strcmp(names[i], name) == 0)
            return names[i];
    }
    if (count == MAX_MAP_LINES)
        return "?";
    names[count] = strdup(name);
    return names[count] ? names[count++] : "?";
}

static void maps_read(void)
{
    FILE *f = fopen("/proc/self/maps", "r");
    char line[MAX_PATH_TEXT + 128];
    map_count = 0;
    if (!f)
        return;
    while (map_count < MAX_MAP_LINES && fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        unsigned long long off;
        int name_at = 0;
        if (sscanf(line, "%lx-%lx %*s %llx %*s %*s %n", &lo, &hi, &off, &name_at) < 3 || !name_at)
            continue;
        char *name = line + name_at;
        name[strcspn(name, "\n")] = 0;
        if (name[0] != '/')
            continue;
        map_lines[map_count].lo = lo;
        map_lines[map_count].hi = hi;
        map_lines[map_count].offset = off;
        map_lines[map_count].file = intern(name);
        map_count++;
    }
    fclose(f);
}

static const mapping *maps_find(uintptr_t at)
{
    for (int i = 0; i < map_count; i++) {
        if (at >= map_lines[i].lo && at < map_lines[i].hi)
            return &map_lines[i];
    }
    return NULL;
}

/* Where a host address lies: the file and the offset in it. Under
 * count_lock. */
static void locate(uintptr_t at, const char **file, uint64_t *offset)
{
    const mapping *m = maps_find(at);
    if (!m) {
        maps_read();   /* a library loaded since the last look */
        m = maps_find(at);
    }
    if (m) {
        *file = m->file;
        *offset = m->offset + (at - m->lo);
    } else {
        *file = "?";
        *offset = at;
    }
}

static uint64_t now_usec(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* }==== {==== callbacks */

static void on_block(unsigned int vcpu, void *data)
{
    const block *b = data;
    int phase = __atomic_load_n(&count_phase, __ATOMIC_RELAXED);
    thread_count *t = vcpu < MAX_VCPUS ? count_slots[vcpu] : NULL;
    if (!t)
        return;   /* cannot happen: every vCPU is set up before it runs */
    t->insns[phase] += b->insns;
    t->fp[phase] += b->fp;
}

static void on_fp_block(unsigned int vcpu, void *data)
{
    block *b = data;
    int phase = __atomic_load_n(&count_phase, __ATOMIC_RELAXED);
    (void)vcpu;
    __atomic_fetch_add(&b->execs[phase], 1, __ATOMIC_RELAXED);
}

/* The k-th mark ran: phase k + 1 begins, once, and only after phase k. */
static void on_mark(unsigned int vcpu, void *data)
{
    int k = (int)(uintptr_t)data;
    int expected = k;
    (void)vcpu;
    if (__atomic_compare_exchange_n(&count_phase, &expected, k + 1, 0, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
        count_phase_began[k + 1] = now_usec();
}

/* Does a symbol name the function of a mark: the same name, or a C++
 * function of that name (mangled "_Z" length name parameters). */
static int names_mark(const char *sym, const char *mark)
{
    size_t len = strlen(mark);
    char prefix[32];
    if (strcmp(sym, mark) == 0)
        return 1;
    snprintf(prefix, sizeof prefix, "_Z%zu", len);
    return strncmp(sym, prefix, strlen(prefix)) == 0 &&
           strncmp(sym + strlen(prefix), mark, len) == 0;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    size_t n = qemu_plugin_tb_n_insns(tb);
    block *b = calloc(1, sizeof *b);
    struct qemu_plugin_insn *first_fp = NULL;
    (void)id;
    if (!b) {
        fputs("insn-count: out of memory\n", stderr);
        abort();
    }
    b->insns = (uint32_t)n;
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        uint32_t word;
        if (qemu_plugin_insn_size(insn) != 4)
            continue;
        memcpy(&word, qemu_plugin_insn_data(insn), 4);
        if (is_fp(word)) {
            b->fp++;
            b->fp_saves += is_fp_save(word) ? 1 : 0;
            if (!first_fp)
                first_fp = insn;
        }
    }

    if (n > 0 && count_nmarks > 0) {
        const char *sym = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
        for (int k = 0; sym && k < count_nmarks; k++) {
            if (names_mark(sym, count_marks[k]))
                qemu_plugin_register_vcpu_tb_exec_cb(tb, on_mark, QEMU_PLUGIN_CB_NO_REGS,
                                                     (void *)(uintptr_t)k);
        }
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, on_block, QEMU_PLUGIN_CB_NO_REGS, b);

    if (first_fp) {
        pthread_mutex_lock(&count_lock);
        locate((uintptr_t)qemu_plugin_insn_haddr(first_fp), &b->file, &b->offset);
        b->text = qemu_plugin_insn_disas(first_fp);
        b->next_fp = count_fp_blocks;
        count_fp_blocks = b;
        pthread_mutex_unlock(&count_lock);
        qemu_plugin_register_vcpu_tb_exec_cb(tb, on_fp_block, QEMU_PLUGIN_CB_NO_REGS, b);
    }
}

/* A new guest thread (or the first): a counter of its own. Runs before the
 * thread's first instruction. */
static void on_vcpu_init(qemu_plugin_id_t id, unsigned int vcpu)
{
    thread_count *t = calloc(1, sizeof *t);
    (void)id;
    if (!t || vcpu >= MAX_VCPUS) {
        fprintf(stderr, "insn-count: cannot count vCPU %u\n", vcpu);
        abort();
    }
    pthread_mutex_lock(&count_lock);
    t->seq = count_thread_seq++;
    t->vcpu = vcpu;
    t->next = count_threads;
    count_threads = t;
    __atomic_store_n(&count_slots[vcpu], t, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&count_lock);
}

/* }==== {==== report */

static void put_counts(FILE *f, const uint64_t *insns, const uint64_t *fp, int phases)
{
    for (int p = 0; p < phases; p++)
        fprintf(f, " %" PRIu64, insns[p]);
    for (int p = 0; p < phases; p++)
        fprintf(f, " %" PRIu64, fp[p]);
}

static void on_exit_report(qemu_plugin_id_t id, void *data)
{
    int phases = count_nmarks + 1;
    uint64_t insns[MAX_PHASES] = {0}, fp[MAX_PHASES] = {0};
    FILE *f = count_out ? fopen(count_out, "w") : stderr;
    (void)id;
    (void)data;
    if (!f) {
        perror(count_out);
        f = stderr;
    }
    pthread_mutex_lock(&count_lock);
    fputs("phases start-up", f);
    for (int k = 0; k < count_nmarks; k++)
        fprintf(f, " %s", count_marks[k]);
    fputc('\n', f);
    /* Host time each phase lasted (none for a phase never reached). */
    count_phase_began[phases] = now_usec();
    fputs("usec", f);
    for (int p = 0; p < phases; p++) {
        uint64_t from = count_phase_began[p], to = 0;
        for (int q = p + 1; q <= phases && !to; q++)
            to = count_phase_began[q];
        fprintf(f, " %" PRIu64, from && to > from ? to - from : 0);
    }
    fputc('\n', f);
    /* Oldest first: the list is newest first, so it is walked backwards. */
    for (unsigned int seq = 0; seq < count_thread_seq; seq++) {
        for (thread_count *t = count_threads; t; t = t->next) {
            if (t->seq != seq)
                continue;
            fprintf(f, "thread %u %u", t->seq, t->vcpu);
            put_counts(f, t->insns, t->fp, phases);
            fputc('\n', f);
            for (int p = 0; p < phases; p++) {
                insns[p] += t->insns[p];
                fp[p] += t->fp[p];
            }
        }
    }
    fputs("total", f);
    put_counts(f, insns, fp, phases);
    fputc('\n', f);
    for (block *b = count_fp_blocks; b; b = b->next_fp) {
        fprintf(f, "fp %s 0x%" PRIx64 " %u %u", b->file, b->offset, b->fp, b->fp_saves);
        for (int p = 0; p < phases; p++)
            fprintf(f, " %" PRIu64, b->execs[p]);
        fprintf(f, " %s\n", b->text ? b->text : "?");
    }
    pthread_mutex_unlock(&count_lock);
    if (f != stderr)
        fclose(f);
}

/* }==== */

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                           int argc, char **argv)
{
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (strncmp(arg, "out=", 4) == 0) {
            count_out = arg + 4;
        } else if (strncmp(arg, "mark=", 5) == 0 && arg[5]) {
            if (count_nmarks == MAX_PHASES - 1) {
                fprintf(stderr, "insn-count: at most %d marks\n", MAX_PHASES - 1);
                return -1;
            }
            count_marks[count_nmarks++] = arg + 5;
        } else {
            fprintf(stderr, "insn-count: unknown argument %s (out=FILE, mark=SYMBOL)\n", arg);
            return -1;
        }
    }
    if (!info->system_emulation) {
        maps_read();
    }
    count_phase_began[0] = now_usec();
    qemu_plugin_register_vcpu_init_cb(id, on_vcpu_init);
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_exit_report, NULL);
    return 0;
}
