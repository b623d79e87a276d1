// stdio-based writer; see file_writer.h.
#include "framework/file_writer.h"

#include "framework/file_hooks.h"

namespace ZQ4 {

FileWriter::~FileWriter() {
    Close();
}

bool FileWriter::Open(const std::string& path) {
    return Open(path.c_str());
}

bool FileWriter::Open(const char* path) {
    if (path == nullptr) return false;
    Close();
    auto os = ToOsPath(path);
    if (!os) return false;
    file_ = std::fopen(os->c_str(), "wbe");
    return file_ != nullptr;
}

void FileWriter::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool FileWriter::Write(const void* src, unsigned count) {
    if (count == 0) {
        writeCount_ = 0;
        return true;
    }
    if (file_ == nullptr) {
        writeCount_ = 0;
        return false;
    }
    writeCount_ = count * static_cast<unsigned>(std::fwrite(src, count, 1, file_));
    return writeCount_ == count;
}

unsigned FileWriter::Seek(int offset, int origin) {
    if (file_ == nullptr) return 0xFFFFFFFFu;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return Tell();
    long off = origin == 0 ? static_cast<long>(static_cast<unsigned>(offset)) : offset;
    std::fseek(file_, off, whence);
    return Tell();
}

unsigned FileWriter::Tell() {
    if (file_ == nullptr) return 0xFFFFFFFFu;
    long pos = std::ftell(file_);
    return pos < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(pos);
}

}  // namespace ZQ4
