#include "runner/parallel_tempering.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <numeric>
#include <optional>
#include <utility>

#include "lattice/snapshot_array.hpp"
#include "lattice/spins_to_array.hpp"
#include "support/broken_invariant.hpp"
#include "support/logging.hpp"
#include "monte_carlo/monte_carlo_step.hpp"
#include "monte_carlo/replica_exchange.hpp"
#include "runner/progress/progress_display.hpp"
#include "runner/output/snapshot_archive.hpp"
#include "runner/temperature_jobs.hpp"

namespace tolvex::runner {
namespace {

constexpr std::string_view kLogTarget = "tolvex::runner";

}  // namespace

namespace {

// The sweeps [start, end) of one member: after sweep s, when s >= equilibration_steps and s is
// a multiple of stats_interval, a sample into its accumulator.
template <lattice::Spin S>
void sweep_member(monte_carlo::EnsembleMember<S>& member, std::uint64_t start, std::uint64_t end,
                  std::uint64_t equilibration_steps, std::uint64_t stats_interval) {
  for (std::uint64_t s = start; s < end; ++s) {
    monte_carlo::monte_carlo_step(member.replica, member.lattice);
    if (s >= equilibration_steps && s % stats_interval == 0) {
      monte_carlo::record_sample(member.accumulator, member.lattice);
    }
  }
}

// The whole mode without a barrier between chunks. A member moves on to its next chunk as soon
// as the swap step after its chunk has decided its own pair: that decision needs only the
// energies of the pair's two members and the pair's draw, and the draws of a step are taken in
// pair order whatever the outcomes, so every decision, and everything after it, is the one of
// the chunk-by-chunk order. A temperature position's occupant after a step is fixed once its
// pair is decided, and the next occupant is found only after the present one has finished its
// next chunk, so each position's snapshots still come in chunk order. A chunk is reported (bar
// position, progress line) once every member is past it, chunks in order.
//
// Everything below is guarded by `mutex`; a member is touched without the lock only by the
// worker that has taken it for a chunk.
template <lattice::Spin S>
class TemperingSchedule {
 public:
  TemperingSchedule(const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble,
                    const ProgressSettings& progress, const ProgressBar& sweep_bar,
                    const ExchangeRngSource& exchange_rng)
      : plan_(plan),
        ensemble_(ensemble),
        progress_(progress),
        sweep_bar_(sweep_bar),
        exchange_rng_(exchange_rng),
        count_(ensemble.size()),
        interval_(plan.pt_interval),
        total_(plan.total_sweeps()),
        chunks_((total_ + interval_ - 1) / interval_),
        window_(count_ + 2),
        replica_of_temperature_(count_),
        position_of_replica_(count_),
        chunks_finished_(count_, 0),
        chunks_passed_(count_, 0),
        energies_(count_),
        equil_snapshots_(count_),
        steps_snapshots_(count_) {
    std::iota(replica_of_temperature_.begin(), replica_of_temperature_.end(), std::uint64_t{0});
    std::iota(position_of_replica_.begin(), position_of_replica_.end(), std::size_t{0});
    for (std::size_t i = 0; i < count_; ++i) ready_.push_back(i);
    if (chunks_ == 0) members_done_ = count_;
    draw_ahead();
  }

