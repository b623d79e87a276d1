// zqtool compile: compiles a script source into bytecode (a stream that starts with 0xFA 0xFA),
// for packages that ship compiled scripts. The source name kept in the bytecode (shown in error
// reports) is --name, else the input path as given.
#include <squirrel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/zqtool/commands.h"
#include "tools/zqtool/file_io.h"

namespace zqtool {

namespace {

// Prints the message on stderr behind the command's prefix and gives exit status 1.
int Fail(const std::string& what) {
    std::fprintf(stderr, "zqtool compile: %s\n", what.c_str());
    return 1;
}

// Filled only from OnCompileError while sq_compilebuffer runs; cleared before each compile so
// older text is never reported.
std::string g_compileError;

// Formats the compiler's report as "source:line:column: desc"; a null source shows as "?" and a
// null description as nothing.
void OnCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    g_compileError = std::string(source ? source : "?") + ":" + std::to_string(line) + ":" +
                     std::to_string(column) + ": " + (desc ? desc : "");
}

// Write callback for sq_writeclosure: up is the output vector, each chunk is appended, and
// returning size tells the VM the whole chunk was taken.
SQInteger WriteBytes(SQUserPointer up, SQUserPointer data, SQInteger size) {
    auto* out = static_cast<std::vector<char>*>(up);
    const char* bytes = static_cast<const char*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return size;
}

}  // namespace

int CmdCompile(int argc, char** argv) {
    std::string name;
    std::vector<std::string> files;
    // "--name" takes the next argument; any other word not starting with '-' is a file; everything
    // else, including an empty argument or a trailing "--name", is rejected.
    for (int i = 0; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (!s.empty() && s[0] != '-') {
            files.push_back(s);
        } else {
            return BadCommandLine("compile", "unexpected argument \"" + s + "\"");
        }
    }
    if (files.size() != 2)
        return BadCommandLine("compile", "usage: zqtool compile [--name SOURCE_NAME] IN.nut OUT");
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (name.empty()) name = in;

    std::string source;
    if (!ReadAll(in, source)) return Fail("cannot read " + in);
    // A source that already starts with the two bytecode marker bytes is refused, since the game
    // would not read it as text.
    if (source.size() >= 2 && static_cast<unsigned char>(source[0]) == 0xFA &&
        static_cast<unsigned char>(source[1]) == 0xFA) {
        return Fail(in + " starts with 0xFA 0xFA: the game would take it for bytecode already");
    }

    // 1024 is the VM's initial stack size.
    HSQUIRRELVM v = sq_open(1024);
    sq_setcompilererrorhandler(v, OnCompileError);
    g_compileError.clear();
    std::vector<char> bytes;
    // With raiseerror true the error handler is called on failure; on success the compiled closure
    // is left on the stack, which sq_writeclosure then serializes.
    if (SQ_FAILED(sq_compilebuffer(v, source.data(), static_cast<SQInteger>(source.size()), name.c_str(),
                                   SQTrue))) {
        sq_close(v);
        // If the handler never ran, only a generic message is left.
        return Fail(g_compileError.empty() ? in + ": cannot be compiled" : g_compileError);
    }
    if (SQ_FAILED(sq_writeclosure(v, WriteBytes, &bytes))) {
        std::string why = "unknown error";
        // Pushes the VM's last error so it can be read as a string at index -1; anything that is
        // not a string keeps "unknown error".
        sq_getlasterror(v);
        const SQChar* text = nullptr;
        if (SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text != nullptr) why = text;
        sq_close(v);
        return Fail(in + ": bytecode cannot be written: " + why);
    }
    // The bytecode is already in the vector, so the VM can be closed before the file is written.
    sq_close(v);

    if (!WriteAll(out, bytes)) return Fail("cannot write " + out);
    return 0;
}

}  // namespace zqtool
