/*
 * Reads the configuration sections from constant descriptions: each section lists its keys, and
 * one generic routine walks a TOML value against that list. A list entry pairs a key with a
 * function that reads one value and stores it in one member, so nested sections go through the
 * same routine, from the root down. Errors travel back up as results, and the first one ends the
 * walk. The order of the entries matters, since it is also the order of the elements when a
 * section is written as an array.
 */
#include "config/config_sections.hpp"

#include <array>
#include <string>

#include "config/config_choices.hpp"

namespace tolvex::config {
namespace {

using toml::Value;
using toml::ValueKind;

// One field of a section record: its key, its reader, whether a table must hold it, and
// whether an array by position that stops before it leaves it at its default.
template <class Record>
struct Field {
  std::string_view key;
  // A plain function pointer with the same signature for every member type, so fields of different
  // types fit in one array.
  ReadResult<void> (*read)(const Value&, Record&);
  bool required;
  // Separate from `required`, because a key that may be left out of a table can still be needed in
  // an array.
  bool default_by_position;
};

// The description of one section. The first text goes into the error for a value of the wrong
// kind, the second into the one for an array that is too short. N is part of the type, so adding a
// field means changing N and the count in the second text too.
template <class Record, std::size_t N>
struct Section {
  std::string_view expected;             // "struct Grid"
  std::string_view expected_positional;  // "struct Grid with 4 elements"
  std::array<Field<Record>, N> fields;
};

// Stores the value read by `Reader` in the member `Member` (plain or optional).
template <auto Member, auto Reader, class Record>
ReadResult<void> store(const Value& value, Record& record) {
  // Assigning to an optional member makes it present, which is how a key that was given is told
  // apart from one left out.
  TOLVEX_TRY(record.*Member, Reader(value));
  return {};
}

// Needed in a table and by position alike.
template <class Record>
constexpr Field<Record> required(std::string_view key, ReadResult<void> (*read)(const Value&, Record&)) {
  return {key, read, true, false};
}
// May be left out in both forms; the member then keeps its initialiser.
template <class Record>
constexpr Field<Record> defaulted(std::string_view key, ReadResult<void> (*read)(const Value&, Record&)) {
  return {key, read, false, true};
}
// Absent in a table, but needed by position.
template <class Record>
constexpr Field<Record> optional_needed(std::string_view key, ReadResult<void> (*read)(const Value&, Record&)) {
  return {key, read, false, false};
}

// Builds a record from a table by matching keys, or from an array by matching positions. The
// record starts from its member initialisers and is overwritten field by field, so whatever is not
// given keeps its default.
template <class Record, std::size_t N>
ReadResult<Record> read_section(const Value& value, const Section<Record, N>& section) {
  Record record{};
  switch (value.kind) {
    case ValueKind::Table:
    case ValueKind::Datetime: {  // a datetime reads as a table whose one key names no field
      std::array<bool, N> seen{};
      if (value.kind == ValueKind::Table) {
        // Entries are visited in the order of the tree, not of the fields, so the first bad value
        // in the tree's order is the one reported.
        for (const toml::Entry& entry : value.entries) {
          std::size_t k = 0;
          while (k < N && section.fields[k].key != entry.key) ++k;
          if (k == N) {
            // An unknown key is no error by itself, but its value is still walked, and a failure
            // found there ends the read.
            TOLVEX_TRY_VOID(walk_ignored(entry.value));
            continue;
          }
          TOLVEX_TRY_VOID(section.fields[k].read(entry.value, record));
          seen[k] = true;
        }
      }
      // Runs after all entries are read, so a bad value is reported ahead of a missing key. Among
      // missing keys the first in field order wins: an empty `grid` table reports `dimensions`. A
      // datetime arrives here with nothing seen, which fails for a section with a required field
      // and gives the defaults for one without.
      for (std::size_t k = 0; k < N; ++k) {
        if (!seen[k] && section.fields[k].required) {
          std::string message = "missing field `";
          message += section.fields[k].key;
          message += '`';
          return unexpected(error_at(value, std::move(message)));
        }
      }
      return record;
    }
    case ValueKind::Array:
      // The loop runs over the fields, so elements after the N-th are not read.
      for (std::size_t k = 0; k < N; ++k) {
        if (k < value.items.size()) {
          TOLVEX_TRY_VOID(section.fields[k].read(value.items[k], record));
        } else if (!section.fields[k].default_by_position) {
          // Here k is the position of the first field that cannot be left out, not the size of the
          // array. For an exchange written as [0, 1], the fields at 2 to 4 keep their defaults and
          // `strength` at 5 fails, so 5 is passed.
          return unexpected(invalid_length(value, k, section.expected_positional));
        }
      }
      return record;
    default: return unexpected(invalid_type(value, section.expected));
  }
}

// The element readers that are lists or arrays of the scalar readers.
ReadResult<std::array<std::uint64_t, 3>> read_count3(const Value& v) { return read_fixed_array<3>(v, read_count); }
ReadResult<std::array<bool, 3>> read_switch3(const Value& v) { return read_fixed_array<3>(v, read_switch); }
ReadResult<std::array<double, 3>> read_real3(const Value& v) { return read_fixed_array<3>(v, read_real); }
ReadResult<std::array<double, 2>> read_real2(const Value& v) { return read_fixed_array<2>(v, read_real); }
ReadResult<std::array<std::int64_t, 3>> read_offset3(const Value& v) { return read_fixed_array<3>(v, read_offset); }
// The reader of one row serves as the element reader of the outer array, giving three rows of
// three numbers.
ReadResult<std::array<std::array<double, 3>, 3>> read_cell(const Value& v) { return read_fixed_array<3>(v, read_real3); }
ReadResult<std::vector<double>> read_real_list(const Value& v) { return read_list(v, read_real); }
ReadResult<std::vector<std::uint64_t>> read_count_list(const Value& v) { return read_list(v, read_count); }
ReadResult<std::vector<std::uint64_t>> read_index_list(const Value& v) { return read_list(v, read_index); }
ReadResult<std::vector<std::array<double, 3>>> read_real3_list(const Value& v) { return read_list(v, read_real3); }
ReadResult<std::vector<std::array<std::int64_t, 3>>> read_offset3_list(const Value& v) {
  return read_list(v, read_offset3);
}
ReadResult<std::vector<std::vector<std::uint64_t>>> read_groups(const Value& v) {
  return read_list(v, read_count_list);
}

// All four keys are needed in either form, so an array of three elements fails at k = 3.
const Section<Grid, 4> kGrid{
    "struct Grid",
    "struct Grid with 4 elements",
    {{
        required<Grid>("dimensions", store<&Grid::dimensions, read_count3>),
        required<Grid>("sublattices", store<&Grid::sublattices, read_count>),
        required<Grid>("spin_magnitudes", store<&Grid::spin_magnitudes, read_real_list>),
        required<Grid>("periodic_boundary", store<&Grid::periodic_boundary, read_switch3>),
    }},
};

const Section<TemperatureRange, 3> kTemperatureRange{
    "struct TemperatureRange",
    "struct TemperatureRange with 3 elements",
    {{
        required<TemperatureRange>("start", store<&TemperatureRange::start, read_real>),
        required<TemperatureRange>("end", store<&TemperatureRange::end, read_real>),
        required<TemperatureRange>("step", store<&TemperatureRange::step, read_real>),
    }},
};

using S = Simulation;
// By position an array can stop only before `boltzmann_constant`: `pt_interval` has a default, but
// `algorithm` after it has none, so at least nine elements are needed. The defaults of the earlier
// fields take effect only in a table.
const Section<Simulation, 10> kSimulation{
    "struct Simulation",
    "struct Simulation with 10 elements",
    {{
        required<S>("initial_state", store<&S::initial_state, read_initial_state>),
        required<S>("model", store<&S::model, read_model>),
        required<S>("equilibration_steps", store<&S::equilibration_steps, read_count>),
        required<S>("measurement_steps", store<&S::measurement_steps, read_count>),
        defaulted<S>("temperatures", store<&S::temperatures, read_real_list>),
        defaulted<S>("temperature_range", store<&S::temperature_range, deserialize_temperature_ranges>),
        required<S>("num_threads", store<&S::num_threads, read_count>),
        defaulted<S>("pt_interval", store<&S::pt_interval, read_count>),
        required<S>("algorithm", store<&S::algorithm, read_algorithm>),
        defaulted<S>("boltzmann_constant", store<&S::boltzmann_constant, read_real>),
    }},
};

using SC = StructureConf;
// An empty table gives a record with every member absent; which combinations of keys make sense is
// not checked here. An array needs all six elements.
const Section<StructureConf, 6> kStructure{
    "struct StructureConf",
    "struct StructureConf with 6 elements",
    {{
        optional_needed<SC>("file", store<&SC::file, read_text>),
        optional_needed<SC>("format", store<&SC::format, read_text>),
        optional_needed<SC>("cell", store<&SC::cell, read_cell>),
        optional_needed<SC>("positions", store<&SC::positions, read_real3_list>),
        optional_needed<SC>("tolerance", store<&SC::tolerance, read_real>),
        optional_needed<SC>("magnetic_indices", store<&SC::magnetic_indices, read_index_list>),
    }},
};

using O = Output;
// The observable switches are members of the base ObservableSwitches; naming Output as the record
// type lets store reach them through the derived record. With no required key, an empty table or
// array gives a default Output, yet the root still demands the key `output` itself.
const Section<Output, 15> kOutput{
    "struct Output",
    "struct Output with 15 elements",
    {{
        defaulted<O>("savefile", store<&O::savefile, read_text>),
        defaulted<O>("energy", store<&O::energy, read_switch>),
        defaulted<O>("heat_capacity", store<&O::heat_capacity, read_switch>),
        defaulted<O>("magnetization", store<&O::magnetization, read_switch>),
        defaulted<O>("susceptibility", store<&O::susceptibility, read_switch>),
        defaulted<O>("magnetization_abs", store<&O::magnetization_abs, read_switch>),
        defaulted<O>("susceptibility_abs", store<&O::susceptibility_abs, read_switch>),
        defaulted<O>("group_magnetization", store<&O::group_magnetization, read_switch>),
        defaulted<O>("group_susceptibility", store<&O::group_susceptibility, read_switch>),
        defaulted<O>("group_magnetization_abs", store<&O::group_magnetization_abs, read_switch>),
        defaulted<O>("group_susceptibility_abs", store<&O::group_susceptibility_abs, read_switch>),
        defaulted<O>("group", store<&O::group, read_groups>),
        defaulted<O>("stats_interval", store<&O::stats_interval, read_count>),
        defaulted<O>("progress_bar", store<&O::progress_bar, read_switch>),
        defaulted<O>("progress_log_interval", store<&O::progress_log_interval, read_count>),
    }},
};

using SN = Snapshots;
// By position, [100, 50] sets the two intervals and leaves `compression_level` at 0 and
// `save_directory` at "snapshots".
const Section<Snapshots, 4> kSnapshots{
    "struct Snapshots",
    "struct Snapshots with 4 elements",
    {{
        defaulted<SN>("equilibration_interval", store<&SN::equilibration_interval, read_count>),
        defaulted<SN>("measurement_interval", store<&SN::measurement_interval, read_count>),
        defaulted<SN>("compression_level", store<&SN::compression_level, read_count>),
        defaulted<SN>("save_directory", store<&SN::save_directory, read_text>),
    }},
};

using E = Exchange;
// A table needs only `strength`. That field stands last, so the defaults before it never shorten
// an array, which needs all six elements.
const Section<Exchange, 6> kExchange{
    "struct Exchange",
    "struct Exchange with 6 elements",
    {{
        defaulted<E>("from_sublattice", store<&E::from_sublattice, read_count>),
        defaulted<E>("to_sublattice", store<&E::to_sublattice, read_count>),
        defaulted<E>("offsets", store<&E::offsets, read_offset3_list>),
        defaulted<E>("neighbor_order", store<&E::neighbor_order, read_count>),
        defaulted<E>("distance_range", store<&E::distance_range, read_real2>),
        required<E>("strength", store<&E::strength, read_real>),
    }},
};

// The two lists are read independently, and their lengths are not compared here.
const Section<Anisotropy, 2> kAnisotropy{
    "struct Anisotropy",
    "struct Anisotropy with 2 elements",
    {{
        required<Anisotropy>("axis", store<&Anisotropy::axis, read_real3_list>),
        required<Anisotropy>("strength", store<&Anisotropy::strength, read_real_list>),
    }},
};

// These entries lead back into read_section with each section's own list. A missing `structure`,
// `snapshots` or `anisotropy` leaves its optional empty, while an empty `snapshots` table makes it
// present with the defaults.
const Section<Config, 7> kConfig{
    "struct Config",
    "struct Config with 7 elements",
    {{
        required<Config>("grid", store<&Config::grid, read_grid>),
        required<Config>("simulation", store<&Config::simulation, read_simulation>),
        optional_needed<Config>("structure", store<&Config::structure, read_structure>),
        required<Config>("output", store<&Config::output, read_output>),
        optional_needed<Config>("snapshots", store<&Config::snapshots, read_snapshots>),
        required<Config>("exchange", store<&Config::exchange, read_exchange_list>),
        optional_needed<Config>("anisotropy", store<&Config::anisotropy, read_anisotropy>),
    }},
};

}  // namespace

ReadResult<Grid> read_grid(const Value& value) { return read_section(value, kGrid); }
ReadResult<Simulation> read_simulation(const Value& value) { return read_section(value, kSimulation); }
ReadResult<TemperatureRange> read_temperature_range(const Value& value) {
  return read_section(value, kTemperatureRange);
}
// Also the field reader of `temperature_range` in kSimulation; each element is read as a section
// of its own, by key or by position.
ReadResult<std::vector<TemperatureRange>> deserialize_temperature_ranges(const Value& value) {
  return read_list(value, read_temperature_range);
}
ReadResult<StructureConf> read_structure(const Value& value) { return read_section(value, kStructure); }
ReadResult<Output> read_output(const Value& value) { return read_section(value, kOutput); }
ReadResult<Snapshots> read_snapshots(const Value& value) { return read_section(value, kSnapshots); }
ReadResult<Exchange> read_exchange(const Value& value) { return read_section(value, kExchange); }
ReadResult<std::vector<Exchange>> read_exchange_list(const Value& value) {
  return read_list(value, read_exchange);
}
ReadResult<Anisotropy> read_anisotropy(const Value& value) { return read_section(value, kAnisotropy); }
// The entry point for a whole document. Its errors carry no source text yet, which
// deserialize_config adds.
ReadResult<Config> read_config_root(const Value& root) { return read_section(root, kConfig); }

}  // namespace tolvex::config
