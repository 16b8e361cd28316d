#ifndef VESK_TESTING_FILES_H_
#define VESK_TESTING_FILES_H_

// Whole files written and read by tests, through the standard library
// rather than the code under test.

#include <string>
#include <string_view>

namespace vesk::test {

// Writes `contents` to `path`, replacing the file; aborts the test program
// on failure.
void WriteFile(const std::string& path, std::string_view contents);

// The bytes of the file at `path`; empty when it can't be read (a test that
// compares them then fails, one that needs a system file can skip).
std::string ReadFile(const std::string& path);

}  // namespace vesk::test

#endif  // VESK_TESTING_FILES_H_
