#pragma once
// Libraries the program opens when it first needs them (dlopen), not at its
// start.
#include <dlfcn.h>

#include <string>

namespace tavimo {

// Opens the library nameOrPath with every symbol bound now, kept open for the
// program's life; null when it cannot be opened, with the loader's reason in
// the log ("cannot open …").
void* OpenSharedLibrary(const std::string& nameOrPath);

// Sets target to the function name of library; false when it has none.
template <typename F>
bool ResolveFunction(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

} // namespace tavimo
