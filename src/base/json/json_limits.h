#pragma once
// Bounds every reader of JSON in the app applies to outside input.

namespace lumex {

// Arrays and objects nested deeper than this are refused by parseJson (and by
// any other reader of outside JSON): the walks over parsed data (text forms,
// copies, comparisons, output) recurse, and outside input must not choose
// how deep.
inline constexpr int maxJsonDepth = 64;

}  // namespace lumex
