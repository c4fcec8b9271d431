// The decoder's locked queue: a doubly linked list of pointers with a mutex
// and a condition variable per queue and a checkout mutex per element.
//
// None of the operations takes the queue's mutex. Every caller locks it
// around a sequence of operations (pq_lock, operations, pq_unlock, pq_update),
// and a checkout (pq_get_head, pq_get_tail, pq_get_n) is made and ended (by
// pq_return or by removing the element) while the caller holds the queue's
// mutex. Inside that convention the element mutex is never waited for, and a
// thread that checks out an element it already holds (the head and the tail
// of a one-element queue are the same element) gets it again without locking
// it twice, so it cannot deadlock on itself; one pq_return ends the checkout.
#pragma once

#include <pthread.h>

#include <cstdint>

struct PQElement {
  uint32_t id;     // given by the inserter; nothing reads it
  void* payload;   // never owned by the queue
  pthread_mutex_t mutex;
  PQElement* next;  // towards the tail
  PQElement* prev;  // towards the head
  uint8_t checkedOut;
};

struct PQueue {
  int32_t count;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  PQElement* head;  // index 0
  PQElement* tail;
};

extern "C" {
// A new empty queue, or null when memory, the mutex or the condition cannot
// be had (nothing is left allocated).
PQueue* pq_create();
// Frees every element (payloads untouched) and the queue. 0, or the error of
// a destroy call: the condition's first, then the queue mutex's, then the last
// failing element's.
int pq_destroy(PQueue* queue);
int32_t pq_get_count(const PQueue* queue);
int pq_lock(PQueue* queue);
int pq_unlock(PQueue* queue);
// Broadcasts the queue's condition after a change.
int pq_update(PQueue* queue);
// 0: a new element holding payload becomes the head. 1 when no memory, or the
// element mutex's initialisation error; the queue is then unchanged.
int pq_insert_head(PQueue* queue, void* payload, uint32_t id);
// Unlink and free the head, the tail or the element at index n (0 = head),
// ending its checkout if it has one; the payload, or null when there is no
// such element (the queue is then unchanged).
void* pq_remove_head(PQueue* queue);
void* pq_remove_tail(PQueue* queue);
void* pq_remove_n(PQueue* queue, int32_t n);
// Check out the head, the tail or the element at index n; its payload, or
// null (nothing locked) when there is no such element.
void* pq_get_head(PQueue* queue);
void* pq_get_tail(PQueue* queue);
void* pq_get_n(PQueue* queue, int32_t n);
// Ends the checkout of the first checked-out element from the head holding
// payload: 0, or -1 when there is none.
int pq_return(PQueue* queue, const void* payload);
}

// Holds a queue's lock for a scope and broadcasts its condition after the
// unlock: the calling convention of every queue change.
class PQueueLock {
 public:
  explicit PQueueLock(PQueue* queue) : queue_(queue) { pq_lock(queue_); }
  ~PQueueLock() {
    pq_unlock(queue_);
    pq_update(queue_);
  }
  PQueueLock(const PQueueLock&) = delete;
  PQueueLock& operator=(const PQueueLock&) = delete;

 private:
  PQueue* queue_;
};
