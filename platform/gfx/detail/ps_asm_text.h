// The text layer of the pixel-shader assembly translator: comments, directives and object-like
// #define expansion, leaving one lower-case statement per entry with its line number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gfx::detail {

struct AsmLine {
    int number = 0;    // line of the text (1 = first); a line continued by '\' counts as its first
    std::string text;  // lower case, trimmed, never empty
};

struct AsmRefusal {
    int line = 0;
    std::string cause;
};

// False, with the refusal filled, for a text the layer cannot take (#include, macros with
// arguments, other directives, an open comment, or a text or line over the limits of ps_asm.h).
bool PreprocessAsm(std::string_view text, std::vector<AsmLine>* lines, AsmRefusal* refusal);

// A token of the text quoted for a message: printable ASCII only, at most 24 characters.
std::string QuoteAsm(std::string_view token);

}  // namespace gfx::detail