  // The loop of one worker: takes ready members one chunk at a time until every member has
  // passed the last chunk (or a worker failed). Call it from the driver thread first; only the
  // driver draws the exchange generators.
  void work(bool driver) {
    std::unique_lock lock(mutex_);
    try {
      for (;;) {
        if (driver) draw_ahead();
        if (failed_ || members_done_ == count_) break;
        if (ready_.empty()) {
          changed_.wait(lock);
          continue;
        }
        const std::size_t i = ready_.front();
        ready_.pop_front();
        const std::uint64_t chunk = chunks_passed_[i];
        const std::uint64_t start = chunk * interval_;
        const std::uint64_t end = std::min(start + interval_, total_);
        const bool energy_due = chunk + 1 < chunks_ &&
                                monte_carlo::in_swap_pair(chunk + 1, position_of_replica_[i], count_);
        lock.unlock();
        monte_carlo::EnsembleMember<S>& member = ensemble_[i];
        sweep_member(member, start, end, plan_.equilibration_steps, plan_.stats_interval);
        if (energy_due) energies_[i] = monte_carlo::swap_energy(member.lattice);
        lock.lock();
        chunks_finished_[i] = chunk + 1;
        advance(i);
        changed_.notify_all();
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      failed_ = true;
      changed_.notify_all();
      throw;
    }
  }

  std::uint64_t replica_at(std::size_t position) const { return replica_of_temperature_[position]; }
  const std::vector<lattice::SnapshotArray>& equil_snapshots(std::size_t k) const {
    return equil_snapshots_[k];
  }
  const std::vector<lattice::SnapshotArray>& steps_snapshots(std::size_t k) const {
    return steps_snapshots_[k];
  }

 private:
  // What the members still need of one chunk: how many are not yet past it, and the draws of
  // the swap step after it (one per pair, in pair order; none after the last chunk).
  struct ChunkRecord {
    std::size_t members_left = 0;
    std::vector<double> draws;
  };

  // On the driver thread: the records of the next chunks, up to `window_` ahead of the first
  // chunk not yet reported, each swap step's generator taken in step order. Members held back
  // for want of a record are looked at again.
  void draw_ahead() {
    bool added = false;
    while (records_.size() < window_ && first_record_ + records_.size() < chunks_) {
      const std::uint64_t chunk = first_record_ + records_.size();
      ChunkRecord record;
      record.members_left = count_;
      if (chunk + 1 < chunks_) {
        lattice::SimulationRng rng =
            exchange_rng_ ? exchange_rng_() : lattice::SimulationRng::seed_from_thread_generator();
        for (std::size_t k = static_cast<std::size_t>((chunk + 1) % 2); k + 1 < count_; k += 2) {
          record.draws.push_back(rng.uniform01());
        }
      }
      records_.push_back(std::move(record));
      added = true;
    }
    if (!added || held_.empty()) return;
    std::vector<std::size_t> held;
    held.swap(held_);
    for (const std::size_t i : held) {
      if (chunks_finished_[i] != chunks_passed_[i]) advance(i);
    }
    changed_.notify_all();
  }

  // Member i has finished the chunk after the one it last passed: decides its pair of the swap
  // step that follows, once the partner has finished the same chunk, and passes the members.
  void advance(std::size_t i) {
    const std::uint64_t chunk = chunks_passed_[i];
    if (chunk - first_record_ >= records_.size()) {
      held_.push_back(i);
      return;
    }
    const std::uint64_t step = chunk + 1;
    const std::size_t position = position_of_replica_[i];
    if (step < chunks_ && monte_carlo::in_swap_pair(step, position, count_)) {
      const std::size_t first = static_cast<std::size_t>(step % 2);
      const std::size_t k = position - ((position - first) % 2);
      const std::uint64_t partner = replica_of_temperature_[k == position ? k + 1 : k];
      if (chunks_finished_[partner] != chunk + 1 || chunks_passed_[partner] != chunk) return;
      const double u = records_[chunk - first_record_].draws[(k - first) / 2];
      monte_carlo::exchange_pair<S>(k, u, energies_, ensemble_, replica_of_temperature_);
      position_of_replica_[replica_of_temperature_[k]] = k;
      position_of_replica_[replica_of_temperature_[k + 1]] = k + 1;
      pass(replica_of_temperature_[k], chunk);
      pass(replica_of_temperature_[k + 1], chunk);
    } else {
      pass(i, chunk);
    }
    report();
  }

  // Member i is past `chunk`, its swap decided: its snapshot when one is due, then it is ready
  // for its next chunk.
  void pass(std::size_t i, std::uint64_t chunk) {
    const std::uint64_t end = std::min((chunk + 1) * interval_, total_);
    if (plan_.snapshots) {
      const bool measuring = end > plan_.equilibration_steps;
      const std::uint64_t capture_interval = measuring ? plan_.snapshots->measurement_interval
                                                       : plan_.snapshots->equilibration_interval;
      if (capture_interval != 0 && end % capture_interval == 0) {
        auto& captures = measuring ? steps_snapshots_ : equil_snapshots_;
        captures[position_of_replica_[i]].push_back(lattice::spins_to_array(ensemble_[i].lattice));
      }
    }
    chunks_passed_[i] = chunk + 1;
    --records_[chunk - first_record_].members_left;
    if (chunk + 1 < chunks_) {
      ready_.push_back(i);
    } else {
      ++members_done_;
    }
  }

  // The bar position and progress line of every chunk that all members are past, in order.
  void report() {
    while (!records_.empty() && records_.front().members_left == 0) {
      records_.pop_front();
      ++first_record_;
      const std::uint64_t done = std::min(first_record_ * interval_, total_);
      sweep_bar_.set_position(done);
      if (progress_line_due(done, total_, progress_.log_interval) && log_enabled(LogLevel::Info)) {
        log_info(kLogTarget, format_tempering_progress(done, total_));
      }
    }
  }

  const RunPlan& plan_;
  monte_carlo::Ensemble<S>& ensemble_;
  const ProgressSettings& progress_;
  const ProgressBar& sweep_bar_;
  const ExchangeRngSource& exchange_rng_;
  const std::size_t count_;
  const std::uint64_t interval_;
  const std::uint64_t total_;
  const std::uint64_t chunks_;
  // How many chunk records the driver keeps ahead: members drift apart by at most about one
  // chunk per temperature position between them.
  const std::size_t window_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool failed_ = false;
  std::size_t members_done_ = 0;
  std::vector<std::uint64_t> replica_of_temperature_;
  std::vector<std::size_t> position_of_replica_;
  // Per member: chunks whose sweeps are done, and chunks whose swap step it is past.
  std::vector<std::uint64_t> chunks_finished_;
  std::vector<std::uint64_t> chunks_passed_;
  std::vector<double> energies_;
  std::deque<std::size_t> ready_;   // members waiting for a worker, first come first
  std::vector<std::size_t> held_;   // members waiting for the record of their chunk
  std::deque<ChunkRecord> records_;  // chunks first_record_, first_record_ + 1, ...
  std::uint64_t first_record_ = 0;
  std::vector<std::vector<lattice::SnapshotArray>> equil_snapshots_;
  std::vector<std::vector<lattice::SnapshotArray>> steps_snapshots_;
};

}  // namespace

template <lattice::Spin S>
Expected<std::vector<monte_carlo::TemperatureResult>> run_parallel_tempering(
    const RunPlan& plan, monte_carlo::Ensemble<S>& ensemble, const ProgressSettings& progress,
    const ProgressBar& sweep_bar, ThreadPool& pool, const ExchangeRngSource& exchange_rng) {
  const std::optional<config::Snapshots>& snapshots = plan.snapshots;
  const std::size_t count = ensemble.size();
  if (count != plan.temperatures.size()) {
    broken_invariant("the tempering ensemble does not match the temperature list");
  }
  if (plan.pt_interval == 0) broken_invariant("parallel tempering without a swap interval");
  if (!pool.is_worker_thread()) broken_invariant("parallel tempering off the driver thread");

  TemperingSchedule<S> schedule(plan, ensemble, progress, sweep_bar, exchange_rng);
  const std::thread::id driver = std::this_thread::get_id();
  // One loop per worker that can find a member to sweep.
  pool.for_each_index(std::min(pool.worker_count(), count), [&](std::size_t) {
    schedule.work(std::this_thread::get_id() == driver);
  });

  finish_sweep_bar(sweep_bar);

  if (snapshots) {
    TOLVEX_TRY_VOID(create_snapshot_directory(snapshots->save_directory));
    for (std::size_t k = 0; k < count; ++k) {
      save_temperature_snapshots(*snapshots, plan.temperatures[k], schedule.equil_snapshots(k),
                                 schedule.steps_snapshots(k));
    }
  }

  std::vector<monte_carlo::TemperatureResult> results;
  results.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    results.push_back(monte_carlo::finalize_temperature(ensemble[schedule.replica_at(k)].accumulator));
  }
  return results;
}

template <lattice::Spin S>
void run_sweep_chunk(std::span<monte_carlo::EnsembleMember<S>> members, std::uint64_t start,
                     std::uint64_t length, std::uint64_t equilibration_steps,
                     std::uint64_t stats_interval, ThreadPool& pool, SwapEnergies swap) {
  pool.for_each_index(members.size(), [&](std::size_t i) {
    monte_carlo::EnsembleMember<S>& member = members[i];
    sweep_member(member, start, start + length, equilibration_steps, stats_interval);
    if (!swap.due.empty() && swap.due[i] != 0) {
      swap.energies[i] = monte_carlo::swap_energy(member.lattice);
    }
  });
}

std::string format_tempering_progress(std::uint64_t done, std::uint64_t total) {
  return "Progress: parallel_tempering " + format_sweep_progress(done, total);
}

#define TOLVEX_INSTANTIATE_PARALLEL_TEMPERING(S)                                             \
  template Expected<std::vector<monte_carlo::TemperatureResult>>                             \
  run_parallel_tempering<S>(const RunPlan&, monte_carlo::Ensemble<S>&,                       \
                            const ProgressSettings&, const ProgressBar&, ThreadPool&,        \
                            const ExchangeRngSource&);                                       \
  template void run_sweep_chunk<S>(std::span<monte_carlo::EnsembleMember<S>>, std::uint64_t, \
                                   std::uint64_t, std::uint64_t, std::uint64_t, ThreadPool&,  \
                                   SwapEnergies);
TOLVEX_FOR_EACH_SPIN(TOLVEX_INSTANTIATE_PARALLEL_TEMPERING)
#undef TOLVEX_INSTANTIATE_PARALLEL_TEMPERING

}  // namespace tolvex::runner
