/*
 * Checks how the working directory is chosen and how paths are made absolute, against the real
 * file system. The fixture moves the process into a new directory that a symbolic link beside it
 * also names, and each test sets or clears PWD before making its calls.
 */
#include "vesk/cmd/vesk-dump/abspath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/queue_writer.h"

namespace vesk::dump {
namespace {

// Runs each test inside a fresh directory and restores the working
// directory and $PWD afterwards.
class AbsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = ::getcwd(nullptr, 0);
    old_cwd_ = cwd;
    std::free(cwd);
    const char* pwd = std::getenv("PWD");
    // Kept apart from the value so that TearDown can tell an unset PWD from an empty one.
    had_pwd_ = pwd != nullptr;
    if (had_pwd_) old_pwd_ = pwd;
    real_ = dir_.Join("real");
    ASSERT_EQ(::mkdir(real_.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real_.c_str(), dir_.Join("link").c_str()), 0);
    // chdir leaves PWD untouched, so it still holds its earlier value until a test changes it.
    ASSERT_EQ(::chdir(real_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    if (had_pwd_) {
      ::setenv("PWD", old_pwd_.c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
  }

  test::TempDir dir_;
  std::string real_;
  std::string old_cwd_, old_pwd_;
  bool had_pwd_ = false;
};

TEST_F(AbsPathTest, WorkingDirectoryComesFromPwdOnlyWhenItIsTheSameDirectory) {
  char* sys = ::getcwd(nullptr, 0);
  // The expected fallback is asked of getcwd rather than taken from real_, since $TMPDIR may
  // itself lead through a symbolic link.
  const std::string system_wd = sys;
  std::free(sys);
  const struct {
    const char* name;
    std::string pwd;  // empty: unset
    std::string want;
  } cases[] = {
      {"unset", "", system_wd},
      {"symlink to here", dir_.Join("link"), dir_.Join("link")},
      {"other directory", dir_.path(), system_wd},
      {"relative", "real", system_wd},
      {"missing", dir_.Join("gone"), system_wd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pwd.empty()) {
      ::unsetenv("PWD");
    } else {
      ::setenv("PWD", c.pwd.c_str(), 1);
    }
    std::string wd;
    ASSERT_TRUE(Getwd(&wd).ok());
    EXPECT_EQ(wd, c.want);
  }
}

TEST_F(AbsPathTest, RelativePathsJoinTheWorkingDirectory) {
  ::setenv("PWD", dir_.Join("link").c_str(), 1);
  // Here `..` drops the `link` component from the text, so the last case lands directly in dir_.
  const struct {
    const char* in;
    std::string want;
  } cases[] = {
      {"/q/x/../s.d.m.x.log/", "/q/s.d.m.x.log"},
      {"//q//./a.log", "/q/a.log"},
      {"s.d.m.x.log", dir_.Join("link/s.d.m.x.log")},
      {"./q/../s.d.m.x.log", dir_.Join("link/s.d.m.x.log")},
      {"../s.d.m.x.log", dir_.Join("s.d.m.x.log")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string abs;
    ASSERT_TRUE(AbsPath(c.in, &abs).ok());
    EXPECT_EQ(abs, c.want);
  }
}

TEST_F(AbsPathTest, RemovedWorkingDirectory) {
  ::unsetenv("PWD");
  // Linux lets a process remove its own working directory; getcwd then fails with ENOENT, while an
  // absolute path needs no lookup.
  ASSERT_EQ(::rmdir(real_.c_str()), 0);
  std::string abs;
  EXPECT_EQ(AbsPath("s.d.m.x.log", &abs).text(), "getwd: no such file or directory");
  EXPECT_TRUE(AbsPath("/q/s.d.m.x.log", &abs).ok());
}

}  // namespace
}  // namespace vesk::dump
