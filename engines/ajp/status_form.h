// Fields of an HTML form as a POST body (application/x-www-form-urlencoded)
// or a query string carries them: name=value pairs joined by '&', '+' for a
// blank, %XX for any byte. The status page reads its format and actions
// from them.
#ifndef AJP_STATUS_FORM_H
#define AJP_STATUS_FORM_H

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ajp {

// Every field, decoded; of a name given twice the first value counts.
// A malformed escape (% not followed by two hexadecimal digits) is kept as
// it is.
std::map<std::string, std::string> ParseForm(std::string_view text);

// What the status page's forms and scripts may ask for.
enum class StatusAction { kActivate, kDisable, kStop, kReset };
std::optional<StatusAction> ActionNamed(std::string_view name);
const char *ActionName(StatusAction action);

// 32 hexadecimal digits from the kernel's random source, for the nonce
// that every action must carry.
std::string NewNonce();

}  // namespace ajp

#endif  // AJP_STATUS_FORM_H
