/* The first-come, first-served lock: a queue of waiting threads under the
   platform's mutex, each waiting on a condition variable of its own, so that
   releasing wakes exactly the thread whose turn it is and hands the lock
   over to it without letting it go free in between. */
#include "AppIntf/src/platform.h"

/* One thread waiting for the lock; it lives on that thread's stack. */
struct plat_lock_waiter {
    plat_cond_t turn;       /* signalled when the lock is handed over */
    int granted;            /* the lock is now this thread's */
    plat_lock_waiter *next; /* the next thread in arrival order */
};

extern "C" int plat_lock_init(plat_lock_t *lock)
{
    lock->held = 0;
    lock->first = NULL;
    lock->last = NULL;
    return plat_mutex_init(&lock->guard);
}

extern "C" int plat_lock_term(plat_lock_t *lock)
{
    return plat_mutex_term(&lock->guard);
}

extern "C" void plat_lock_take(plat_lock_t *lock)
{
    plat_mutex_lock(&lock->guard);
    if (!lock->held) {
        lock->held = 1;
        plat_mutex_unlock(&lock->guard);
        return;
    }
    plat_lock_waiter self;
    self.granted = 0;
    self.next = NULL;
    plat_cond_init(&self.turn);
    if (lock->last != NULL)
        lock->last->next = &self;
    else
        lock->first = &self;
    lock->last = &self;
    while (!self.granted)
        plat_cond_wait(&self.turn, &lock->guard);
    plat_mutex_unlock(&lock->guard);
    plat_cond_term(&self.turn);
}

extern "C" void plat_lock_give(plat_lock_t *lock)
{
    plat_mutex_lock(&lock->guard);
    plat_lock_waiter *next = lock->first;
    if (next == NULL) {
        lock->held = 0;
    } else {
        /* held stays set: the lock passes straight to the first waiter. */
        lock->first = next->next;
        if (lock->first == NULL)
            lock->last = NULL;
        next->granted = 1;
        plat_cond_signal(&next->turn);
    }
    plat_mutex_unlock(&lock->guard);
}
