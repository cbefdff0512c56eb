#include "service/scm.hpp"

namespace kelvarin::service {

namespace {

// Without a Service Control Manager nothing is installed: the operations report the service
// absent, and those that must act fail with kErrScmUnsupported.
class PosixServiceSystem final : public ServiceSystem {
 public:
  Result<std::unique_ptr<ScmConnection>> Connect() override { return Error(kErrScmUnsupported); }
  Status AddEventLogSource(std::string_view) override { return Error(kErrScmUnsupported); }
  Status RemoveEventLogSource(std::string_view) override { return Error(kErrScmUnsupported); }
};

}  // namespace

std::shared_ptr<ServiceSystem> NewPlatformServiceSystem() {
  return std::make_shared<PosixServiceSystem>();
}

}  // namespace kelvarin::service
