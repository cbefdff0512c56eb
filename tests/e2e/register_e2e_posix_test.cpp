// `register` on a system without a service manager the agent can use: osquery is installed, and
// the sequence stops at the executable's placement, saying why.
#include <gtest/gtest.h>

#include "platform/entry.hpp"
#include "service/layout.hpp"
#include "support/fake_backend.hpp"
#include "support/run_product.hpp"
#include "support/stand_in_osquery.hpp"
#include "support/test_paths.hpp"
#include "support/unsigned_token.hpp"

namespace kelvarin {
namespace {

// Runs `register` once and judges how far it got by what it left behind: osquery at its primary
// path, nothing at the system binary's path, and no register request at the backend.
TEST(RegisterE2ETest, StopsAtThePlacementOfTheExecutableWithTheOperatingSystemsName) {
  testing::FakeBackend::Options options;
  // The token below names this backend's URL as its issuer, so the backend has to listen on the
  // fixed port that the test build trusts.
  options.port = testing::kTrustedPort;
  auto started = testing::FakeBackend::Start(options);
  ASSERT_TRUE(started.ok()) << started.error().Message();
  testing::FakeBackend& backend = **started;
  ASSERT_TRUE(testing::ServeStandInArchive(backend).ok());
  const testing::ScratchDir root;
  const service::InstallLayout layout = service::PosixLayout(root.path(), "kelvarin-collector");

  // PATH names an entry that does not exist in the fresh scratch folder, so an osquery already on
  // the machine cannot be picked up and the one found afterwards comes from the served archive.
  const platform::ProcessOutput output = testing::RunProduct(
      {"register"},
      {{"KELVARIN_DATA_ROOT", root.path()},
       {"PATH", root.File("no-osquery-here")},
       {"TOKEN", testing::UnsignedToken(R"({"iss":")" + backend.BaseUrl() + R"("})")}});
  EXPECT_EQ(output.exit_code, 1u);
  EXPECT_NE(output.stderr_text.find("failed to copy binary to system: unsupported OS: linux"),
            std::string::npos)
      << output.stderr_text;
  EXPECT_TRUE(platform::InspectEntry(layout.osquery_primary).ok()) << "osquery came first";
  EXPECT_FALSE(platform::InspectEntry(layout.system_binary).ok());
  EXPECT_TRUE(backend.RequestsTo(testing::backend_path::kRegister).empty());
}

}  // namespace
}  // namespace kelvarin
