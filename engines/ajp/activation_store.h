// The clones' activations as the status page's actions leave them, kept in
// the queues file ("queues.properties" in kel.tmp.dir) under the same keys
// as in the bootstrap file (kel.srvgrp.<queue>.clone<N>.activation), so
// that they outlive a restart. Other lines of the file are kept as they are.
#ifndef AJP_ACTIVATION_STORE_H
#define AJP_ACTIVATION_STORE_H

#include <string>
#include <vector>

#include "kel_logger.h"
#include "settings.h"

namespace ajp {

std::string ActivationKey(const std::string &queue, int clone);

// Applies the activations saved in the file over the bootstrap's; a value
// that is not an activation is a Warning and left out. No file: nothing.
void ApplySavedActivations(const std::string &path, Config &config, kel_logger *logger);

struct SavedActivation {
  std::string queue;
  int clone = 0;
  Activation activation = Activation::kActive;
};
// Writes every given activation into the file (a new file beside it,
// renamed over it). False with the reason in *error when it cannot.
bool SaveActivations(const std::string &path, const std::vector<SavedActivation> &activations,
                     std::string *error);

}  // namespace ajp

#endif  // AJP_ACTIVATION_STORE_H
