/* The first-come, first-served lock: calls under the lock run one at a time,
   in the order in which they came, and a thread that has just had its turn
   cannot have another before the threads already waiting.

   Handing a lock over to a thread that sleeps costs the time the system
   takes to wake that thread, and on one connection that is paid on every
   transaction: on a fast link it comes close to the transaction itself. So
   the lock is not handed over after each call. The thread that holds it, the
   leader, runs the calls of the threads waiting behind it itself, in their
   order, and wakes each owner once its call has run; that wake-up then
   overlaps the next call instead of delaying it. A leader serves the threads
   that were waiting when its own call ended, no more, so that its own
   caller gets back within one round however many calls keep coming; then
   it hands the lead to the next waiter, if there is one, which runs its own
   call and serves the next round. */
#include "fair_lock.h"

/* One call waiting to run under the lock; it lives on its thread's stack. */
struct cl_lock_waiter {
    cl_locked_fn run; /* the call and its argument */
    void *arg;
    int leads;            /* set when the lead is handed over: run it yourself */
    plat_wakeup_t turn;   /* sent once: the call has run, or leads is set */
    cl_lock_waiter *next; /* the next call in arrival order */
};

extern "C" int cl_lock_init(cl_lock_t *lock)
{
    lock->held = 0;
    lock->first = NULL;
    lock->last = NULL;
    return plat_mutex_init(&lock->guard);
}

extern "C" int cl_lock_term(cl_lock_t *lock)
{
    return plat_mutex_term(&lock->guard);
}

/* The leader's work once its own call has run: the calls queued at that
   moment, in order; then the lock passes to the next waiter, or is free. */
static void fl_serve_and_pass(cl_lock_t *lock)
{
    plat_mutex_lock(&lock->guard);
    cl_lock_waiter *round_end = lock->last;
    for (;;) {
        cl_lock_waiter *waiter = lock->first;
        if (waiter == NULL) {
            lock->held = 0;
            plat_mutex_unlock(&lock->guard);
            return;
        }
        lock->first = waiter->next;
        if (lock->first == NULL)
            lock->last = NULL;
        plat_mutex_unlock(&lock->guard);

        /* The waiter's thread sleeps until its wake-up is sent and may be
           gone at once after it: nothing of it is touched after the send. */
        if (round_end == NULL) {
            /* held stays set: the lock passes straight to the waiter. */
            waiter->leads = 1;
            plat_wakeup_send(&waiter->turn);
            return;
        }
        waiter->run(waiter->arg);
        if (waiter == round_end)
            round_end = NULL;
        plat_wakeup_send(&waiter->turn);
        plat_mutex_lock(&lock->guard);
    }
}

extern "C" void cl_lock_run(cl_lock_t *lock, cl_locked_fn run, void *arg)
{
    plat_mutex_lock(&lock->guard);
    if (!lock->held) {
        lock->held = 1;
        plat_mutex_unlock(&lock->guard);
    } else {
        cl_lock_waiter self;
        self.run = run;
        self.arg = arg;
        self.leads = 0;
        self.next = NULL;
        plat_wakeup_init(&self.turn);
        if (lock->last != NULL)
            lock->last->next = &self;
        else
            lock->first = &self;
        lock->last = &self;
        plat_mutex_unlock(&lock->guard);
        /* The wake-up orders what the sender wrote before what is read here:
           the call's results, or leads. */
        plat_wakeup_wait(&self.turn);
        plat_wakeup_term(&self.turn);
        if (!self.leads)
            return;
    }
    run(arg);
    fl_serve_and_pass(lock);
}
