// The font functions of the "libact" table: the default face of string layouts made from now on,
// and fonts read from the game's files and registered for the rest of the process.
//
// Threads: the thread of the VM.
#pragma once

#include <squirrel.h>

namespace Act {

// "SetDefaultFontName"(name): exactly one argument; a name that is not a string clears it.
SQInteger SetDefaultFontNameFunction(HSQUIRRELVM v);
// "LoadFont"(path): reads the file through Act::OpenFileReader (packages, admitted loose files) and
// registers its faces with the platform font service; their families then resolve like installed
// ones. Raises "Can't open file [path]" or "Can't load font file [path]".
SQInteger LoadFont(HSQUIRRELVM v);

}  // namespace Act
