/*
 * The web-server adapter: the NSAPI functions a server configuration names.
 *
 *   Init      fn="init_exit" bootstrap.properties="/path/bootstrap.properties"
 *   AuthTrans fn="auth_exit"
 *   Service   fn="service_exit"
 *   (any)     fn="printpblocks"
 *
 * Results are REQ_PROCEED (0), REQ_ABORTED (-1) and REQ_NOACTION (-2).
 * init_exit registers term_exit as the restart hook.
 */
#ifndef NS_PLUGIN_H
#define NS_PLUGIN_H

#include "nsapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declarations below are the library's exported interface. */
#pragma GCC visibility push(default)

int init_exit(pblock *pb, Session *sn, Request *rq);
int auth_exit(pblock *pb, Session *sn, Request *rq);
int service_exit(pblock *pb, Session *sn, Request *rq);
int printpblocks(pblock *pb, Session *sn, Request *rq);
void term_exit(void *data);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* NS_PLUGIN_H */
