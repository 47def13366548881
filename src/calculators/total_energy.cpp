#include "calculators/total_energy.hpp"

#include <cstdint>
#include <cstring>
#include <vector>
#include <type_traits>

#include "calculators/site_energy.hpp"
#include "lattice/bond_list.hpp"
#include "support/broken_invariant.hpp"

namespace tolvex::calculators {

namespace {

// The anisotropy part of a site's share, -(K*d)*d, applied to `e`.
template <lattice::Spin S>
inline double with_anisotropy(double e, const S& s, const lattice::Site<S>& site) {
  const double d = anisotropy_projection(s, site.anisotropy_axis);
  return e - (site.anisotropy_strength * d) * d;
}

// The share of one site: ((exchange sum)*0.5 + 0.0) - (K*d)*d, each term only when its switch
// is on, the exchange sum over bonds [first, last) in bond order.
template <lattice::Spin S, class Bonds>
inline double site_share(const S& s, const lattice::Site<S>& site, const Bonds& bonds,
                         std::uint64_t first, std::uint64_t last,
                         const lattice::HamiltonianTerms& terms) {
  double e = 0.0;
  if (terms.exchange && first != last) {
    double c = -0.0;
    for (std::uint64_t b = first; b != last; ++b) c = c - S::dot(bonds.spin(b), s) * bonds.j(b);
    e = (c * 0.5) + 0.0;
  }
  if (terms.anisotropy) e = with_anisotropy(e, s, site);
  return e;
}

template <lattice::Spin S, bool kSum, class Bonds>
EnergyAndSpinSum<S> plain_total(const lattice::LatticeGrid<S>& grid, const Bonds& bonds) {
  const std::uint64_t* offsets = grid.bond_offsets.data();
  double energy = -0.0;
  S sum = S::zero();
  for (std::size_t i = 0; i < grid.spins.size(); ++i) {
    energy = energy + site_share(grid.spins[i], grid.sites[i], bonds, offsets[i], offsets[i + 1],
                                 grid.terms);
    if constexpr (kSum) sum = S::add(sum, grid.spins[i]);
  }
  return {energy, sum};
}

using Lanes = double __attribute__((vector_size(16)));
using LaneIndex = long long __attribute__((vector_size(16)));

inline Lanes load_lanes(const double* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The components of several spins in the lanes of vectors V, lane l holding spin l's: (x, y, z)
// for Heisenberg, (x, y) for XY, the value (in z) for Ising.
template <class V>
struct LaneSpins {
  V x, y, z;
};
using LanePair = LaneSpins<Lanes>;

// One bond in every lane, c = c - dot(neighbour, own) * j, with the scalar chain's operations.
template <lattice::Spin S, class V>
[[gnu::always_inline]] inline void add_bond(const LaneSpins<V>& nb, const LaneSpins<V>& own,
                                            const V& j, V& c) {
  V dot;
  if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
    dot = nb.z * own.z;
  } else if constexpr (std::is_same_v<S, lattice::XYSpin>) {
    dot = nb.x * own.x + nb.y * own.y;
  } else {
    dot = (nb.x * own.x + nb.y * own.y) + nb.z * own.z;
  }
  c = c - dot * j;
}

template <lattice::Spin S>
inline LanePair gather(const S& a, const S& b) {
  const std::array<double, 3> u = S::to_vec3(a);
  const std::array<double, 3> v = S::to_vec3(b);
  return {Lanes{u[0], v[0]}, Lanes{u[1], v[1]}, Lanes{u[2], v[2]}};
}

// Two spins stored next to each other, loaded whole and sorted into lanes.
template <lattice::Spin S>
inline LanePair load_adjacent(const S* q) {
  const auto* d = reinterpret_cast<const double*>(q);
  if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
    return {Lanes{}, Lanes{}, load_lanes(d)};
  } else if constexpr (std::is_same_v<S, lattice::XYSpin>) {
    const Lanes a = load_lanes(d), b = load_lanes(d + 2);  // (x0, y0), (x1, y1)
    return {__builtin_shuffle(a, b, LaneIndex{0, 2}), __builtin_shuffle(a, b, LaneIndex{1, 3}),
            Lanes{}};
  } else {
    // (x0, y0), (z0, x1), (y1, z1)
    const Lanes a = load_lanes(d), b = load_lanes(d + 2), c = load_lanes(d + 4);
    return {__builtin_shuffle(a, b, LaneIndex{0, 3}), __builtin_shuffle(a, c, LaneIndex{1, 2}),
            __builtin_shuffle(b, c, LaneIndex{0, 3})};
  }
}

// The site energies are independent of each other, so the two sites of a pair (2p, 2p + 1) with
// the same number of bonds are computed at once, site l in lane l: each lane runs its own
// site's exchange chain in its bond order with the scalar operations of that chain, and a
// vector operation rounds each lane as the scalar one would. A bond whose two neighbours lie
// next to each other with one coupling (the lattice's pair_contiguous mask) loads both values
// with whole loads. The shares are then added to the total one by one in site order, so the
// result is the same bits as the plain loop.
template <lattice::Spin S, bool kSum>
[[gnu::always_inline]] inline EnergyAndSpinSum<S> paired_total(const lattice::LatticeGrid<S>& grid) {
  const lattice::HamiltonianTerms terms = grid.terms;
  const S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const std::uint64_t* offsets = grid.bond_offsets.data();
  const std::uint64_t* contiguous = grid.pair_contiguous.data();
  const lattice::CompactBondList<S> bonds{spins, grid.compact_bonds.data(), grid.couplings.data()};
  const std::size_t n = grid.spins.size();
  double energy = -0.0;
  S sum = S::zero();
  for (std::size_t p = 0; p < n / 2; ++p) {
    const std::size_t i = 2 * p;
    if constexpr (kSum) {
      sum = S::add(sum, spins[i]);
      sum = S::add(sum, spins[i + 1]);
    }
    const std::uint64_t a = offsets[i], b = offsets[i + 1];
    const std::uint64_t count = b - a;
    if (!terms.exchange || count == 0 || offsets[i + 2] - b != count) {
      energy = energy + site_share(spins[i], sites[i], bonds, a, b, terms);
      energy = energy + site_share(spins[i + 1], sites[i + 1], bonds, b, offsets[i + 2], terms);
      continue;
    }
    const LanePair own = gather(spins[i], spins[i + 1]);
    const std::uint64_t mask = contiguous[p];
    Lanes c{-0.0, -0.0};
    // Most pairs reach adjacent neighbours over all their bonds: no test per bond.
    if (count < 64 && mask == (std::uint64_t{1} << count) - 1) {
      if constexpr (std::is_same_v<S, lattice::HeisenbergSpin>) {
        // Multiplied as stored, (x0 y0) (z0 x1) (y1 z1) by the own spins' same layout, then the
        // products sorted into lanes: the same products, and the same sums of them.
        const auto* own_d = reinterpret_cast<const double*>(spins + i);
        const Lanes o0 = load_lanes(own_d), o1 = load_lanes(own_d + 2), o2 = load_lanes(own_d + 4);
        for (std::uint64_t k = 0; k < count; ++k) {
          const lattice::CompactBond first = bonds.bonds[a + k];
          const double jj = bonds.couplings[first.coupling];
          const auto* d = reinterpret_cast<const double*>(spins + first.neighbor);
          const Lanes p0 = load_lanes(d) * o0, p1 = load_lanes(d + 2) * o1,
                      p2 = load_lanes(d + 4) * o2;
          const Lanes dot = (__builtin_shuffle(p0, p1, LaneIndex{0, 3}) +
                             __builtin_shuffle(p0, p2, LaneIndex{1, 2})) +
                            __builtin_shuffle(p1, p2, LaneIndex{0, 3});
          c = c - dot * Lanes{jj, jj};
        }
      } else {
        for (std::uint64_t k = 0; k < count; ++k) {
          const lattice::CompactBond first = bonds.bonds[a + k];
          const double jj = bonds.couplings[first.coupling];
          add_bond<S>(load_adjacent(spins + first.neighbor), own, Lanes{jj, jj}, c);
        }
      }
    } else {
      for (std::uint64_t k = 0; k < count; ++k) {
        const lattice::CompactBond first = bonds.bonds[a + k];
        LanePair nb;
        Lanes j;
        if (k < 64 && ((mask >> k) & 1) != 0) {
          nb = load_adjacent(spins + first.neighbor);
          const double jj = bonds.couplings[first.coupling];
          j = Lanes{jj, jj};
        } else {
          const lattice::CompactBond second = bonds.bonds[b + k];
          nb = gather(spins[first.neighbor], spins[second.neighbor]);
          j = Lanes{bonds.couplings[first.coupling], bonds.couplings[second.coupling]};
        }
        add_bond<S>(nb, own, j, c);
      }
    }
    const Lanes e = (c * 0.5) + 0.0;
    double e0 = e[0], e1 = e[1];
    if (terms.anisotropy) {
      e0 = with_anisotropy(e0, spins[i], sites[i]);
      e1 = with_anisotropy(e1, spins[i + 1], sites[i + 1]);
    }
    energy = energy + e0;
    energy = energy + e1;
  }
  if (n % 2 == 1) {
    energy = energy + site_share(spins[n - 1], sites[n - 1], bonds, offsets[n - 1], offsets[n], terms);
    if constexpr (kSum) sum = S::add(sum, spins[n - 1]);
  }
  return {energy, sum};
}

#if defined(__x86_64__) || defined(__i386__)
// The same, four sites at a time where the processor has AVX2 (chosen once, at run time): the
// sites 4q to 4q + 3 in the four lanes of a 256-bit vector. Only the width differs; every lane
// does the same IEEE operations as above (the target adds no fused multiply-add, and the build
// contracts nothing).
using Quad = double __attribute__((vector_size(32)));

using QuadIndex = long long __attribute__((vector_size(32)));
using QuadLanes = LaneSpins<Quad>;

// The spins' components as arrays in site order, so that the components of four adjacent spins
// load as one vector each: an Ising spin list is its own array (in z); XY and Heisenberg
// components are copied out of the spin list into `scratch` first.
struct ComponentArrays {
  const double* x;
  const double* y;
  const double* z;
};

template <lattice::Spin S>
__attribute__((target("avx2"))) ComponentArrays split_components(const S* spins, std::size_t n,
                                                                 std::vector<double>& scratch) {
  if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
    static_assert(sizeof(S) == sizeof(double), "an Ising spin is its value");
    return {nullptr, nullptr, reinterpret_cast<const double*>(spins)};
  } else {
    constexpr std::size_t kComponents = std::is_same_v<S, lattice::XYSpin> ? 2 : 3;
    static_assert(sizeof(S) == kComponents * sizeof(double), "a spin is its components");
    // The arrays start a third of a 4 KiB page apart (at a power-of-two stride, the
    // components of one site would share a cache set with those of its neighbours a row or a
    // plane away, and a pass would evict its own lines), each on a 64-byte line, so a load of
    // four components starting at a multiple of four never spans two lines. The scratch is
    // kept from pass to pass; it only grows.
    const std::size_t stride = (n + 511) / 512 * 512 + 168;
    if (scratch.size() < kComponents * stride + 8) scratch.resize(kComponents * stride + 8);
    const auto* d = reinterpret_cast<const double*>(spins);
    double* out = scratch.data();
    out += (64 - reinterpret_cast<std::uintptr_t>(out) % 64) % 64 / sizeof(double);
    auto load = [d](std::size_t k) __attribute__((target("avx2"), always_inline)) {
      Quad v;
      std::memcpy(&v, d + k, sizeof v);
      return v;
    };
    auto store = [out](std::size_t k, Quad v) __attribute__((target("avx2"), always_inline)) {
      std::memcpy(out + k, &v, sizeof v);
    };
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      if constexpr (kComponents == 2) {
        const Quad a = load(2 * i), b = load(2 * i + 4);  // (x0 y0 x1 y1), (x2 y2 x3 y3)
        store(i, __builtin_shuffle(a, b, QuadIndex{0, 2, 4, 6}));
        store(stride + i, __builtin_shuffle(a, b, QuadIndex{1, 3, 5, 7}));
      } else {
        // (x0 y0 z0 x1), (y1 z1 x2 y2), (z2 x3 y3 z3)
        const Quad a = load(3 * i), b = load(3 * i + 4), c = load(3 * i + 8);
        const Quad ab_x = __builtin_shuffle(a, b, QuadIndex{0, 3, 6, 0});
        const Quad ab_y = __builtin_shuffle(a, b, QuadIndex{1, 4, 7, 0});
        const Quad ab_z = __builtin_shuffle(a, b, QuadIndex{2, 5, 0, 0});
        store(i, __builtin_shuffle(ab_x, c, QuadIndex{0, 1, 2, 5}));
        store(stride + i, __builtin_shuffle(ab_y, c, QuadIndex{0, 1, 2, 6}));
        store(2 * stride + i, __builtin_shuffle(ab_z, c, QuadIndex{0, 1, 4, 7}));
      }
    }
    for (; i < n; ++i)
      for (std::size_t k = 0; k < kComponents; ++k) out[k * stride + i] = d[kComponents * i + k];
    if constexpr (kComponents == 2) return {out, out + stride, nullptr};
    else return {out, out + stride, out + 2 * stride};
  }
}

