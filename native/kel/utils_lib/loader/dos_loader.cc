// The platform seam: two thin wrappers over the POSIX dynamic loader with the
// platform-neutral shape (names, argument order, result codes) callers use.
#include <dlfcn.h>

#include <cstring>

#include "loadlib.h"
#include "results.h"

namespace {

using kel::LoadStatus;

// Copies at most limit characters of text and terminates at the copy's end;
// the buffer holds limit + 1 bytes.
void copy_error_text(char *out, int limit, const char *text) {
  if (out == nullptr || limit < 0) return;
  const size_t length = text == nullptr ? 0 : strnlen(text, static_cast<size_t>(limit));
  if (length > 0) std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

extern "C" int DosLoadModule(char *errtext, int limit, const char *name, void **handle) {
  if (name == nullptr || handle == nullptr) {
    copy_error_text(errtext, limit, "no library name or handle given");
    return kel::to_c(LoadStatus::kWrongInput);
  }
  // RTLD_GLOBAL: an engine library's symbols serve the libraries it loads later.
  *handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (*handle == nullptr) {
    copy_error_text(errtext, limit, dlerror());
    return kel::to_c(LoadStatus::kNotLoaded);
  }
  copy_error_text(errtext, limit, "");
  return kel::to_c(LoadStatus::kOk);
}

extern "C" int DosQueryProcAddr(void *handle, int /*ordinal*/, const char *name, kel_proc *fn) {
  // A null handle would make dlsym search the whole process (RTLD_DEFAULT).
  if (handle == nullptr || name == nullptr || fn == nullptr)
    return kel::to_c(LoadStatus::kWrongInput);
  *fn = reinterpret_cast<kel_proc>(dlsym(handle, name));
  return kel::to_c(*fn != nullptr ? LoadStatus::kOk : LoadStatus::kSymbolNotFound);
}
