// Byte streams behind the script classes blob and file, and the number codes of readn/writen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace sqstd {

enum class SeekOrigin { Begin, Current, End };

class Stream {
public:
    virtual ~Stream() = default;
    // Bytes really read or written (possibly fewer than asked).
    virtual int32_t Read(void* buffer, int32_t size) = 0;
    virtual int32_t Write(const void* buffer, int32_t size) = 0;
    virtual bool Flush() = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t Len() = 0;
    // False when the target lies outside the stream; the position is then unchanged.
    virtual bool Seek(int32_t offset, SeekOrigin origin) = 0;
    virtual bool Eos() = 0;
    virtual bool IsValid() const = 0;
};

// A growable byte buffer. Its capacity and its length differ: Resize() sets the capacity and
// only ever shortens the length; writing past the length lengthens it.
class Blob final : public Stream {
public:
    explicit Blob(int32_t size = 0);
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Write(const void* buffer, int32_t size) override;
    bool Flush() override { return true; }
    int32_t Tell() override { return pos_; }
    int32_t Len() override { return size_; }
    bool Seek(int32_t offset, SeekOrigin origin) override;
    bool Eos() override { return pos_ >= size_; }
    bool IsValid() const override { return true; }

    bool Resize(int32_t capacity);
    void Swap2();
    void Swap4();
    uint8_t* Data() { return buf_.data(); }
    int32_t Size() const { return size_; }

private:
    bool Reserve(int64_t capacity);

    std::vector<uint8_t> buf_;  // capacity
    int32_t size_ = 0;
    int32_t pos_ = 0;
};

// A C stdio file. Owns the handle unless told otherwise.
class FileStream final : public Stream {
public:
    FileStream(std::FILE* f, bool owns) : f_(f), owns_(owns) {}
    ~FileStream() override { Close(); }
    int32_t Read(void* buffer, int32_t size) override;
    int32_t Write(const void* buffer, int32_t size) override;
    bool Flush() override;
    int32_t Tell() override;
    int32_t Len() override;
    bool Seek(int32_t offset, SeekOrigin origin) override;
    bool Eos() override;
    bool IsValid() const override { return f_ != nullptr; }
    void Close();
    std::FILE* Handle() const { return f_; }

private:
    std::FILE* f_;
    bool owns_;
};

// readn/writen type codes: 'l' and 'i' 32-bit, 's' 'w' 16-bit, 'c' 'b' 8-bit, 'f' 'd' floats.
struct Number {
    bool is_float = false;
    int32_t i = 0;
    float f = 0;
};
enum class NumberResult { Ok, IoError, InvalidFormat };
bool IsFloatCode(char code);
NumberResult ReadNumber(Stream& s, char code, Number* out);
// `value` must be a float for float codes and an integer otherwise.
NumberResult WriteNumber(Stream& s, char code, const Number& value);

uint16_t ByteSwap16(uint16_t v);
uint32_t ByteSwap32(uint32_t v);

// Opens a file named in CP932 (either separator) with a C mode string. Null when the name or
// mode is not acceptable or the file cannot be opened.
std::FILE* OpenFile(std::string_view cp932_name, std::string_view mode);

}  // namespace sqstd
