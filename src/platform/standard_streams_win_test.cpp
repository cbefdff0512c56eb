#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/standard_streams.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::platform {
namespace {

const std::string kText = "a \xE2\x80\x94 \xC3\xA9t\xC3\xA9";  // "a — été"

// Points the process's standard error at `handle` for the life of the object.
class StandardErrorRedirect {
 public:
  explicit StandardErrorRedirect(HANDLE handle) : previous_(::GetStdHandle(STD_ERROR_HANDLE)) {
    ::SetStdHandle(STD_ERROR_HANDLE, handle);
  }
  ~StandardErrorRedirect() { ::SetStdHandle(STD_ERROR_HANDLE, previous_); }
  StandardErrorRedirect(const StandardErrorRedirect&) = delete;
  StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;

 private:
  const HANDLE previous_;
};

// A console for the test process, which runs with its output redirected; one it already has is
// used as it is (freeing it would leave the rest of the test process without one).
class OwnConsole {
 public:
  OwnConsole() : allocated_(::AllocConsole() != 0) {}
  ~OwnConsole() {
    if (allocated_) ::FreeConsole();
  }
  OwnConsole(const OwnConsole&) = delete;
  OwnConsole& operator=(const OwnConsole&) = delete;

 private:
  const bool allocated_;
};

// The console's output code page set to `code_page`, and back afterwards.
class ConsoleCodePage {
 public:
  explicit ConsoleCodePage(UINT code_page) : previous_(::GetConsoleOutputCP()) {
    ::SetConsoleOutputCP(code_page);
  }
  ~ConsoleCodePage() { ::SetConsoleOutputCP(previous_); }
  ConsoleCodePage(const ConsoleCodePage&) = delete;
  ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;

 private:
  const UINT previous_;
};

TEST(StandardStreamsWinTest, APipeGetsTheBytesUnchanged) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const UniqueWinHandle reader(read_end);
  UniqueWinHandle writer(write_end);
  {
    const StandardErrorRedirect redirect(writer.get());
    ASSERT_TRUE(WriteStandardStream(StandardStream::kError, kText + "\n"));
  }
  writer.reset();
  std::string received(64, '\0');
  DWORD count = 0;
  ASSERT_TRUE(::ReadFile(reader.get(), received.data(), 64, &count, nullptr));
  received.resize(count);
  EXPECT_EQ(received, kText + "\n") << "no CR, no conversion";
}

// The code page of a default Western console, in which UTF-8 bytes would show as "â€”".
TEST(StandardStreamsWinTest, AConsoleShowsTheCharactersAndKeepsItsCodePage) {
  const OwnConsole console;
  const ConsoleCodePage oem(437);
  const UniqueWinHandle screen(
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr));
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!screen || !::GetConsoleScreenBufferInfo(screen.get(), &info)) {
    // Wine without a display gives its processes a console with no working screen buffers.
    GTEST_SKIP() << "this system's console buffers do not work (error " << ::GetLastError() << ")";
  }
  {
    const StandardErrorRedirect redirect(screen.get());
    ASSERT_TRUE(WriteStandardStream(StandardStream::kError, kText));
  }
  wchar_t shown[16] = {};
  DWORD count = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen.get(), shown, 7, COORD{0, 0}, &count));
  EXPECT_EQ(std::wstring(shown, count), L"a \u2014 \u00e9t\u00e9");
  EXPECT_EQ(::GetConsoleOutputCP(), 437u);
}

}  // namespace
}  // namespace kelvarin::platform
