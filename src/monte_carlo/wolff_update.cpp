#include "monte_carlo/wolff_update.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "calculators/site_energy.hpp"
#include "lattice/bond_list.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::monte_carlo {

namespace {

// The bonds of one cluster site are taken in chunks of at most this many: all of a chunk's bonds
// are tested first, then its candidates draw and join in bond order. A site lists each neighbour
// once, so no join within a chunk changes another bond's test, and the draws keep their order.
constexpr std::size_t kChunk = 16;

// How far ahead in the queue the update fetches bond offsets, bond lists, and neighbour spins.
constexpr std::size_t kFarthest = 32;
constexpr std::size_t kFar = 16;
constexpr std::size_t kNear = 8;

// The join probability p of the Ising bond weights, computed once per distinct X of an update
// (X = (J*m_i)*m_j takes only as many values as there are distinct couplings and magnitudes):
// 1 - exp(X*factor), or at beta = +infinity 1 for X > 0 and 0 otherwise.
// The key is the bit pattern of X; an empty slot holds a NaN key with a NaN p. A NaN X never
// joins (its p is NaN, or 0 at beta = +infinity), so a NaN X that meets an empty slot decides
// the same.
class JoinProbabilities {
 public:
  JoinProbabilities(double factor, bool infinite_beta)
      : factor_(factor), infinite_beta_(infinite_beta) {
    for (std::size_t k = 0; k < kSlots; ++k) {
      key_[k] = kEmpty;
      p_[k] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  double operator()(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    if (bits == last_key_) return last_p_;  // most bonds repeat the weight before them
    const std::size_t slot = static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15ULL) >> 61);
    if (key_[slot] != bits) {
      key_[slot] = bits;
      p_[slot] = infinite_beta_ ? (x > 0.0 ? 1.0 : 0.0) : 1.0 - std::exp(x * factor_);
    }
    last_key_ = bits;
    last_p_ = p_[slot];
    return last_p_;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::uint64_t kEmpty = 0x7ff8000000000000ULL;  // a quiet NaN
  double factor_;
  bool infinite_beta_;
  std::uint64_t last_key_ = kEmpty;
  double last_p_ = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t key_[kSlots];
  double p_[kSlots];
};

// Where each site's bonds lie in the bond list: from the offsets, or, on a lattice whose sites
// all have the same number of bonds, computed from the site number (one scattered load less
// per cluster site).
struct BondOffsets {
  const std::uint64_t* offsets;
  std::uint64_t begin(std::uint64_t i) const { return offsets[i]; }
  std::uint64_t end(std::uint64_t i) const { return offsets[i + 1]; }
  const void* address(std::uint64_t i) const { return offsets + i; }
};
struct UniformBondCount {
  std::uint64_t count;
  std::uint64_t begin(std::uint64_t i) const { return i * count; }
  std::uint64_t end(std::uint64_t i) const { return (i + 1) * count; }
  const void* address(std::uint64_t /*i*/) const { return nullptr; }
};

template <lattice::Spin S, class Bonds, class Ranges, class Trace>
void update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
            lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, const Bonds bonds,
            const Ranges ranges, Trace& trace) {
  constexpr bool kIsing = std::is_same_v<S, lattice::IsingSpin>;
  const bool infinite_beta = beta == std::numeric_limits<double>::infinity();
  const std::size_t n = grid.num_sites;
  if (n == 0 || grid.spins.size() != n || grid.sites.size() != n ||
      grid.bond_offsets.size() != n + 1 || grid.magnitudes.size() != n)
    broken_invariant(
        "wolff_update: the lattice has no sites, or its spins, sites and site count differ");
  if (workspace.visited.size() != n) workspace.visited.assign(n, 0);
  // Every site enters the queue at most once, so a buffer of n entries never overflows and the
  // cluster is queue[0, tail) in the order the sites were taken from the front.
  if (workspace.queue.size() < n) workspace.queue.resize(n);
  std::uint8_t* visited = workspace.visited.data();
  std::uint64_t* queue = workspace.queue.data();
  S* spins = grid.spins.data();
  const double* magnitudes = grid.magnitudes.data();
  // An Ising spin is +m or -m and changes only by sign toggles, so |s_j| is m_j exactly (m is
  // finite and above zero): the magnitudes come with the spins, not from second scattered
  // loads. The other spin types' bond weights do not read the neighbours' magnitudes.
  const auto magnitude = [magnitudes](const S& s, std::uint64_t i) {
    if constexpr (kIsing) {
      return std::fabs(s.value);
    } else {
      return magnitudes[i];
    }
  };
  const double weight_factor = -2.0 * beta;
  JoinProbabilities ising_p(weight_factor, infinite_beta);

  // Cluster membership. XY and Heisenberg: the visited flags, cleared at the end. Ising: a site
  // is reflected (its sign toggled) the moment it joins, so membership is the sign itself: every
  // member had the seed's sign bit, which its reflection toggles, so no member passes the
  // candidate test again (is_wolff_candidate against the unreflected cluster value), and a
  // non-member keeps its sign. The bond weights read only |s|, which the toggle keeps, so every
  // test, weight and draw is what the update with flags computes, and the accepted cluster ends
  // reflected once, as the final pass would leave it; a rejected one is toggled back (the
  // toggle is its own inverse, NaN payloads included).
  lattice::SimulationRng local = rng;
  const std::uint64_t seed = local.index_below(n);
  const typename S::Axis axis = S::wolff_axis(local);
  if constexpr (kIsing) {
    spins[seed] = S::reflect(spins[seed], axis);
  } else {
    visited[seed] = 1;
  }
  queue[0] = seed;
  std::size_t head = 0;
  std::size_t tail = 1;
  std::uint64_t neighbor[kChunk];
  double weight[kChunk];
  double p[kChunk];
  [[maybe_unused]] std::uint64_t value_bits[kChunk];
  [[maybe_unused]] std::uint32_t positive[kChunk];
  while (head < tail) {
    // The queue says which sites come next: fetch the bond offsets (where the bond ranges are
    // not computed) of the site kFarthest entries ahead, the bond list of the one kFar ahead and
    // the neighbour spins of the one kNear ahead, so that their memory is near when they are
    // taken (the cluster's sites are scattered over the lattice).
    if constexpr (!std::is_same_v<Ranges, UniformBondCount>)
      if (head + kFarthest < tail) __builtin_prefetch(ranges.address(queue[head + kFarthest]));
    if (head + kFar < tail) {
      const std::uint64_t first = ranges.begin(queue[head + kFar]);
      __builtin_prefetch(bonds.address(first));
      __builtin_prefetch(bonds.address(first + 4));
    }
    if (head + kNear < tail) {
      const std::uint64_t next = queue[head + kNear];
      __builtin_prefetch(spins + next);
      for (std::uint64_t b = ranges.begin(next); b < ranges.end(next); ++b) {
        const std::uint64_t j = bonds.neighbor(b);
        __builtin_prefetch(spins + j);
      }
    }
    const std::uint64_t i = queue[head++];
    // The cluster site's unreflected value (an Ising member is stored reflected).
    const S si = kIsing ? S::reflect(spins[i], axis) : spins[i];
    const double mi = magnitude(si, i);
    const std::uint64_t end = ranges.end(i);
    for (std::uint64_t first = ranges.begin(i); first < end; first += kChunk) {
      const std::uint64_t last = end - first < kChunk ? end : first + kChunk;
      // The candidates of the chunk with their bond weights, listed without branches: each bond
      // writes the next slot and advances the count by its test. For XY and Heisenberg spins at
      // finite beta, p needs an exp only for X > 0: X <= 0 never joins (1 - exp of a value >= 0
      // is at most 0), so its p stays 0, which no draw u >= 0 is below either. The Ising p
      // comes from the table of distinct weights, for the candidates only.
      std::size_t count = 0;
      [[maybe_unused]] std::size_t num_positive = 0;
      for (std::uint64_t b = first; b < last; ++b) {
        const std::uint64_t j = bonds.neighbor(b);
        const S sj = spins[j];
        const double x = S::bond_weight(si, sj, bonds.j(b), mi, magnitude(sj, j), axis);
        neighbor[count] = j;
        weight[count] = x;
        if constexpr (kIsing) {
          value_bits[count] = std::bit_cast<std::uint64_t>(sj.value);
          count += static_cast<std::size_t>(S::is_wolff_candidate(si, sj));
        } else {
          if (infinite_beta) {
            p[count] = x > 0.0 ? 1.0 : 0.0;
          } else {
            p[count] = 0.0;
            positive[num_positive] = static_cast<std::uint32_t>(count);
          }
          const bool is_candidate = (visited[j] == 0) & S::is_wolff_candidate(si, sj);
          num_positive += static_cast<std::size_t>(is_candidate & (x > 0.0));
          count += static_cast<std::size_t>(is_candidate);
        }
      }
      if constexpr (!kIsing) {
        if (!infinite_beta)
          for (std::size_t k = 0; k < num_positive; ++k) {
            const std::size_t c = positive[k];
            p[c] = 1.0 - std::exp(weight[c] * weight_factor);
          }
      }
      // One draw per candidate in bond order; the join writes the queue slot and the
      // membership (the visited flag, or the Ising sign) whatever the outcome and advances the
      // tail by it.
      for (std::size_t c = 0; c < count; ++c) {
        const std::uint64_t j = neighbor[c];
        const double pc = kIsing ? ising_p(weight[c]) : p[c];
        const double u = local.uniform01();
        const bool join = pc > u;
        queue[tail] = j;
        tail += static_cast<std::size_t>(join);
        if constexpr (kIsing) {
          // reflect() toggles the sign bit: the candidate's value, toggled when it joins.
          spins[j].value = std::bit_cast<double>(value_bits[c] ^ (std::uint64_t{join} << 63));
        } else {
          visited[j] = static_cast<std::uint8_t>(join);
        }
        trace.bond_weight(j, weight[c], join);
      }
    }
  }

  bool accept = true;
  if (terms.anisotropy) {
    const lattice::Site<S>* sites = grid.sites.data();
    double delta = 0.0;
    for (std::size_t c = 0; c < tail; ++c) {
      const std::uint64_t site = queue[c];
      const S s = kIsing ? S::reflect(spins[site], axis) : spins[site];
      const S reflected = kIsing ? spins[site] : S::reflect(s, axis);
      const double k = sites[site].anisotropy_strength;
      const double d = calculators::anisotropy_projection(s, sites[site].anisotropy_axis);
      const double dr = calculators::anisotropy_projection(reflected, sites[site].anisotropy_axis);
      delta = delta + ((-k * dr * dr) - (-k * d * d));
    }
    trace.cluster_energy_change(delta);
    if (delta < 0.0) {
      accept = true;
    } else if (infinite_beta) {
      accept = !(delta > 0.0);
    } else {
      const double u = local.uniform01();
      accept = !(u > std::exp(-beta * delta));
    }
  }
  if constexpr (kIsing) {
    if (!accept)
      for (std::size_t c = 0; c < tail; ++c) spins[queue[c]] = S::reflect(spins[queue[c]], axis);
  } else if (accept) {
    for (std::size_t c = 0; c < tail; ++c) {
      const std::uint64_t site = queue[c];
      spins[site] = S::reflect(spins[site], axis);
      visited[site] = 0;
    }
  } else {
    for (std::size_t c = 0; c < tail; ++c) visited[queue[c]] = 0;
  }
  workspace.cluster_size = tail;
  rng = local;
}

template <lattice::Spin S, class Trace>
void update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
            lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, Trace& trace) {
  // The compact bond list (half the bytes to fetch per cluster site) when the lattice has one.
  if (lattice::has_compact_bonds(grid)) {
    const lattice::CompactBondList<S> bonds{grid.spins.data(), grid.compact_bonds.data(),
                                            grid.couplings.data()};
    if (grid.bonds_per_site != 0 && grid.bond_offsets.size() == grid.num_sites + 1) {
      update(rng, beta, terms, grid, workspace, bonds, UniformBondCount{grid.bonds_per_site},
             trace);
    } else {
      update(rng, beta, terms, grid, workspace, bonds, BondOffsets{grid.bond_offsets.data()},
             trace);
    }
  } else {
    update(rng, beta, terms, grid, workspace,
           lattice::ReferenceBondList<S>{grid.spins.data(), grid.bond_refs.data()},
           BondOffsets{grid.bond_offsets.data()}, trace);
  }
}

}  // namespace

template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace) {
  NoKernelTrace trace;
  update(rng, beta, terms, grid, workspace, trace);
}

template <lattice::Spin S>
void wolff_update(lattice::SimulationRng& rng, double beta, const lattice::HamiltonianTerms& terms,
                  lattice::LatticeGrid<S>& grid, WolffWorkspace& workspace, KernelTrace& trace) {
  update(rng, beta, terms, grid, workspace, trace);
}

#define TOLVEX_INSTANTIATE_WOLFF_UPDATE(S)                                                  \
  template void wolff_update<S>(lattice::SimulationRng&, double,                           \
                                const lattice::HamiltonianTerms&, lattice::LatticeGrid<S>&, \
                                WolffWorkspace&);                                          \
  template void wolff_update<S>(lattice::SimulationRng&, double,                           \
                                const lattice::HamiltonianTerms&, lattice::LatticeGrid<S>&, \
                                WolffWorkspace&, KernelTrace&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_WOLFF_UPDATE)

}  // namespace tolvex::monte_carlo
