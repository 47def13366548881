/*
 * Turns 16 bytes into an odd generator state; the bytes come from the caller, for a repeatable
 * sequence, or from a per-thread generator.
 */
#include "lattice/simulation_rng.hpp"

#include <random>

namespace tolvex::lattice {

SimulationRng SimulationRng::from_seed_bytes(const std::array<std::uint8_t, 16>& bytes) {
  uint128 value = 0;
  // Byte 15 goes in first, so byte 0 ends lowest: {2, 0, ...} gives 2, then state 3.
  for (std::size_t i = 16; i-- > 0;) value = (value << 8) | bytes[i];
  return SimulationRng(value | 1);
}

SimulationRng SimulationRng::seed_from_thread_generator() {
  // One generator per thread, seeded once from the operating system's entropy source.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seq{device(), device(), device(), device(), device(), device(), device(),
                      device()};
    return std::mt19937_64(seq);
  }();
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word < 2; ++word) {
    const std::uint64_t value = generator();
    // Low byte first, so the first word becomes the state's low 64 bits.
    for (std::size_t i = 0; i < 8; ++i) bytes[word * 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return from_seed_bytes(bytes);
}

}  // namespace tolvex::lattice
