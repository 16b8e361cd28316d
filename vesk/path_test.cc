/*
 * Checks the lexical path functions against fixed results, with no file system involved. The
 * CleanPath table covers the root, repeated slashes, ".." past the start of rooted and relative
 * paths, and names such as "..." or "..b" that merely begin with dots.
 */
#include "vesk/path.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(PathTest, Clean) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"/q/s.d.m.x.log", "/q/s.d.m.x.log"},
      {"/q/x/../s.d.m.x.log/", "/q/s.d.m.x.log"},
      {"//q///./s.log", "/q/s.log"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/../..", "/"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/c/../../d", "/a/d"},
      {"a/b/../..", "."},
      {"a/../../b", "../b"},
      {"../../a/..", "../.."},
      {"./a/", "a"},
      {"...", "..."},
      {"/a/..b/.c", "/a/..b/.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
    // A cleaned path must come back unchanged when cleaned again.
    EXPECT_EQ(CleanPath(CleanPath(c.in)), c.want);
  }
}

TEST(PathTest, JoinDirBase) {
  EXPECT_EQ(JoinPath("/srv", "q/s.d.m.x.log"), "/srv/q/s.d.m.x.log");
  EXPECT_EQ(JoinPath("/srv/", "../s.log"), "/s.log");
  EXPECT_EQ(JoinPath("/", "a"), "/a");
  EXPECT_EQ(JoinPath("", "a/"), "a");
  EXPECT_EQ(JoinPath("/a", ""), "/a");

  EXPECT_EQ(DirPath("/q/s.d.m.x.log"), "/q");
  EXPECT_EQ(DirPath("/s.d.m.x.log"), "/");
  EXPECT_EQ(DirPath("//q//s.log"), "/q");
  EXPECT_EQ(DirPath("s.log"), ".");

  EXPECT_EQ(BasePath("/q/s.d.m.x.log"), "s.d.m.x.log");
  // A trailing slash leaves nothing after the last one, so the base is empty.
  EXPECT_EQ(BasePath("/q/"), "");
  EXPECT_EQ(BasePath("name"), "name");
}

}  // namespace
}  // namespace vesk
