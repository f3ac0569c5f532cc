// Where the memory of a process goes: an LD_PRELOAD library that follows every allocation of
// 1 MB or more (malloc and friends, mmap, mremap) with the call site that made it, and at
// each new high of the process's resident memory notes, for every live large block, how much
// of it is resident (mincore). At exit it writes that high's breakdown by call site to
// $MEMTRACE_OUT (default memtrace.txt): resident bytes, block bytes, site. Not for tests.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The wrappers do the real call and feed one table of live large blocks. An allocation is noted
// after the real call, once its address is known; a free or unmap is noted before it, while the
// address cannot yet be handed to another thread. Either note may take a snapshot that overwrites
// the last breakdown, and the exit handler prints what the latest one left. One mutex guards the
// tables, and a per-thread flag keeps the tracer from following its own calls.
#define BIG (1u << 20)
#define MAXLIVE 4096
#define MAXSITES 512
#define DEPTH 12

// Calling glibc's entry points directly needs no dlsym lookup, which may itself allocate and come
// back into these wrappers.
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void __libc_free(void*);
extern void* __libc_memalign(size_t, size_t);

// Call paths that agree in these 12 return addresses share a site; the wrapper's own frames count
// towards the 12.
typedef struct { void* frames[DEPTH]; int n; } Site;
// site indexes sites, peakResident and peakBytes alike.
typedef struct { uintptr_t addr; size_t size; int site; } Block;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Set while this thread is inside the tracer: backtrace may allocate, and without the flag that
// call would lock the same non-recursive mutex again and hang.
static __thread int busy;
static Site sites[MAXSITES];
static int nsites;
static Block live[MAXLIVE];
static int nlive;
static size_t peakRss, peakResident[MAXSITES], peakBytes[MAXSITES];
// lastSite belongs to the latest large allocation noted; peakSite is its value at the last
// snapshot, so it tells what came just before the high, not who holds the memory.
static int peakSite = -1, lastSite = -1;
static void* (*realMmap)(void*, size_t, int, int, int, off_t);
static int (*realMunmap)(void*, size_t);
static void* (*realMremap)(void*, size_t, size_t, int, ...);

// Takes the second field of statm, resident pages, times 4096. A failed read gives 0, which
// snapshotIfHigh treats as no new high.
static size_t rssNow(void) {
    char buf[128];
    int fd = open("/proc/self/statm", O_RDONLY);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    unsigned long vm = 0, rss = 0;
    sscanf(buf, "%lu %lu", &vm, &rss);
    return rss * 4096;
}

static size_t resident(uintptr_t a, size_t size) {
    // Widened to whole pages: 0x200 bytes at 0x1f00 become 0x1000 to 0x3000, two pages.
    uintptr_t lo = a & ~(uintptr_t)4095, hi = (a + size + 4095) & ~(uintptr_t)4095;
    size_t pages = (hi - lo) / 4096, count = 0;
    // One byte per page, so a pass covers 2^20 pages or 4 GB. Being static it spares the caller's
    // stack 1 MB, but it is shared, so the lock must be held.
    static unsigned char vec[1 << 20];
    for (size_t off = 0; off < pages; off += sizeof vec) {
        size_t k = pages - off < sizeof vec ? pages - off : sizeof vec;
        if (mincore((void*)(lo + off * 4096), k * 4096, vec) != 0) return 0;
        for (size_t i = 0; i < k; ++i) count += vec[i] & 1;
    }
    return count * 4096;
}

static int siteOfCaller(void) {
    Site s;
    s.n = backtrace(s.frames, DEPTH);
    for (int i = 0; i < nsites; ++i)
        if (sites[i].n == s.n && memcmp(sites[i].frames, s.frames, sizeof(void*) * (size_t)s.n) == 0) return i;
    // With the table full, new call paths are counted under its last site.
    if (nsites == MAXSITES) return MAXSITES - 1;
    sites[nsites] = s;
    return nsites++;
}

// Resident bytes of block i that no smaller live block inside it holds: a range mapped once
// and then filled by moving other blocks into it (mremap) counts each page once, for the
// innermost block.
static size_t residentOwn(int i) {
    uintptr_t a = live[i].addr, e = a + live[i].size;
    uintptr_t cuts[64][2];
    int n = 0;
    for (int j = 0; j < nlive && n < 64; ++j) {
        if (j == i) continue;
        uintptr_t b = live[j].addr, f = b + live[j].size;
        if (f <= a || b >= e) continue;
        // Of two overlapping blocks the smaller keeps the shared pages; at equal size the one
        // earlier in live does, so the pair never counts a page twice.
        if (live[j].size > live[i].size || (live[j].size == live[i].size && j > i)) continue;
        cuts[n][0] = b < a ? a : b;
        cuts[n][1] = f > e ? e : f;
        ++n;
    }
    for (int x = 1; x < n; ++x)  // by start
        for (int y = x; y > 0 && cuts[y][0] < cuts[y - 1][0]; --y) {
            uintptr_t t0 = cuts[y][0], t1 = cuts[y][1];
            cuts[y][0] = cuts[y - 1][0], cuts[y][1] = cuts[y - 1][1];
            cuts[y - 1][0] = t0, cuts[y - 1][1] = t1;
        }
    size_t total = 0;
    // Sums the gaps between the sorted cuts. For a 16 MB block with cuts at 4-8 and 6-10 MB it
    // measures 0-4 and 10-16; at never moves back, so overlapping cuts do no harm.
    uintptr_t at = a;
    for (int x = 0; x < n; ++x) {
        if (cuts[x][0] > at) total += resident(at, cuts[x][0] - at);
        if (cuts[x][1] > at) at = cuts[x][1];
    }
    if (e > at) total += resident(at, e - at);
    return total;
}

