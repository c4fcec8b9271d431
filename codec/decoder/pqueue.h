// The decoder's locked queue.
#pragma once

#include <pthread.h>

#include <cstdint>

struct PQueueElement;

struct PQueue {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t count;
  PQueueElement* head;
  PQueueElement* tail;
};

// A new empty queue, or null when memory or the lock cannot be had.
PQueue* pq_create();
// Frees the queue and its elements (payloads untouched); 0 or a destroy error.
int pq_destroy(PQueue* queue);