template <lattice::Spin S>
__attribute__((target("avx2"), always_inline)) inline QuadLanes gather_quad(const S& a, const S& b,
                                                                            const S& c, const S& d) {
  const std::array<double, 3> u = S::to_vec3(a), v = S::to_vec3(b), w = S::to_vec3(c),
                              t = S::to_vec3(d);
  return {Quad{u[0], v[0], w[0], t[0]}, Quad{u[1], v[1], w[1], t[1]}, Quad{u[2], v[2], w[2], t[2]}};
}

// The components of the spins j to j + 3, as gather_quad would give them.
template <lattice::Spin S>
__attribute__((target("avx2"), always_inline)) inline QuadLanes load_quad(const ComponentArrays& c,
                                                                          std::size_t j) {
  auto load = [j](const double* p) __attribute__((target("avx2"), always_inline)) {
    Quad v;
    std::memcpy(&v, p + j, sizeof v);
    return v;
  };
  if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
    return {Quad{}, Quad{}, load(c.z)};
  } else if constexpr (std::is_same_v<S, lattice::XYSpin>) {
    return {load(c.x), load(c.y), Quad{}};
  } else {
    return {load(c.x), load(c.y), load(c.z)};
  }
}

// The running spin sum, S::add applied spin by spin: x and y added as the two lanes of one
// vector, z on its own.
template <lattice::Spin S>
struct SpinSumLanes {
  Lanes xy{0.0, 0.0};
  double z = 0.0;

