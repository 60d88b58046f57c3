// A sample transport library: the interface object that bootstrap
// validation creates for a queue, and whose verify operation checks the
// queue's clone settings through the plug-in's exported accessors.
#include <cstdlib>

#include "config.h"
#include "kel_logger.h"
#include "loadlib.h"

namespace {

struct SampleInterface {
  sei_interface ops;  // first: the caller holds &ops
};

// Every clone of the queue needs a type, a port and a usable factor; the
// host comes with a default.
int VerifyClone(const char *queue, int clone, props_t *props, kel_logger *logger) {
  int remote = 0;
  char host[256];
  unsigned host_size = sizeof host;
  int port = 0;
  double lbf = 0;
  const char *bad = nullptr;
  if (cfg_get_is_clones_remote(props, queue, clone, &remote, logger) != 0) {
    bad = "type";
  } else if (cfg_get_remote_clone_dns(props, queue, clone, host, &host_size, logger) != 0) {
    bad = "host";
  } else if (cfg_get_remote_clone_port(props, queue, clone, &port, logger) != 0) {
    bad = "port";
  } else if (cfg_get_clone_lbf(props, queue, clone, &lbf, logger) != 0) {
    bad = "lbf";
  }
  if (bad != nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "sample transport: queue %s clone %d: bad %s\n", queue,
            clone, bad);
    return 1;
  }
  kel_log(logger, KEL_LOG_INFORM, "sample transport: queue %s clone %d: %s %s:%d lbf %.1f\n",
          queue, clone, remote != 0 ? "remote" : "local", host, port, lbf);
  return 0;
}

int Verify(sei_interface *self, const char *queue, props_t *props, kel_logger *logger) {
  if (self == nullptr || queue == nullptr || props == nullptr) return 3;
  int clones = 0;
  if (cfg_get_num_of_clones_in_queue(props, queue, &clones, logger) != 0) {
    kel_log(logger, KEL_LOG_ERROR, "sample transport: queue %s: bad clone count\n", queue);
    return 1;
  }
  for (int clone = 1; clone <= clones; ++clone) {
    if (VerifyClone(queue, clone, props, logger) != 0) return 1;
  }
  kel_log(logger, KEL_LOG_INFORM, "sample transport: queue %s verified, %d clones\n", queue,
          clones);
  return 0;
}

int Destroy(sei_interface **self, kel_logger *) {
  if (self == nullptr || *self == nullptr) return 3;
  std::free(reinterpret_cast<SampleInterface *>(*self));
  *self = nullptr;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sei_create_se_interface(
    sei_interface **out, props_t *props, kel_logger *logger) {
  if (out == nullptr || props == nullptr) return 3;
  auto *object = static_cast<SampleInterface *>(std::calloc(1, sizeof(SampleInterface)));
  if (object == nullptr) return 1;
  object->ops.sei_verify_interface_configuration = Verify;
  object->ops.sei_destroy = Destroy;
  *out = &object->ops;
  kel_log(logger, KEL_LOG_TRACE, "sample transport: interface created\n");
  return 0;
}
