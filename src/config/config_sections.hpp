#pragma once
// The readers of the configuration sections. A section is a table (keys by name, in the
// table's ascending key order, unknown keys skipped) or an array (values by position in
// field order); the fields that do not appear are settled in field order once the section
// has been read, so the first missing required field is the one reported.

#include <vector>

#include "config/config.hpp"
#include "config/config_value_readers.hpp"
#include "config/toml_document.hpp"

namespace tolvex::config {

ReadResult<Grid> read_grid(const toml::Value& value);
ReadResult<Simulation> read_simulation(const toml::Value& value);
ReadResult<TemperatureRange> read_temperature_range(const toml::Value& value);
// The list of `simulation.temperature_range`, each element a section.
ReadResult<std::vector<TemperatureRange>> deserialize_temperature_ranges(const toml::Value& value);
ReadResult<StructureConf> read_structure(const toml::Value& value);
ReadResult<Output> read_output(const toml::Value& value);
ReadResult<Snapshots> read_snapshots(const toml::Value& value);
ReadResult<Exchange> read_exchange(const toml::Value& value);
// The list of `exchange` (an array of tables or an inline array), each element a section.
ReadResult<std::vector<Exchange>> read_exchange_list(const toml::Value& value);
ReadResult<Anisotropy> read_anisotropy(const toml::Value& value);

// The root table into `Config`. The errors carry no source; `deserialize_config` attaches it.
ReadResult<Config> read_config_root(const toml::Value& root);

}  // namespace tolvex::config
