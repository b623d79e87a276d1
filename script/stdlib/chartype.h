// Character classes of the string library, fixed to ASCII so no locale can change them
// (bytes from 0x80 up, CP932 lead and trail bytes included, belong to none but the negations).
#pragma once

namespace sqstd {

constexpr bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool IsUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool IsAlpha(unsigned char c) {
    return IsLower(c) || IsUpper(c);
}
constexpr bool IsWord(unsigned char c) {
    return IsAlpha(c) || IsDigit(c) || c == '_';
}
constexpr bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool IsXDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool IsCntrl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}
constexpr bool IsPrint(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}
constexpr bool IsPunct(unsigned char c) {
    return c > 0x20 && c < 0x7F && !IsAlpha(c) && !IsDigit(c);
}

}  // namespace sqstd
