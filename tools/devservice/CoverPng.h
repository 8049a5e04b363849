#pragma once
// Cover pictures drawn by the service itself, so it needs no picture files.
#include <string>

namespace tavimo::devservice {

// A size × size PNG picture: a diagonal two-colour gradient whose colours
// depend on index, with a lighter square in the middle.
std::string MakeCoverPng(int index, int size = 120);

} // namespace tavimo::devservice
