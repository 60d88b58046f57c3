// The result codes of the library, one enum per family of the exported
// interface, and the one place that turns them into its integers:
//
//  1. Status: utility and configuration operations.
//  2. LoadStatus: the loader wrappers and path joins, which add 2 (library
//     not loaded) and 123 (symbol not found) to the utility codes.
//  3. Verdict: validation stages, 1 valid and 0 invalid.
//  4. Check: checks of directories and of a Java runtime, 0 valid.
//  5. CallbackStatus: the callbacks handed to the engine.
//
// Code inside the library passes these enums around; an exported function
// returns to_c(result). Not exported.
#ifndef KEL_RESULTS_H
#define KEL_RESULTS_H

#include <type_traits>

#include "kel_logger.h"

namespace kel {

enum class Status : int {
  kOk = 0,
  kFailed = 1,       // missing or unusable, already logged
  kNotAWord = 2,     // not one of the accepted words
  kWrongInput = 3,   // a null argument or a value out of range
  kShortBuffer = 4,  // the caller's buffer is too small
};

enum class LoadStatus : int {
  kOk = 0,
  kFailed = 1,
  kNotLoaded = 2,
  kWrongInput = 3,
  kDoesNotFit = 4,
  kSymbolNotFound = 123,
};

enum class Verdict : int { kInvalid = 0, kValid = 1 };

enum class Check : int { kValid = 0, kInvalid = 1, kWrongInput = 3 };

enum class CallbackStatus : int {
  kNotOffered = -1,  // a service this stub does not offer
  kOk = 0,
  kRefused = 1,  // incomplete, or refused by the host
  kWrongInput = 3,
  kTooSmall = 4,  // the result does not fit the caller's buffer
  kOutOfOrder = 7,
};

template <typename Code>
requires std::is_enum_v<Code>
constexpr int to_c(Code code) { return static_cast<int>(code); }

// A code from an exported function of this library, back in its family.
template <typename Code>
requires std::is_enum_v<Code>
constexpr Code from_c(int code) { return static_cast<Code>(code); }

// "Error : wrong input to <function>\n" at Error and Trace (level 9).
void log_wrong_input(const char *function, kel_logger *logger);

// The same message, then the family's wrong-input code.
template <typename Code = Status>
Code wrong_input(const char *function, kel_logger *logger) {
  log_wrong_input(function, logger);
  return Code::kWrongInput;
}

}  // namespace kel

#endif  // KEL_RESULTS_H
