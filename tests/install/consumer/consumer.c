/* Engine-side C code using the installed library: a logger of its own in the
 * chain, a message through kel_log. Exits 0 when the library behaves. */
#include <ns_plugin/kel_logger.h>
#include <stdio.h>
#include <string.h>

static char last_message[128];

static void keep_message(kel_logger *logger, int level, const char *message) {
  (void)logger;
  (void)level;
  snprintf(last_message, sizeof last_message, "%s", message);
}

int main(void) {
  kel_logger logger = {1, NULL, KEL_LOG_ERROR | KEL_LOG_WARNING, NULL, keep_message};
  if (log_level_should_log(&logger, KEL_LOG_TRACE) != 0) {
    fputs("consumer: a Trace message would be logged\n", stderr);
    return 1;
  }
  if (kel_log(&logger, KEL_LOG_ERROR, "engine %s %d\n", "queue", 7) != 15 ||
      strcmp(last_message, "engine queue 7\n") != 0) {
    fprintf(stderr, "consumer: logged '%s'\n", last_message);
    return 1;
  }
  puts("consumer: ok");
  return 0;
}
