// fake_backend: the loopback backend as a program, for scripts and end-to-end runs.
//   fake_backend [--port N] [--base-path /kelvarin] [--record requests.jsonl]
//                [--catalog catalog.json]
// Prints the API base URL on its first line, serves the default answers (the catalog from
// --catalog when given) and, at the URL the test build pins, the stand-in osquery archive made
// by the build; appends every request to the record file as one JSON line, and runs until
// interrupted (Ctrl-C, SIGTERM).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/context.hpp"
#include "base/path.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "support/fake_backend.hpp"
#include "support/stand_in_osquery.hpp"

namespace {

using kelvarin::testing::Answer;
using kelvarin::testing::FakeBackend;

struct Arguments {
  FakeBackend::Options options;
  std::string catalog_file;
};

bool ParseArguments(const std::vector<std::string>& args, Arguments& parsed) {
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--port") {
      parsed.options.port = static_cast<std::uint16_t>(std::stoul(value));
    } else if (name == "--base-path") {
      parsed.options.base_path = value;
    } else if (name == "--record") {
      parsed.options.record_file = value;
    } else if (name == "--catalog") {
      parsed.catalog_file = value;
    } else {
      return false;
    }
  }
  return args.size() % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(kelvarin::platform::ProcessArguments(argc, argv), arguments)) {
    std::cerr << "usage: fake_backend [--port N] [--base-path P] [--record FILE] "
                 "[--catalog FILE]\n";
    return 2;
  }
  auto backend = FakeBackend::Start(arguments.options);
  if (!backend.ok()) {
    std::cerr << "fake_backend: " << backend.error().Message() << "\n";
    return 1;
  }
  if (!arguments.catalog_file.empty()) {
    std::ifstream in(kelvarin::PathFromUtf8(arguments.catalog_file), std::ios::binary);
    std::ostringstream catalog;
    catalog << in.rdbuf();
    (*backend)->SetAnswer(kelvarin::testing::backend_path::kCatalogs,
                          Answer::Json(200, catalog.str()));
  }
  if (kelvarin::Status archive = kelvarin::testing::ServeStandInArchive(**backend); !archive.ok()) {
    std::cerr << "fake_backend: no stand-in osquery archive to serve: " << archive.error().Message()
              << "\n";
  }
  const kelvarin::Context stop = kelvarin::Context::Background();
  const kelvarin::platform::InterruptWatch watch(stop);
  std::cout << (*backend)->BaseUrl() << std::endl;
  stop.Wait();
  (*backend)->Stop();
  return 0;
}
