// One log line for a file that is there but was refused (damaged, cut short or of another kind).
// Without it the game goes on without the file and nothing says why.
#pragma once

namespace ZQ4 {

// kind: what the file was read as ("texture", "mesh", ...); path: CP932, as the game named it.
void LogUnloadedFile(const char* kind, const char* path);

}  // namespace ZQ4
