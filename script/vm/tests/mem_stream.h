// An in-memory stream for sq_writeclosure / sq_readclosure in tests and fuzz targets.
#pragma once

#include <squirrel.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

struct Buffer {
    std::vector<unsigned char> data;
    size_t pos = 0;
};
SQInteger WriteBuf(SQUserPointer up, SQUserPointer p, SQInteger n) {
    auto* b = (Buffer*)up;
    b->data.insert(b->data.end(), (unsigned char*)p, (unsigned char*)p + n);
    return n;
}
// A read past the end fails, as a short file would.
SQInteger ReadBuf(SQUserPointer up, SQUserPointer p, SQInteger n) {
    auto* b = (Buffer*)up;
    if (b->pos + (size_t)n > b->data.size()) return -1;
    memcpy(p, b->data.data() + b->pos, (size_t)n);
    b->pos += (size_t)n;
    return n;
}

}  // namespace
