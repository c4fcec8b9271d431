#include "decoder/pqueue.h"

#include "core/memory.h"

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
  const int mutexError = pthread_mutex_destroy(&q->mutex);
  const int condError = pthread_cond_destroy(&q->cond);
  Core_Free(q);
  return condError ? condError : mutexError;
}
