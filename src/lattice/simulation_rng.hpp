#pragma once
// The random generator every replica owns: the PCG multiplicative congruential generator with
// a 128-bit state and the XSL-RR 128/64 output.

#include <array>
#include <bit>
#include <cstdint>

#include "support/int128.hpp"

namespace tolvex::lattice {

// The generator's state type.
using uint128 = u128;

// state <- state * kMultiplier mod 2^128 (no increment); the output is taken from the advanced
// state: (hi XOR lo) rotated right by the top six bits of the state. A plain value: a copy
// continues the same sequence independently. The order in which each operation consumes
// outputs is part of the results and is fixed below.
struct SimulationRng {
  static constexpr uint128 kMultiplier =
      (static_cast<uint128>(0x2360ed051fc65da4ULL) << 64) | 0x4385df649fccf645ULL;

  uint128 state = 1;  // always odd

  constexpr SimulationRng() = default;
  // Starts at `initial_state` as given (callers keep it odd).
  constexpr explicit SimulationRng(uint128 initial_state) : state(initial_state) {}

  // The seeding rule: the 16 bytes read as a little-endian 128-bit integer, lowest bit set.
  // Sixteen zero bytes give state 1.
  static SimulationRng from_seed_bytes(const std::array<std::uint8_t, 16>& bytes);

  // A new generator seeded with 16 bytes from this thread's operating-system-seeded generator.
  static SimulationRng seed_from_thread_generator();

  // One output.
  std::uint64_t next_u64() {
    state *= kMultiplier;
    const auto hi = static_cast<std::uint64_t>(state >> 64);
    const auto lo = static_cast<std::uint64_t>(state);
    return std::rotr(hi ^ lo, static_cast<int>(hi >> 58));
  }

  // One output: its low 32 bits.
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64()); }

  // One output: (output >> 11) * 2^-53, in [0, 1); 1.0 is never returned.
  double uniform01() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // One output: (output >> 12) * 2^-51 - 1, in [-1, 1); -1.0 can occur, +1.0 cannot.
  double uniform_symmetric() {
    return static_cast<double>(next_u64() >> 12) * 0x1.0p-51 - 1.0;
  }

  // A value in [0, n) for n >= 1 by widening multiplication with one correction draw: one
  // output, or two when the low half of the first product exceeds 2^w - n (w = 32 for
  // n < 2^32, else 64).
  std::uint64_t index_below(std::uint64_t n) {
    if (n < (std::uint64_t{1} << 32)) {
      const std::uint64_t product = std::uint64_t{next_u32()} * n;
      const std::uint64_t hi = product >> 32;
      const std::uint64_t lo = product & 0xffffffffULL;
      if (lo <= (std::uint64_t{1} << 32) - n) return hi;
      const std::uint64_t hi2 = (std::uint64_t{next_u32()} * n) >> 32;
      return lo + hi2 >= (std::uint64_t{1} << 32) ? hi + 1 : hi;
    }
    const uint128 product = static_cast<uint128>(next_u64()) * n;
    const auto hi = static_cast<std::uint64_t>(product >> 64);
    const auto lo = static_cast<std::uint64_t>(product);
    if (lo <= std::uint64_t{0} - n) return hi;  // 2^64 - n
    const auto hi2 = static_cast<std::uint64_t>((static_cast<uint128>(next_u64()) * n) >> 64);
    const std::uint64_t sum = lo + hi2;
    return sum < lo ? hi + 1 : hi;  // carry out of 64 bits: lo + hi2 >= 2^64
  }
};

}  // namespace tolvex::lattice
