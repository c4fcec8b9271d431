#include "decoder/fq_mgr.h"

#include "core/memory.h"

FqMgr* fq_mgr_malloc(FramePool* pool) {
  if (!pool) return nullptr;
  auto* m = static_cast<FqMgr*>(Core_Calloc(sizeof(FqMgr)));
  if (!m) return nullptr;
  m->pool = pool;
  m->anchors = pq_create();
  m->display = m->anchors ? pq_create() : nullptr;
  if (!m->display) {
    fq_mgr_free(m);
    return nullptr;
  }
  return m;
}

void fq_mgr_free(FqMgr* m) {
  if (!m) return;
  if (m->anchors) pq_destroy(m->anchors);
  if (m->display) pq_destroy(m->display);
  Core_Free(m);
}
