// Internal controls of the library loader; not exported.
#ifndef KEL_LOADLIB_INTERNAL_H
#define KEL_LOADLIB_INTERNAL_H

// Empties the per-type cache of transport create functions, so that the next
// kelu_get_create_func_by_type loads again. For tests; the product never
// forgets a create function it found.
void kelu_reset_create_func_cache();

#endif  // KEL_LOADLIB_INTERNAL_H
