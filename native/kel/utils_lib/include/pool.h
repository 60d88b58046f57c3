/*
 * Memory pool: bump allocation over a caller's buffer, overflow to heap
 * blocks, everything released at once by qz_reset_pool or qz_close_pool.
 *
 *  1. Sizes are rounded up to multiples of 8; a zero size gives null, and
 *     so does a size that cannot be rounded in 32 bits (above UINT_MAX - 7).
 *  2. Blocks stay valid until the next reset or close.
 *  3. A pool belongs to one thread; it takes no lock.
 */
#ifndef KEL_POOL_H
#define KEL_POOL_H

#include <stdio.h>

#include "kel_api.h"

KEL_API_BEGIN

typedef struct qz_pool {
  unsigned size;     /* capacity of buf */
  unsigned pos;      /* bytes of buf handed out */
  char *buf;         /* the caller's buffer */
  unsigned dyn_size; /* slots of dynamic */
  unsigned dyn_pos;  /* live overflow blocks */
  void **dynamic;    /* overflow table (heap), or null */
} qz_pool;

void qz_open_pool(qz_pool *pool, void *buffer, unsigned size);
void *qz_pool_alloc(qz_pool *pool, unsigned size);
/* A block from the buffer or unknown to the pool is not copied into the new
 * block; an overflow block is resized with its content. */
void *qz_pool_realloc(qz_pool *pool, void *old, unsigned size);
/* An empty text gives a shared static "" that must not be written; a null
 * text gives null. */
char *qz_pool_strdup(qz_pool *pool, const char *text);
void qz_reset_pool(qz_pool *pool);
void qz_close_pool(qz_pool *pool);
void qz_dump_pool(const qz_pool *pool, FILE *stream);

KEL_API_END

#endif /* KEL_POOL_H */
