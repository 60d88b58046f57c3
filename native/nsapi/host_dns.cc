// session_dns_lookup: the client's host name, from the session's "dns" or,
// when the host does lookups, from the resolver (kept as "dns" afterwards).
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "host_config.h"
#include "host_internal.h"

namespace nsapi_host {
namespace {

// AI_NUMERICHOST accepts only a literal address and never queries DNS. sockaddr_storage can hold
// the result for any family.
bool parse_address(const char *ip, sockaddr_storage *address, socklen_t *length) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo *found = nullptr;
  if (getaddrinfo(ip, nullptr, &hints, &found) != 0) return false;
  std::memcpy(address, found->ai_addr, found->ai_addrlen);
  *length = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

std::string numeric(const sockaddr *address, socklen_t length) {
  char text[NI_MAXHOST];
  // On failure this gives an empty string, which matches no address.
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return text;
}

// The name must resolve back to the address it came from.
bool resolves_back(const char *name, const std::string &ip) {
  addrinfo *found = nullptr;
  if (getaddrinfo(name, nullptr, nullptr, &found) != 0) return false;
  bool match = false;
  // Stops at the first address that matches.
  for (const addrinfo *a = found; a != nullptr && !match; a = a->ai_next) {
    match = numeric(a->ai_addr, a->ai_addrlen) == ip;
  }
  freeaddrinfo(found);
  return match;
}

}  // namespace

namespace impl {

char *session_dns_lookup(Session *sn, int verify) {
  if (sn == nullptr || sn->client == nullptr) return nullptr;
  // A name already kept as "dns" is returned without asking the resolver.
  if (char *known = pblock_findval("dns", sn->client)) return known;
  const char *ip = pblock_findval("ip", sn->client);
  if (ip == nullptr || !current_config().dns_lookups) return nullptr;

  sockaddr_storage address{};
  socklen_t length = 0;
  if (!parse_address(ip, &address, &length)) return nullptr;
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail rather than return the address as text when no name exists.
  if (getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, name, sizeof name, nullptr,
                  0, NI_NAMEREQD) != 0) {
    return nullptr;
  }
  // Compares against the parsed address in its numeric form, not the raw ip text, so different
  // spellings of one address still match.
  if (verify != 0 && !resolves_back(name, numeric(reinterpret_cast<const sockaddr *>(&address), length))) {
    return nullptr;
  }
  // Keeps the name as "dns", so later calls return it at once. The result points into the pblock.
  pb_param *pp = pblock_nvinsert("dns", name, sn->client);
  return pp != nullptr ? pp->value : nullptr;
}

}  // namespace impl
}  // namespace nsapi_host
