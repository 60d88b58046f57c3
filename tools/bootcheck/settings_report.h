// Reports drawn from the table of every bootstrap setting (config_table.h):
// the settings of one loaded file, and the settings reference in Markdown.
#ifndef BOOTCHECK_SETTINGS_REPORT_H
#define BOOTCHECK_SETTINGS_REPORT_H

#include <cstdio>
#include <string>

#include "property.h"

namespace bootcheck {

// Every setting the accessors know, as property lines a file could hold:
//   kel.refresh.interval=10 # default
//   kel.srvgrp.admin.mx=64m # file, read as 67108864
//   # kel.logs.dir is not set (no default)
//   # kel.adminqueue is not set (required at start-up)
// Queue settings are listed for every se interface the file names (the admin
// queue, then "kel.srvgrp") and for extra_queue; clone settings for each of
// a queue's clones.
void print_settings(const props_t &table, const std::string &extra_queue, std::FILE *out);

// The settings reference of docs/CONFIGURATION.md: one Markdown table each
// for the global (with the keys start-up requires), queue and clone settings.
void print_markdown(std::FILE *out);

}  // namespace bootcheck

#endif  // BOOTCHECK_SETTINGS_REPORT_H
