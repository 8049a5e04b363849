#pragma once
// Typed look-ups in a library opened with dlopen.
#include <dlfcn.h>

namespace tavimo {

// Sets target to the function name of library; false when it has none.
template <typename F>
bool ResolveFunction(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

} // namespace tavimo
