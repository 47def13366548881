#pragma once
// The 128-bit integers of GCC and Clang, named once: the random generator's state, the TOML
// integer range checks and exact products that must not overflow 64 bits. `__extension__`
// marks them as the compiler extension they are, so that -Wpedantic accepts their use.

namespace tolvex {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

}  // namespace tolvex
