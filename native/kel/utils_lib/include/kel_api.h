/*
 * What every public header of the library shares.
 *
 *  1. KEL_API_BEGIN ... KEL_API_END enclose a header's declarations: C
 *     linkage, and default visibility, the one way the library marks what
 *     it exports (everything else is compiled hidden; the export list then
 *     names exactly what the shared library exports).
 *  2. The records the interface passes by pointer, declared once.
 */
#ifndef KEL_API_H
#define KEL_API_H

#ifdef __cplusplus
#define KEL_API_BEGIN extern "C" { _Pragma("GCC visibility push(default)")
#define KEL_API_END _Pragma("GCC visibility pop") }
#else
#define KEL_API_BEGIN _Pragma("GCC visibility push(default)")
#define KEL_API_END _Pragma("GCC visibility pop")
#endif

typedef struct props props_t;
typedef struct kel_logger kel_logger;
typedef struct qz_pool qz_pool;

#endif /* KEL_API_H */