  [[gnu::always_inline]] void add(const S& s) {
    if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
      z = z + s.value;
    } else {
      xy = xy + load_lanes(&s.x);
      if constexpr (std::is_same_v<S, lattice::HeisenbergSpin>) z = z + s.z;
    }
  }
  S value() const {
    if constexpr (std::is_same_v<S, lattice::IsingSpin>) {
      return S{z};
    } else if constexpr (std::is_same_v<S, lattice::XYSpin>) {
      return S{xy[0], xy[1]};
    } else {
      return S{xy[0], xy[1], z};
    }
  }
};

template <lattice::Spin S, bool kSum>
__attribute__((target("avx2"))) EnergyAndSpinSum<S> quad_total(const lattice::LatticeGrid<S>& grid) {
  const lattice::HamiltonianTerms terms = grid.terms;
  const S* spins = grid.spins.data();
  const lattice::Site<S>* sites = grid.sites.data();
  const std::uint64_t* offsets = grid.bond_offsets.data();
  const std::uint64_t* contiguous = grid.quad_contiguous.data();
  const lattice::CompactBondList<S> bonds{spins, grid.compact_bonds.data(), grid.couplings.data()};
  const std::size_t n = grid.spins.size();
  // Kept by each thread from pass to pass, so a steady-state pass allocates nothing.
  thread_local std::vector<double> scratch;
  const ComponentArrays components = split_components(spins, n, scratch);
  const std::uint64_t per_site = grid.bonds_per_site;
  const bool one_coupling = grid.couplings.size() == 1;
  const double single_j = one_coupling ? grid.couplings[0] : 0.0;
  const Quad only_j{single_j, single_j, single_j, single_j};
  double energy = -0.0;
  SpinSumLanes<S> sum_lanes;
  // The shares of the sites i to i + 3 from their exchange sums c, added in site order.
  auto add_shares = [&](const Quad& c, std::size_t i) __attribute__((always_inline)) {
    const Quad e = (c * 0.5) + 0.0;
    if (!terms.anisotropy) {
      energy = energy + e[0];
      energy = energy + e[1];
      energy = energy + e[2];
      energy = energy + e[3];
    } else {
      for (std::size_t l = 0; l < 4; ++l)
        energy = energy + with_anisotropy(e[l], spins[i + l], sites[i + l]);
    }
  };
  // Whether every bond of group q reaches adjacent neighbours (no test per bond then).
  auto all_adjacent = [contiguous](std::size_t q, std::uint64_t count) {
    return count < 64 && contiguous[q] == (std::uint64_t{1} << count) - 1;
  };
  for (std::size_t q = 0; q < n / 4; ++q) {
    const std::size_t i = 4 * q;
    // Two groups whose sites all have the same bonds and adjacent neighbours: their chains run
    // interleaved, which keeps more independent operations in flight than one group's.
    if (per_site != 0 && terms.exchange && q + 1 < n / 4 && all_adjacent(q, per_site) &&
        all_adjacent(q + 1, per_site)) {
      if constexpr (kSum)
        for (std::size_t l = 0; l < 8; ++l) sum_lanes.add(spins[i + l]);
      const std::uint64_t a = per_site * i, b = a + 4 * per_site;
      const QuadLanes own0 = load_quad<S>(components, i), own1 = load_quad<S>(components, i + 4);
      Quad c0{-0.0, -0.0, -0.0, -0.0}, c1{-0.0, -0.0, -0.0, -0.0};
      for (std::uint64_t k = 0; k < per_site; ++k) {
        const lattice::CompactBond first = bonds.bonds[a + k], second = bonds.bonds[b + k];
        Quad j0 = only_j, j1 = only_j;
        if (!one_coupling) {
          const double jj0 = bonds.couplings[first.coupling], jj1 = bonds.couplings[second.coupling];
          j0 = Quad{jj0, jj0, jj0, jj0};
          j1 = Quad{jj1, jj1, jj1, jj1};
        }
        add_bond<S>(load_quad<S>(components, first.neighbor), own0, j0, c0);
        add_bond<S>(load_quad<S>(components, second.neighbor), own1, j1, c1);
      }
      add_shares(c0, i);
      add_shares(c1, i + 4);
      ++q;
      continue;
    }
    if constexpr (kSum)
      for (std::size_t l = 0; l < 4; ++l) sum_lanes.add(spins[i + l]);
    // Every site has the same bond count where bonds_per_site says so; else the four counts
    // are compared.
    std::uint64_t a = per_site * i, count = per_site;
    bool uniform = terms.exchange;
    if (per_site == 0) {
      a = offsets[i];
      count = offsets[i + 1] - a;
      uniform = terms.exchange && count > 0;
      for (std::size_t l = 1; l < 4; ++l) uniform &= offsets[i + l + 1] - offsets[i + l] == count;
    }
    if (!uniform) {
      for (std::size_t l = 0; l < 4; ++l)
        energy = energy + site_share(spins[i + l], sites[i + l], bonds, offsets[i + l],
                                     offsets[i + l + 1], terms);
      continue;
    }
    const QuadLanes own = load_quad<S>(components, i);
    const std::uint64_t mask = contiguous[q];
    Quad c{-0.0, -0.0, -0.0, -0.0};
    if (all_adjacent(q, count)) {
      for (std::uint64_t k = 0; k < count; ++k) {
        const lattice::CompactBond first = bonds.bonds[a + k];
        const double jj = bonds.couplings[first.coupling];
        add_bond<S>(load_quad<S>(components, first.neighbor), own, Quad{jj, jj, jj, jj}, c);
      }
    } else {
      for (std::uint64_t k = 0; k < count; ++k) {
        const lattice::CompactBond first = bonds.bonds[a + k];
        QuadLanes nb;
        Quad j;
        if (k < 64 && ((mask >> k) & 1) != 0) {
          nb = load_quad<S>(components, first.neighbor);
          const double jj = bonds.couplings[first.coupling];
          j = Quad{jj, jj, jj, jj};
        } else {
          const lattice::CompactBond b1 = bonds.bonds[a + count + k];
          const lattice::CompactBond b2 = bonds.bonds[a + 2 * count + k];
          const lattice::CompactBond b3 = bonds.bonds[a + 3 * count + k];
          nb = gather_quad(spins[first.neighbor], spins[b1.neighbor], spins[b2.neighbor],
                           spins[b3.neighbor]);
          j = Quad{bonds.couplings[first.coupling], bonds.couplings[b1.coupling],
                   bonds.couplings[b2.coupling], bonds.couplings[b3.coupling]};
        }
        add_bond<S>(nb, own, j, c);
      }
    }
    add_shares(c, i);
  }
  for (std::size_t i = 4 * (n / 4); i < n; ++i) {
    energy = energy + site_share(spins[i], sites[i], bonds, offsets[i], offsets[i + 1], terms);
    if constexpr (kSum) sum_lanes.add(spins[i]);
  }
  return {energy, sum_lanes.value()};
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

template <lattice::Spin S, bool kSum, bool kWide = true>
EnergyAndSpinSum<S> total(const lattice::LatticeGrid<S>& grid) {
  if (grid.spins.size() != grid.sites.size())
    broken_invariant("total_energy: the lattice has different numbers of spins and sites");
  if (grid.spins.empty()) return {-0.0, S::zero()};
  if (grid.bond_offsets.size() != grid.spins.size() + 1)
    broken_invariant("total_energy: the lattice's bond offsets do not match its sites");
  const bool compact = lattice::has_compact_bonds(grid);
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (kWide)
    if (compact && grid.quad_contiguous.size() == grid.spins.size() / 4 && has_avx2())
      return quad_total<S, kSum>(grid);
#endif
  if (compact && grid.pair_contiguous.size() == grid.spins.size() / 2)
    return paired_total<S, kSum>(grid);
  return plain_total<S, kSum>(grid,
                             lattice::ReferenceBondList<S>{grid.spins.data(), grid.bond_refs.data()});
}

}  // namespace

template <lattice::Spin S>
double total_energy(const lattice::LatticeGrid<S>& grid) {
  return total<S, false>(grid).energy;
}

template <lattice::Spin S>
EnergyAndSpinSum<S> total_energy_and_spin_sum(const lattice::LatticeGrid<S>& grid) {
  return total<S, true>(grid);
}

template <lattice::Spin S>
double total_energy_baseline(const lattice::LatticeGrid<S>& grid) {
  return total<S, false, false>(grid).energy;
}

#define TOLVEX_INSTANTIATE_TOTAL_ENERGY(S)                                 \
  template double total_energy<S>(const lattice::LatticeGrid<S>&); \
  template EnergyAndSpinSum<S> total_energy_and_spin_sum<S>(const lattice::LatticeGrid<S>&); \
  template double total_energy_baseline<S>(const lattice::LatticeGrid<S>&);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_TOTAL_ENERGY)

}  // namespace tolvex::calculators
