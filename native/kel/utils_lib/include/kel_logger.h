/*
 * The logger chain.
 *
 *  1. Levels are bits: Trace 1, Inform 2, Warning 4, Error 8. A message may
 *     carry several (9 is Error and Trace) and reaches every logger of the
 *     chain whose level_mask shares a bit with it.
 *  2. A chain ends at a null logger or at a logger whose output is null.
 *  3. A null logger logs nothing; every function accepts one.
 *  4. kel_log, log_level_should_log and the output functions may be called
 *     from any thread. The initialisers, log_close_common_logger and
 *     log_update_common_logger_level belong to start-up and shutdown.
 */
#ifndef KEL_LOGGER_H
#define KEL_LOGGER_H

#include "kel_api.h"

KEL_API_BEGIN

enum {
  KEL_LOG_TRACE = 1,
  KEL_LOG_INFORM = 2,
  KEL_LOG_WARNING = 4,
  KEL_LOG_ERROR = 8,
  KEL_LOG_ALL = 15
};

typedef void (*kel_log_output)(kel_logger *logger, int level, const char *message);

struct kel_logger {
  int tag;               /* 1 in every logger the system builds */
  void *data;            /* the output's own state, or null */
  int level_mask;        /* levels this logger takes */
  kel_logger *next;      /* next logger of the chain, or null */
  kel_log_output output; /* null ends the chain */
};

/* Formats once (4096-byte stack buffer; longer messages are cut) and hands
 * the text to every logger of the chain that takes the level. Returns the
 * formatted length, or 0 when nothing was logged. */
int kel_log(kel_logger *logger, int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* 1 when some logger of the chain takes the level. */
int log_level_should_log(const kel_logger *logger, int level);

/* Sets up the common logger from the bootstrap table ("kel.logs.dir",
 * "kel.native.log.level"); name is the trace-file suffix (e.g. "ns"). On the
 * first call opens the trace file; later calls only link next behind the
 * logger already following the common one. A logger already in the chain is
 * not linked again (no loops). *out receives the common logger on success
 * (0) and null on failure (1). */
int log_init_common_logger(const props_t *properties, const char *name, kel_logger *next,
                           kel_logger **out);
/* The same with the file name and mask given by the caller. A name that
 * does not fit 1024 bytes with its time suffix is refused (1). */
int log_init_common_file_logger(const char *base, const char *name, int mask,
                                kel_logger *next, kel_logger **out);
/* Closes the trace file; sets *logger to null when logger is not null. */
void log_close_common_logger(kel_logger **logger);
/* Changes the mask of an initialised common logger; others are left alone. */
void log_update_common_logger_level(kel_logger *logger, int mask);
/* The logger that writes bare messages to standard output. */
kel_logger *log_get_default_logger(void);

/* "ERROR|INFORM" -> 10. Cuts text in place. 0 success, 1 unknown word or no
 * word (mask 0). A null or empty text gives mask 0 and 0. */
int kelu_parse_loglevels(char *text, int *mask);

/* Output functions for the records above. */
void qz_file_logger(kel_logger *logger, int level, const char *message);
void qz_stdout_logger(kel_logger *logger, int level, const char *message);

/* Current local time as the 24-character ctime text in a 32-byte buffer. */
char *gettime(char *buffer);
/* Appends "." and the time to a file name (1024-byte buffer), blanks become
 * "-" and ':' from the fourth character on becomes '.'. A name the time does
 * not fit is left unchanged. */
void add_time_to_buffer(char *name);
/* Replaces every from by to, in place. */
void char_exchng(char *text, char from, char to);

KEL_API_END

#endif /* KEL_LOGGER_H */
