#include <gtest/gtest.h>

#include "platform/errors.h"

namespace zib {

TEST(Fehlertext, PathAndSystemMessage) {
    EXPECT_EQ(platform::path_error("/x/y", ENOENT), "/x/y: No such file or directory (os error 2)");
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(platform::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(platform::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(platform::lossy_utf8("Kamera \xC3\xA4"), "Kamera \xC3\xA4");
    EXPECT_FALSE(platform::valid_utf8("\xED\xA0\x80"));  // a surrogate is not UTF-8
}

}  // namespace zib
