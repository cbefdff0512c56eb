// The two claims the agent reads from its tokens (issuer and enroll), and the set of issuers it
// trusts as backends. Tokens are not verified here: the backend judges them when presented.
// The free functions are pure; an IssuerSet is filled at start and then only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kelvarin::token {

Result<std::string> ExtractIssuerFromJWT(std::string_view token);
// True only for a well-formed token whose `enroll` claim is the boolean true.
bool IsEnrollToken(std::string_view token);
// The token's subject (the device it was issued to); empty when it has none or cannot be read.
std::string SubjectOfJWT(std::string_view token);

class IssuerSet {
 public:
  IssuerSet();  // the deployment's default issuers

  // Replaces the set with the non-empty, trimmed items of a comma-separated list; an empty list
  // keeps the set as it is.
  void SetAllowedIssuers(std::string_view list);
  Status ValidateIssuer(std::string_view issuer) const;
  const std::vector<std::string>& Issuers() const { return issuers_; }

 private:
  std::vector<std::string> issuers_;
};

}  // namespace kelvarin::token
