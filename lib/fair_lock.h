/* The connection's lock, part of the connection layer: calls run under it
 * one at a time, in the order in which they came; a thread that has just
 * had its turn queues up behind the threads already waiting. A call may run
 * on another thread, the one holding the lock at the time, so it hands its
 * results back through its argument, not through the thread's own state
 * (errno). Portable: built on the platform's plain lock and wake-up. */
#ifndef TQ_FAIR_LOCK_H
#define TQ_FAIR_LOCK_H

#include "AppIntf/src/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cl_lock_waiter cl_lock_waiter; /* one queued call */

typedef struct cl_lock_t {
    plat_mutex_t guard;    /* guards the fields below */
    int held;              /* a thread holds the lock */
    cl_lock_waiter *first; /* the queue, in arrival order */
    cl_lock_waiter *last;
} cl_lock_t;

/* A call to run under the lock. */
typedef void (*cl_locked_fn)(void *arg);

/* Initialise a free lock: 0 on success, -1 on failure. */
int cl_lock_init(cl_lock_t *lock);
/* Destroy a lock nobody holds or waits for: 0 on success, -1 on failure. */
int cl_lock_term(cl_lock_t *lock);
/* Run run(arg) under the lock, after every call that came before it, and
   return once it has run. */
void cl_lock_run(cl_lock_t *lock, cl_locked_fn run, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* TQ_FAIR_LOCK_H */
