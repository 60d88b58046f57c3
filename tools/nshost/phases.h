// Running the directives of one request phase (AuthTrans, NameTrans,
// Service) in file order:
//   REQ_PROCEED   the function did the phase's work: the phase ends;
//   REQ_NOACTION  not for this function: the next directive runs;
//   REQ_ABORTED   (or any other result) the request ends here.
#ifndef NSHOST_PHASES_H
#define NSHOST_PHASES_H

#include <vector>

#include "functions.h"

namespace nshost {

// One directive, ready to call: its function and its parameter block.
struct BoundDirective {
  NsapiFn fn = nullptr;
  pblock *pb = nullptr;
};

enum class PhaseResult {
  kProceeded,  // a directive returned REQ_PROCEED
  kDeclined,   // every directive returned REQ_NOACTION (or there was none)
  kAborted,    // a directive returned REQ_ABORTED or an unknown code
};

PhaseResult RunPhase(const std::vector<BoundDirective> &directives, Session *sn, Request *rq);

}  // namespace nshost

#endif  // NSHOST_PHASES_H
