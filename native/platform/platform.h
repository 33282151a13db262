/* dulm platform layer: locks, once-initialisation, clocks, the allocator and the one-line
 * engine messages. Depends on nothing of ours; the console interface is in console.h. */
#ifndef DULM_PLATFORM_H
#define DULM_PLATFORM_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* Set in builds under AddressSanitizer or ThreadSanitizer, whichever compiler names them
 * (g++ by macros, clang by features): such builds keep records in heap blocks of their own,
 * so the sanitizer checks each, and read strings only within their length. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DULM_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DULM_SANITIZER_BUILD 1
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A re-entrant lock that is valid from load time on (statically initialised), so a
 * call made outside the engine's initialised span cannot crash. */
typedef struct DulmRecursiveLock {
    pthread_mutex_t mutex;
} DulmRecursiveLock;

#define DULM_RECURSIVE_LOCK_INIT { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP }

void dulm_lock_enter(DulmRecursiveLock *lock);
/* Takes the lock when it is free or this thread's; 0 (and nothing taken) otherwise. */
int dulm_lock_try_enter(DulmRecursiveLock *lock);
void dulm_lock_leave(DulmRecursiveLock *lock);
/* The same two inline, for the engine's scopes of work, which take the lock at every call. */
static inline int dulm_lock_try_enter_inline(DulmRecursiveLock *lock) {
    return pthread_mutex_trylock(&lock->mutex) == 0 ? 1 : 0;
}
static inline void dulm_lock_leave_inline(DulmRecursiveLock *lock) {
    pthread_mutex_unlock(&lock->mutex);
}

/* Plain (non-recursive) lock, for the input rings, the queues and the intern table. */
typedef struct DulmMutex {
    pthread_mutex_t mutex;
} DulmMutex;

#define DULM_MUTEX_INIT { PTHREAD_MUTEX_INITIALIZER }

void dulm_mutex_enter(DulmMutex *m);
void dulm_mutex_leave(DulmMutex *m);

/* Once-initialisation. */
typedef pthread_once_t DulmOnce;
#define DULM_ONCE_INIT PTHREAD_ONCE_INIT
void dulm_once(DulmOnce *once, void (*fn)(void));

/* Clocks. The counter is monotonic; its frequency is in ticks per second. */
int64_t dulm_platform_counter(void);
int64_t dulm_platform_counter_frequency(void);
/* Milliseconds since an arbitrary start, monotonic (the tick count). */
uint64_t dulm_platform_tick_ms(void);
/* Sleep for the given milliseconds (0 yields). */
void dulm_platform_sleep_ms(uint32_t ms);

/* Threads. */
typedef struct DulmThread {
    pthread_t thread;
    int started;
} DulmThread;
int dulm_thread_start(DulmThread *t, void *(*fn)(void *), void *arg);
void dulm_thread_join(DulmThread *t);
/* Keeps the terminal's stop of a read from the background (SIGTTIN) blocked on the calling
 * thread from now on, for a thread that reads the terminal only through the console: its
 * reads out of front are then refused by the system, as the console's reads are anyway,
 * without a change of the mask around each. Whether the calling thread did that. */
void dulm_thread_block_read_stops(void);
int dulm_thread_read_stops_blocked(void);

/* The allocator every engine allocation goes through. Tests can make the n-th call
 * from now on fail (1 = the next call), or turn failures off with 0. */
void *dulm_malloc(size_t size);
void *dulm_calloc(size_t count, size_t size);
void *dulm_realloc(void *ptr, size_t size);
void dulm_free(void *ptr);
char *dulm_strdup(const char *s);
void dulm_alloc_fail_at(uint64_t nth);
/* Counts one allocation call, as each call above does, for memory the engine takes from a
 * pool of its own; nonzero when that call is the one made to fail. */
int dulm_alloc_refused(void);
/* Number of allocation calls made so far (for tests that look for the n-th). */
uint64_t dulm_alloc_calls(void);

/* Bytes of physical memory, or 0 when the system does not say. */
uint64_t dulm_platform_physical_memory(void);

/* Engine messages: one printf-style line to standard output, flushed at once. */
void dulm_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Messages written so far, so a frame can tell that one landed on its screen. */
uint64_t dulm_message_count(void);

#ifdef __cplusplus
}
#endif

#endif /* DULM_PLATFORM_H */
