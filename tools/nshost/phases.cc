/*
 * Calls each bound directive in file order and stops at the first result other than REQ_NOACTION;
 * REQ_PROCEED maps to kProceeded, any other result to kAborted.
 */
#include "phases.h"

namespace nshost {

PhaseResult RunPhase(const std::vector<BoundDirective> &directives, Session *sn,
                     Request *rq) {
  for (const BoundDirective &directive : directives) {
    const int result = directive.fn(directive.pb, sn, rq);
    if (result == REQ_PROCEED) return PhaseResult::kProceeded;
    if (result != REQ_NOACTION) return PhaseResult::kAborted;
  }
  return PhaseResult::kDeclined;
}

}  // namespace nshost
