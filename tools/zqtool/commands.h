// The subcommands of zqtool. Each gets the arguments after its name and returns the exit code;
// errors go to stderr as "zqtool <name>: <what>". Exit codes: 0 done, 1 a bad or unreadable input or
// output, 2 a bad command line.
#pragma once

#include <string>

namespace zqtool {

// "zqtool <command>: <usage>" on stderr; returns 2, the exit code of a bad command line.
int BadCommandLine(const char* command, const std::string& usage);

int CmdPack(int argc, char** argv);
int CmdList(int argc, char** argv);
int CmdExtract(int argc, char** argv);
int CmdKeygen(int argc, char** argv);
int CmdImage(int argc, char** argv);
int CmdCsv(int argc, char** argv);
int CmdTableDump(int argc, char** argv);
int CmdCompile(int argc, char** argv);
int CmdMesh(int argc, char** argv);
int CmdMaterial(int argc, char** argv);
int CmdTake3D(int argc, char** argv);
int CmdTake(int argc, char** argv);
int CmdSound(int argc, char** argv);
int CmdLoop(int argc, char** argv);
int CmdReplay(int argc, char** argv);
int CmdEffect(int argc, char** argv);
int CmdEffTex(int argc, char** argv);
int CmdUpdate(int argc, char** argv);
int CmdAct(int argc, char** argv);
int CmdChip(int argc, char** argv);

}  // namespace zqtool
