#include "http/message.hpp"

#include <gtest/gtest.h>

namespace kelvarin::http {
namespace {

TEST(HttpResponse, SuccessIsExactly2xx) {
  const std::pair<int, bool> cases[] = {{0, false},   {101, false}, {199, false}, {200, true},
                                        {204, true},  {299, true},  {300, false}, {304, false},
                                        {404, false}, {503, false}};
  for (const auto& [status, success] : cases) {
    EXPECT_EQ((Response{status, {}, {}}.IsSuccess()), success) << status;
  }
}

TEST(HttpResponse, HeaderLookupIgnoresCase) {
  const Response response{200, {{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}}, ""};
  EXPECT_EQ(response.HeaderValue("content-type"), "text/plain");
  EXPECT_EQ(response.HeaderValue("X-A"), "1");  // the first of several
  EXPECT_EQ(response.HeaderValue("Content-Length"), "");
}

TEST(HttpResponse, StatusTextIsTheCodeAndItsReasonPhrase) {
  const std::pair<int, std::string_view> cases[] = {
      {503, "503 Service Unavailable"},
      {401, "401 Unauthorized"},
      {200, "200 OK"},
      {599, "599"},  // no phrase: no trailing blank
      {0, "0"},
      {299, "299"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(StatusText(status), text) << status;
}

}  // namespace
}  // namespace kelvarin::http
