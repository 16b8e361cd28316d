#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "testing/fault_fs.h"
#include "testing/temp_dir.h"
#include "vesk/path.h"

namespace vesk {
namespace {

// The rule over a file system whose directories are given: "." is /real,
// reached also through the symbolic link /link; /other is another
// directory; /secret is "." too, but can't be looked at.
TEST(GetwdTest, PwdIsTakenOnlyWhenItNamesDot) {
  const struct {
    const char* name;
    std::optional<std::string> pwd;
    std::string want;      // the working directory
    std::string want_abs;  // q/../s.d.m.x.log made absolute
  } cases[] = {
      {"unset", std::nullopt, "/real", "/real/s.d.m.x.log"},
      {"the same directory", "/real", "/real", "/real/s.d.m.x.log"},
      {"a symbolic link to it", "/link", "/link", "/link/s.d.m.x.log"},
      {"uncleaned but the same", "/link/./", "/link/./", "/link/s.d.m.x.log"},
      {"another directory", "/other", "/real", "/real/s.d.m.x.log"},
      {"relative", "real", "/real", "/real/s.d.m.x.log"},
      {"relative, naming it", ".", "/real", "/real/s.d.m.x.log"},
      {"empty", "", "/real", "/real/s.d.m.x.log"},
      {"missing", "/gone", "/real", "/real/s.d.m.x.log"},
      {"unreadable", "/secret", "/real", "/real/s.d.m.x.log"},
  };
  test::FaultFileSystem fs;
  for (const char* same : {".", "/real", "/link", "/link/./", "real", "/secret"}) {
    fs.SetId(same, FileId{1, 10});
  }
  fs.SetId("/other", FileId{1, 11});
  fs.Plan("/secret").stat_errno = EACCES;
  fs.SetCurrentDir("/real");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wd;
    ASSERT_TRUE(Getwd(fs, c.pwd, &wd).ok());
    EXPECT_EQ(wd, c.want);
    std::string abs;
    ASSERT_TRUE(AbsPath("q/../s.d.m.x.log", fs, c.pwd, &abs).ok());
    EXPECT_EQ(abs, c.want_abs);
  }
}

TEST(GetwdTest, FailuresReadAsTheWorkingDirectorysOwn) {
  test::FaultFileSystem fs;
  fs.SetId(".", FileId{1, 10});
  fs.SetId("/real", FileId{1, 10});
  std::string wd;
  // "." itself can't be looked at.
  fs.Plan(".").stat_errno = EIO;
  EXPECT_EQ(Getwd(fs, "/real", &wd).text(), "getwd: input/output error");
  fs.Plan(".").stat_errno = 0;
  // No PWD to fall back on, and the system's answer fails.
  fs.SetCurrentDir("", ENOENT);
  EXPECT_EQ(Getwd(fs, std::nullopt, &wd).text(), "getwd: no such file or directory");
  std::string abs;
  EXPECT_EQ(AbsPath("s.d.m.x.log", fs, std::nullopt, &abs).text(),
            "getwd: no such file or directory");
  // An absolute path asks nothing of the file system.
  ASSERT_TRUE(AbsPath("/q/x/../s.d.m.x.log/", fs, std::nullopt, &abs).ok());
  EXPECT_EQ(abs, "/q/s.d.m.x.log");
  // A PWD that names "." still works, since the system is not asked then.
  ASSERT_TRUE(Getwd(fs, "/real", &wd).ok());
  EXPECT_EQ(wd, "/real");
}

// The same rule over the operating system's file system, in a fresh
// directory; the working directory is restored afterwards.
class OSAbsPathTest : public ::testing::Test {
 protected:
  // The system's own answer.
  static std::string SystemWd() {
    char* cwd = ::getcwd(nullptr, 0);
    const std::string wd = cwd;
    std::free(cwd);
    return wd;
  }
  void SetUp() override {
    old_cwd_ = SystemWd();
    real_ = dir_.Join("real");
    ASSERT_EQ(::mkdir(real_.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real_.c_str(), dir_.Join("link").c_str()), 0);
    ASSERT_EQ(::chdir(real_.c_str()), 0);
    if (const char* pwd = std::getenv("PWD")) old_pwd_ = pwd;
  }
  void TearDown() override {
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    if (old_pwd_) {
      ::setenv("PWD", old_pwd_->c_str(), 1);
    } else {
      ::unsetenv("PWD");
    }
  }

  test::TempDir dir_;
  std::string real_;
  std::string old_cwd_;
  std::optional<std::string> old_pwd_;
};

TEST_F(OSAbsPathTest, WorkingDirectoryComesFromPwdOnlyWhenItIsTheSameDirectory) {
  const std::string system_wd = SystemWd();
  const struct {
    const char* name;
    std::optional<std::string> pwd;
    std::string want;
  } cases[] = {
      {"unset", std::nullopt, system_wd},
      {"symlink to here", dir_.Join("link"), dir_.Join("link")},
      {"other directory", dir_.path(), system_wd},
      {"relative", "real", system_wd},
      {"missing", dir_.Join("gone"), system_wd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wd;
    ASSERT_TRUE(Getwd(OSFileSystem(), c.pwd, &wd).ok());
    EXPECT_EQ(wd, c.want);
  }
}

TEST_F(OSAbsPathTest, RelativePathsJoinTheWorkingDirectory) {
  const std::string pwd = dir_.Join("link");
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
    ASSERT_TRUE(AbsPath(c.in, OSFileSystem(), pwd, &abs).ok());
    EXPECT_EQ(abs, c.want);
  }
}

TEST_F(OSAbsPathTest, RemovedWorkingDirectory) {
  ASSERT_EQ(::rmdir(real_.c_str()), 0);
  std::string abs;
  EXPECT_EQ(AbsPath("s.d.m.x.log", OSFileSystem(), std::nullopt, &abs).text(),
            "getwd: no such file or directory");
  // Its old name is gone, so PWD can't stand in for it.
  EXPECT_EQ(AbsPath("s.d.m.x.log", OSFileSystem(), real_, &abs).text(),
            "getwd: no such file or directory");
  EXPECT_TRUE(AbsPath("/q/s.d.m.x.log", OSFileSystem(), std::nullopt, &abs).ok());
}

// The process's own: its PWD variable, under the same rule.
TEST_F(OSAbsPathTest, TheProcesssOwnWorkingDirectory) {
  const std::string system_wd = SystemWd();
  const struct {
    const char* name;
    std::optional<std::string> pwd;
    std::string want;
  } cases[] = {
      {"unset", std::nullopt, system_wd + "/s.d.m.x.log"},
      {"symlink to here", dir_.Join("link"), dir_.Join("link/s.d.m.x.log")},
      {"other directory", dir_.path(), system_wd + "/s.d.m.x.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pwd) {
      ASSERT_EQ(::setenv("PWD", c.pwd->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv("PWD"), 0);
    }
    std::string abs;
    ASSERT_TRUE(AbsPath("q/../s.d.m.x.log", &abs).ok());
    EXPECT_EQ(abs, c.want);
  }
}

}  // namespace
}  // namespace vesk
