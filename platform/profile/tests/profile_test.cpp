#include "platform/profile/profile.h"

#include <gtest/gtest.h>

namespace platform::profile {
namespace {

TEST(SetProfileValue, ReplacesAddsAndKeepsEverythingElse) {
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        // Replaced in place, other keys, comments and sections kept; names match without case.
        {"; mine\r\n[updater]\r\nversion=3\r\nextra = x\r\n[other]\r\nversion=9\r\n", "Updater", "VERSION",
         "4", "; mine\r\n[updater]\r\nVERSION=4\r\nextra = x\r\n[other]\r\nversion=9\r\n"},
        // A missing key goes after the section's last entry, before blank lines and the next section.
        {"[updater]\r\nversion=3\r\n\r\n[other]\r\na=1\r\n", "updater", "auto_boot", "1",
         "[updater]\r\nversion=3\r\nauto_boot=1\r\n\r\n[other]\r\na=1\r\n"},
        // A missing section is appended; a last line without its end gets one; "\n" files stay "\n".
        {"[other]\na=1", "updater", "version", "0", "[other]\na=1\n[updater]\nversion=0\n"},
        {"", "updater", "version", "0", "[updater]\r\nversion=0\r\n"},
        // Only the first section of a name counts, as for reading.
        {"[u]\nk=1\n[u]\nk=2\n", "u", "k", "3", "[u]\nk=3\n[u]\nk=2\n"},
        {"[u]\nk=1", "u", "n", "2", "[u]\nk=1\nn=2\n"},
        // An empty section gets its first key right below its header.
        {"[u]\n[v]\nk=1\n", "u", "k", "5", "[u]\nk=5\n[v]\nk=1\n"},
    };
    for (const Case& c : cases) {
        const std::string result = SetProfileValue(c.text, c.section, c.key, c.value);
        EXPECT_EQ(result, c.expected) << c.text;
        EXPECT_EQ(FindProfileValue(result, c.section, c.key), c.value) << c.text;
    }
}

}  // namespace
}  // namespace platform::profile
