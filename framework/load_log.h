// One line for a file that is there but was refused (damaged, cut short or of another kind).
// Without it the game goes on without the file and nothing says why.
#pragma once

namespace ZQ4 {

// A file of the game's data (an image, a mesh, a take file, ...): the game goes on with nothing
// drawn in its place, so the line is a data mistake (platform::log::WriteDataMistake), written
// once whether or not the log is on.
// kind: what the file was read as ("texture", "mesh", ...); path: CP932, as the game named it.
void ReportUnloadedFile(const char* kind, const char* path);

// The same line in the log only, for a file whose loader tells the script it failed and which may
// be the player's own (save data: a table file, a CSV file).
void LogUnloadedFile(const char* kind, const char* path);

}  // namespace ZQ4
