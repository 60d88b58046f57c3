// The MIME and alias tables of the engine init record, built once at
// start-up from the server's "mime.types" and its object configuration.
#ifndef NS_PLUGIN_TRANSLATION_TABLES_H
#define NS_PLUGIN_TRANSLATION_TABLES_H

#include <string_view>

#include "kel_records.h"
#include "nsapi.h"

namespace ns_adapter {

// The tokens of one "mime.types" line, split at runs of blanks, tabs, line
// ends, "=" and ",".
class MimeTokens {
 public:
  explicit MimeTokens(std::string_view line) : rest_(line) {}
  // The next token, or an empty view after the last one.
  std::string_view next();

 private:
  std::string_view rest_;
};

// ns_add_mime_data on a named file instead of "mime.types" in the working
// directory.
int add_mime_data_from(kel_init_data *init, const char *path);

// Builds the alias table that start-up left waiting because the host had no
// object set yet (real servers offer it to requests only), at the first
// request. Every request calls it before it reaches the engine; afterwards
// it costs one atomic load. Thread-safe.
void complete_alias_table(const nsapi_dispatch_t &host);
// Tests: no alias table waits.
void reset_alias_table_for_testing();

// Tests: frees a table built here (its texts, arrays and record). Entries
// that share one text (the extensions of one MIME line) free it once.
void release_trans_table(kel_trans_table *table);

}  // namespace ns_adapter

#endif  // NS_PLUGIN_TRANSLATION_TABLES_H
