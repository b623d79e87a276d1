// Absurd lengths and counts in act data fail before anything is allocated for them. This
// executable watches the largest single allocation: through the sanitizer's allocation hook when
// built with one, else by replacing the global allocation functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "act/core/memory_file_io.h"
#include "act/core/script.h"
#include "act/core/tests/sample_classes.h"
#include "tools/writers/act_writer.h"
#include "tools/writers/le_bytes.h"

namespace {

std::atomic<std::size_t> g_largest{0};

void Seen(std::size_t size) {
    std::size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_WATCH_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_WATCH_WITH_SANITIZER_HOOKS 1
#endif
#endif

#ifdef QV_WATCH_WITH_SANITIZER_HOOKS
// The sanitizer owns the allocation functions; it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void MallocHook(const volatile void*, std::size_t size) {
    Seen(size);
}
void FreeHook(const volatile void*) {}
const bool g_watching = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
}  // namespace
#else
// These pair malloc with free themselves, which the compiler cannot see. The array forms and the
// sized delete forward to these by default.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    Seen(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
namespace {
constexpr bool g_watching = true;
}  // namespace
#endif

namespace {

using namespace qvtools;

constexpr std::size_t kSmall = 2u << 20;  // the piece size of unsized reads, with room

TEST(HostileLengths, FailWithoutLargeAllocations) {
    ASSERT_TRUE(g_watching);
    acttest::SampleBinders binders;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    auto child = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        PutClassHash(b, acttest::kSampleObjectName);
        for (const Bytes& p : parts) PutBytes(b, p);
        return b;
    };
    Bytes hugeString;  // schema with one string property, then a value claiming 4 GiB
    PutPropertyBlock(hugeString, {ActRaw("title", 3, {})});
    PutU32(hugeString, 0xFFFFFFF0u);
    PutText(hugeString, "short");
    Bytes hugeName;  // a schema name length of 4 GiB
    PutU8(hugeName, 1);
    PutU32(hugeName, 1);
    PutU32(hugeName, 0xFFFFFFFFu);
    PutText(hugeName, "name");
    Bytes hugeCount;  // a schema count of 2^31 - 1 with two entries present
    PutU8(hugeCount, 1);
    PutU32(hugeCount, 0x7FFFFFFFu);
    for (int i = 0; i < 2; ++i) {
        PutU32(hugeCount, 1);
        PutText(hugeCount, "x");
        PutU32(hugeCount, 0);
    }
    Bytes hugeSkip;  // an unknown string property whose length runs past the end
    PutPropertyBlock(hugeSkip, {ActRaw("gone", 3, {})});
    PutU32(hugeSkip, 0xFFFFFF00u);
    Bytes hugeScript;  // a script whose data length claims 2 GiB
    PutClassHash(hugeScript, "Script");
    PutPropertyBlock(hugeScript, {ActBool("compiled", false), ActString("filePath", "")});
    PutU32(hugeScript, 0x7FFFFFFFu);
    Bytes hugeList;  // a list claiming 2^31 - 1 children
    PutClassHash(hugeList, acttest::kSampleListName);
    PutPropertyBlock(hugeList, {ActString("name", "")});
    PutU32(hugeList, 0x7FFFFFFFu);

    const Case cases[] = {
        {"string value", child({hugeString})}, {"schema name", child({hugeName})},
        {"schema count", child({hugeCount})},  {"skipped string", child({hugeSkip})},
        {"script data", hugeScript},           {"child count", hugeList},
    };
    for (const Case& c : cases) {
        for (bool sized : {true, false}) {
            auto reader = Act::MemoryFileIO::Reader(c.bytes);
            if (!sized) reader->HideSize();
            g_largest = 0;
            EXPECT_EQ(Act::ReadChildObjectOwned(reader.get(), 1), nullptr)
                << c.name << (sized ? "" : " (unsized)");
            EXPECT_LT(g_largest.load(), kSmall) << c.name << (sized ? "" : " (unsized)");
        }
    }
}

}  // namespace
