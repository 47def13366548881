#pragma once
// The results file: where a run leaves its results table. The table is written to a fresh
// temporary file beside its target and renamed over it only once it is whole, so a failed write
// (a full disk) or a second run on the same path never leaves a truncated or interleaved table
// and never destroys the previous one. A target that is not a regular file (/dev/null, a FIFO),
// one with several hard links or another owner, or one in a directory that takes no new file,
// is written in place instead, as it always was: opened for writing and truncated.
//
// A savefile that is a symbolic link is written through to the file it names: the link stays;
// one whose link text is no path to that file (/dev/stdout) has it written in place.
// A new file gets the permission bits 0o666 before the file-creation mask, an existing one keeps
// its own. Errors have the operating-system form "{description} (os error {number})", the one
// the open of the savefile would give, or "file name contained an unexpected NUL byte".

#include <string>
#include <vector>

#include "monte_carlo/observable_selection.hpp"
#include "monte_carlo/temperature_result.hpp"
#include "support/expected.hpp"

namespace tolvex::runner {

// Checks, before any simulation work, that the table can later be saved at `savefile`: that its
// directory exists and takes a new file (a probe file is created there and removed at once), or
// that an existing file there is writable, and that the savefile is not a directory. Creates,
// truncates or changes nothing at `savefile`.
Expected<void> check_results_file(const std::string& savefile);

// Writes the table to `savefile` (the path exactly as written): the header line, then one row
// per result in list order, each followed by a line feed, through a buffer of 8192 bytes. On a
// failure the temporary file is removed and the previous file at `savefile` is left as it was;
// a file written in place stays as far as it was written.
Expected<void> save_results_table(const std::string& savefile,
                                  const monte_carlo::ObservableSelection& selection,
                                  const std::vector<monte_carlo::TemperatureResult>& results);

}  // namespace tolvex::runner
