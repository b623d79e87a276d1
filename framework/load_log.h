// One line for a file that is there but was refused (damaged, cut short or of another kind), and
// in the log one for a file a script asked for that is not there: each distinct line once. Without
// them the game goes on without the file and nothing says why.
#pragma once

namespace ZQ4 {

class PackageSet;

// A file of the game's data (an image, a mesh, a take file, ...): the game goes on with nothing
// drawn in its place, so the line is a data mistake (platform::log::WriteDataMistake), written
// once whether or not the log is on.
// kind: what the file was read as ("texture", "mesh", ...); path: CP932, as the game named it.
void ReportUnloadedFile(const char* kind, const char* path);

// The same line in the log only, for a file whose loader tells the script it failed and which may
// be the player's own (save data: a table file, a CSV file).
void LogUnloadedFile(const char* kind, const char* path);

// A file a script asked for that does not open (missing, or a loose file the whitelist refuses),
// in the log only: the loader tells the script it failed, and the script may be looking for a
// file it makes itself (save data). set: where it was looked for, as PackageReader::Open takes
// it (null: on disk).
void LogMissingFile(const char* kind, const char* path, const PackageSet* set);

// For a loader that cannot tell why a file did not load: LogMissingFile when the file does not
// open, else LogUnloadedFile.
void LogUnreadFile(const char* kind, const char* path, const PackageSet* set);

}  // namespace ZQ4
