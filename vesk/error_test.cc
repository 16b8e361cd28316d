/*
 * Checks that errors carry joined texts while being told apart by identity, and that success
 * behaves as an empty error with no cause. The fixed errors serve both as causes to find through
 * layers of wrapping and as texts to compare exactly. The errno checks expect the C library's
 * English messages in lower case.
 */
#include "vesk/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vesk {
namespace {

TEST(ErrorTest, SuccessIsEmpty) {
  Error ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(ok);
  EXPECT_EQ(ok.text(), "");
  EXPECT_TRUE(ok.cause().ok());
  // A success has no record, so the walk in Is() ends before comparing anything.
  EXPECT_FALSE(ok.Is(ErrEOF()));
}

TEST(ErrorTest, WrapKeepsTheCauseAtEveryDepth) {
  Error inner =
      Error::Wrap("failed to read header size from file '/q/a.b.c.d.log'", ErrUnexpectedEOF());
  Error outer = Error::Wrap("outer", inner);
  EXPECT_EQ(inner.text(), "failed to read header size from file '/q/a.b.c.d.log': unexpected EOF");
  EXPECT_EQ(outer.text(), "outer: " + inner.text());
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_TRUE(outer.Is(ErrUnexpectedEOF()));
  EXPECT_FALSE(outer.Is(ErrEOF()));
  // Equality here means the same record: wrapping copies the Error handle, not the record behind
  // it.
  EXPECT_EQ(outer.cause(), inner);
}

TEST(ErrorTest, IdentityIsNotText) {
  // An error that merely reads "EOF" is not the end-of-file condition.
  EXPECT_FALSE(Error::New("EOF").Is(ErrEOF()));
  EXPECT_EQ(ErrEOF().text(), "EOF");
  EXPECT_EQ(ErrUnexpectedEOF().text(), "unexpected EOF");
  // The wrapper's own text differs from the fixed error's, so only the cause chain can make this
  // match.
  EXPECT_TRUE(Error::Wrap("size 11 exceeds the limit 10", errInvalidMessageSize())
                  .Is(errInvalidMessageSize()));
}

TEST(ErrorTest, FixedTexts) {
  EXPECT_EQ(errInvalidFQueue().text(), "src, dst, method should not be empty or contain '.'");
  EXPECT_EQ(errInvalidMaxCount().text(), "invalid maxCount");
  EXPECT_EQ(errInvalidTtl().text(), "invalid ttl");
  EXPECT_EQ(errInvalidMessageSize().text(), "invalid message size");
}

TEST(ErrorTest, ErrnoReasonIsLowerCase) {
  EXPECT_EQ(ErrnoReason(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoReason(EACCES), "permission denied");
  EXPECT_EQ(ErrnoReason(EISDIR), "is a directory");
  EXPECT_EQ(ErrnoReason(EINVAL), "invalid argument");
  EXPECT_EQ(ErrnoReason(ENOSPC), "no space left on device");
}

}  // namespace
}  // namespace vesk
