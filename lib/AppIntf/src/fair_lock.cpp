/* The first-come, first-served lock: a queue of waiting threads under the
   platform's mutex, each sleeping on a wake-up of its own, so that releasing
   wakes exactly the thread whose turn it is and hands the lock over to it
   without letting it go free in between. The woken thread owns the lock at
   once: it takes no mutex after waking. */
#include "AppIntf/src/platform.h"

/* One thread waiting for the lock; it lives on that thread's stack. */
struct plat_lock_waiter {
    plat_wakeup_t turn;     /* sent when the lock is handed over */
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
    self.next = NULL;
    plat_wakeup_init(&self.turn);
    if (lock->last != NULL)
        lock->last->next = &self;
    else
        lock->first = &self;
    lock->last = &self;
    plat_mutex_unlock(&lock->guard);
    plat_wakeup_wait(&self.turn);
    plat_wakeup_term(&self.turn);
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
    }
    plat_mutex_unlock(&lock->guard);
    if (next != NULL)
        plat_wakeup_send(&next->turn);
}