static void snapshotIfHigh(void) {
    size_t rss = rssNow();
    // Measuring the blocks is costly, so a new high counts from 4 MB above the last one: after 100
    // MB the next snapshot comes at 104 MB or more.
    if (rss < peakRss + (4u << 20)) return;
    peakRss = rss;
    peakSite = lastSite;
    memset(peakResident, 0, sizeof peakResident);
    memset(peakBytes, 0, sizeof peakBytes);
    for (int i = 0; i < nlive; ++i) {
        peakResident[live[i].site] += residentOwn(i);
        peakBytes[live[i].site] += live[i].size;
    }
}

static void noteAlloc(void* p, size_t size) {
    if (!p || size < BIG || busy) return;
    busy = 1;
    pthread_mutex_lock(&lock);
    lastSite = siteOfCaller();
    // A full table drops the block, but the snapshot below is still tried.
    if (nlive < MAXLIVE) live[nlive++] = (Block){(uintptr_t)p, size, lastSite};
    snapshotIfHigh();
    pthread_mutex_unlock(&lock);
    busy = 0;
}

static void noteFree(void* p, size_t size) {  // size 0: the whole block at p
    if (!p || busy) return;
    busy = 1;
    pthread_mutex_lock(&lock);
    // Must come before the removal: pages are often touched long after the allocation, and this is
    // the last moment the block can be counted.
    snapshotIfHigh();
    for (int i = 0; i < nlive; ++i) {
        uintptr_t a = live[i].addr;
        if ((uintptr_t)p == a && (size == 0 || size >= live[i].size)) {
            // The last entry fills the hole, so live is not in order of allocation.
            live[i] = live[--nlive];
            break;
        }
        if (size && (uintptr_t)p >= a && (uintptr_t)p < a + live[i].size) {  // a part of a mapping
            // Unmapping the last 4 MB of a 16 MB block leaves 12 MB; a range that ends before the
            // block does leaves the size alone.
            size_t cut = (uintptr_t)p + size >= a + live[i].size ? a + live[i].size - (uintptr_t)p : 0;
            if (cut) live[i].size -= cut;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    busy = 0;
}

void* malloc(size_t n) { void* p = __libc_malloc(n); noteAlloc(p, n); return p; }
// If a * b overflows, calloc returns null and noteAlloc ignores it.
void* calloc(size_t a, size_t b) { void* p = __libc_calloc(a, b); noteAlloc(p, a * b); return p; }
void* realloc(void* q, size_t n) {
    if (q) noteFree(q, 0);
    void* p = __libc_realloc(q, n);
    noteAlloc(p, n);
    return p;
}
void free(void* p) { noteFree(p, 0); __libc_free(p); }
int posix_memalign(void** out, size_t al, size_t n) {
    void* p = __libc_memalign(al, n);
    // 12 is ENOMEM on Linux; posix_memalign returns its error instead of setting errno.
    if (!p) return 12;
    *out = p;
    noteAlloc(p, n);
    return 0;
}
void* aligned_alloc(size_t al, size_t n) { void* p = __libc_memalign(al, n); noteAlloc(p, n); return p; }
void* memalign(size_t al, size_t n) { void* p = __libc_memalign(al, n); noteAlloc(p, n); return p; }

void* mmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
    if (!realMmap) realMmap = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    void* p = realMmap(a, n, prot, flags, fd, off);
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS)) {
        // MAP_FIXED replaces what was mapped there, so the old entry goes before the new one is
        // added.
        if (a && (flags & MAP_FIXED)) noteFree(a, n);
        noteAlloc(p, n);
    }
    return p;
}
void* mmap64(void* a, size_t n, int prot, int flags, int fd, off_t off) { return mmap(a, n, prot, flags, fd, off); }
int munmap(void* a, size_t n) {
    if (!realMunmap) realMunmap = (int (*)(void*, size_t))dlsym(RTLD_NEXT, "munmap");
    noteFree(a, n);
    return realMunmap(a, n);
}
void* mremap(void* a, size_t old, size_t n, int flags, ...) {
    if (!realMremap) realMremap = (void* (*)(void*, size_t, size_t, int, ...))dlsym(RTLD_NEXT, "mremap");
    void* fixed = NULL;
    // The fifth argument may be read only with this flag; otherwise the caller need not have
    // passed one.
    if (flags & MREMAP_FIXED) {
        __builtin_va_list ap;
        __builtin_va_start(ap, flags);
        fixed = __builtin_va_arg(ap, void*);
        __builtin_va_end(ap);
    }
    noteFree(a, old);
    void* p = (flags & MREMAP_FIXED) ? realMremap(a, old, n, flags, fixed) : realMremap(a, old, n, flags);
    if (p != MAP_FAILED) noteAlloc(p, n);
    return p;
}

__attribute__((destructor)) static void report(void) {
    // Keeps this thread's fopen and fprintf allocations out of the tables while they are being
    // printed.
    busy = 1;
    if (!peakRss) return;  // a process that made no large block (a wrapper like time(1))
    const char* path = getenv("MEMTRACE_OUT");
    FILE* f = fopen(path ? path : "memtrace.txt", "w");
    if (!f) return;
    fprintf(f, "peak rss %zu after site %d\n", peakRss, peakSite);
    for (int i = 0; i < nsites; ++i) {
        if (!peakBytes[i] && i != peakSite) continue;
        fprintf(f, "site %d resident %zu bytes %zu\n", i, peakResident[i], peakBytes[i]);
        // backtrace_symbols_fd writes straight to the descriptor, so the buffered heading must go
        // out first or it would land after its frames.
        fflush(f);
        backtrace_symbols_fd(sites[i].frames, sites[i].n, fileno(f));
    }
    fclose(f);
}
