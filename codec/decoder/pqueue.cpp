/*
 * Keeps a doubly linked list whose links, ends and count change together, and hands out payload
 * pointers rather than elements. Insertion is at the head only, so removing from the tail gives
 * first-in, first-out order. Removals share one helper that unlinks and frees, checkouts another
 * that locks and marks. A checkout is ended by payload pointer, not index, so insertions in
 * between do not disturb it.
 */
#include "decoder/pqueue.h"

#include "core/memory.h"

namespace {

// Walks from the head, so the cost grows with n: with count 3, n = 2 follows two links and n = 3
// gives null.
PQElement* ElementAt(const PQueue* q, int32_t n) {
  if (n < 0 || n >= q->count) return nullptr;
  PQElement* e = q->head;
  for (int32_t i = 0; i < n && e; ++i) e = e->next;
  return e;
}

// Unlinks and frees e (an element of q); its payload.
void* Unlink(PQueue* q, PQElement* e) {
  // A null prev or next marks an end of the list; removing the only element takes both else
  // branches and leaves head and tail null.
  if (e->prev) e->prev->next = e->next;
  else q->head = e->next;
  if (e->next) e->next->prev = e->prev;
  else q->tail = e->prev;
  q->count -= 1;
  if (e->checkedOut) pthread_mutex_unlock(&e->mutex);  // a locked mutex must not be destroyed
  pthread_mutex_destroy(&e->mutex);
  void* payload = e->payload;
  Core_Free(e);
  return payload;
}

void* CheckOut(PQElement* e) {
  if (!e) return nullptr;
  // Already set means the calling thread holds it: checkouts are made only
  // under the queue's mutex, which this thread holds now.
  if (!e->checkedOut) {
    pthread_mutex_lock(&e->mutex);
    e->checkedOut = 1;
  }
  return e->payload;
}

}  // namespace

PQueue* pq_create() {
  auto* q = static_cast<PQueue*>(Core_Calloc(sizeof(PQueue)));
  if (!q) return nullptr;
  if (pthread_mutex_init(&q->mutex, nullptr) != 0) {
    Core_Free(q);
    return nullptr;
  }
  if (pthread_cond_init(&q->cond, nullptr) != 0) {
    pthread_mutex_destroy(&q->mutex);
    Core_Free(q);
    return nullptr;
  }
  return q;
}

int pq_destroy(PQueue* q) {
  int elementError = 0;
  for (PQElement* e = q->head; e;) {
    // Read before e is freed, as the link is lost with it.
    PQElement* next = e->next;
    if (e->checkedOut) pthread_mutex_unlock(&e->mutex);
    if (const int error = pthread_mutex_destroy(&e->mutex)) elementError = error;
    Core_Free(e);
    e = next;
  }
  const int condError = pthread_cond_destroy(&q->cond);
  const int mutexError = pthread_mutex_destroy(&q->mutex);
  Core_Free(q);
  if (condError) return condError;
  if (mutexError) return mutexError;
  return elementError;
}

int32_t pq_get_count(const PQueue* q) { return q->count; }
int pq_lock(PQueue* q) { return pthread_mutex_lock(&q->mutex); }
int pq_unlock(PQueue* q) { return pthread_mutex_unlock(&q->mutex); }
int pq_update(PQueue* q) { return pthread_cond_broadcast(&q->cond); }

int pq_insert_head(PQueue* q, void* payload, uint32_t id) {
  auto* e = static_cast<PQElement*>(Core_Calloc(sizeof(PQElement)));
  if (!e) return 1;
  if (const int error = pthread_mutex_init(&e->mutex, nullptr)) {
    Core_Free(e);
    return error;
  }
  e->id = id;
  e->payload = payload;
  // prev stays null from the zeroed allocation, which marks e as the head.
  e->next = q->head;
  if (q->head) q->head->prev = e;
  else q->tail = e;
  q->head = e;
  q->count += 1;
  return 0;
}

void* pq_remove_head(PQueue* q) { return q->head ? Unlink(q, q->head) : nullptr; }
void* pq_remove_tail(PQueue* q) { return q->tail ? Unlink(q, q->tail) : nullptr; }

void* pq_remove_n(PQueue* q, int32_t n) {
  PQElement* e = ElementAt(q, n);
  return e ? Unlink(q, e) : nullptr;
}

void* pq_get_head(PQueue* q) { return CheckOut(q->head); }
void* pq_get_tail(PQueue* q) { return CheckOut(q->tail); }
void* pq_get_n(PQueue* q, int32_t n) { return CheckOut(ElementAt(q, n)); }

int pq_return(PQueue* q, const void* payload) {
  for (PQElement* e = q->head; e; e = e->next) {
    // A payload may be queued twice: if only the element at index 1 is checked out, the one at
    // index 0 is passed over, because its mutex is not locked.
    if (e->payload != payload || !e->checkedOut) continue;
    e->checkedOut = 0;
    pthread_mutex_unlock(&e->mutex);
    return 0;
  }
  return -1;
}
