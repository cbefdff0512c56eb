/*
 * Turns a repository name into its parsed release list and fetches release assets, all over one
 * shared HTTP client. New checks the settings once, so later calls can build on a base URL without
 * trailing slashes and a token free of control characters. ListReleases and FetchAsset go through
 * FetchText, which collects the body in a TextTarget under a byte limit, while DownloadAsset
 * streams into the caller's target. An answer without a success status becomes an error that joins
 * the request's URL with the service's own explanation.
 */
#include "selfupdate/github_source.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "http/url.hpp"

namespace kelvarin::selfupdate {

namespace {

// A repository's release list is a few hundred kilobytes at most; more is no release list.
constexpr std::size_t kMaxReleaseList = 8u << 20;

// Keeps a small body in memory, refusing one larger than the limit.
class TextTarget final : public http::DownloadTarget {
 public:
  explicit TextTarget(std::size_t limit) : limit_(limit) {}
  Status Open() override {
    // Starting from empty means that bytes of an earlier attempt neither stay nor count towards
    // the limit.
    text_.clear();
    return {};
  }
  Status Write(std::string_view chunk) override {
    // text_ never grows past limit_, so the subtraction cannot wrap, whereas adding the two sizes
    // could. With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of 3 fails before any
    // of it is stored.
    if (chunk.size() > limit_ - text_.size())
      return Error("more than " + std::to_string(limit_) + " bytes");
    text_.append(chunk);
    return {};
  }
  Status Finish() override { return {}; }
  void Discard() override { text_.clear(); }
  // Moves the body out, so it is meant for one call, after the download has succeeded.
  std::string Take() { return std::move(text_); }

 private:
  const std::size_t limit_;
  std::string text_;
};

// Owners and repositories are single path segments of letters, digits, "-", "_" and ".".
bool IsRepositoryName(std::string_view name) {
  // The names go into the URL path unescaped, so "/", "?" and "%" must fail here, and "." or ".."
  // would act as path steps.
  return !name.empty() && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
         });
}

bool HoldsControlCharacter(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
  // below 0x20.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The service explains a refusal (a rate limit, a missing repository) in a JSON "message".
std::string ExplanationOf(const http::Response& response) {
  // With exceptions off, a body that is not JSON gives a discarded value, which is no object, so
  // the status text is then returned alone.
  const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
  const std::string status = http::StatusText(response.status);
  if (body.is_object() && body.contains("message") && body["message"].is_string())
    return status + ": " + body["message"].get<std::string>();
  return status;
}

}  // namespace

Result<std::shared_ptr<const GitHubSource>> GitHubSource::New(
    std::shared_ptr<const http::Client> client, GitHubSourceSettings settings) {
  if (!client) return Error("no HTTP client");
  // The parsed URL serves only as a check; requests are built from the text.
  Result<http::Url> url = http::ParseUrl(settings.api_base_url);
  if (!url.ok()) return Wrap("release API URL " + settings.api_base_url, url.error());
  // The token goes into a header line as it is, where a line break would end that line. The error
  // leaves out the token's text.
  if (HoldsControlCharacter(settings.access_token))
    return Error("the release access token holds a control character");
  std::string base = std::move(settings.api_base_url);
  while (base.ends_with('/')) base.pop_back();
  // make_shared calls the constructor from outside the class, so it has to be public; the private
  // tag type marks it as meant for New.
  return std::make_shared<const GitHubSource>(PrivateTag{}, std::move(client), std::move(base),
                                              std::move(settings.access_token));
}

GitHubSource::GitHubSource(PrivateTag, std::shared_ptr<const http::Client> client,
                           std::string api_base_url, std::string access_token)
    : client_(std::move(client)),
      api_base_url_(std::move(api_base_url)),
      access_token_(std::move(access_token)) {}

Result<std::vector<ListedRelease>> GitHubSource::ListReleases(const Context& ctx,
                                                              std::string_view owner,
                                                              std::string_view repository) const {
  if (!IsRepositoryName(owner) || !IsRepositoryName(repository))
    return Error("invalid repository " + std::string(owner) + "/" + std::string(repository));
  http::Request request{
      "GET",
      api_base_url_ + "/repos/" + std::string(owner) + "/" + std::string(repository) + "/releases",
      {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}},
      {}};
  // Without a token the header is left out altogether rather than sent empty.
  if (HasAccessToken()) request.headers.push_back({"Authorization", "Bearer " + access_token_});
  Result<std::string> listing = FetchText(ctx, std::move(request), kMaxReleaseList);
  if (!listing.ok()) return Wrap("list releases", listing.error());
  return ParseReleaseListing(*listing);
}

Result<std::string> GitHubSource::FetchAsset(const Context& ctx, const std::string& url,
                                             std::size_t limit) const {
  return FetchText(ctx, http::Request{"GET", url, {{"Accept", "application/octet-stream"}}, {}},
                   limit);
}

Status GitHubSource::DownloadAsset(const Context& ctx, const std::string& url,
                                   http::DownloadTarget& target) const {
  Result<http::Response> response = client_->Download(
      ctx, http::Request{"GET", url, {{"Accept", "application/octet-stream"}}, {}}, target, {});
  if (!response.ok()) return response.error();
  // An ok result only means that a response arrived; a 404 also gets this far and is turned into
  // an error here.
  if (!response->IsSuccess()) return Error("GET " + url + ": " + ExplanationOf(*response));
  return {};
}

Result<std::string> GitHubSource::FetchText(const Context& ctx, http::Request request,
                                            std::size_t limit) const {
  TextTarget target(limit);
  // Built before the request is moved into Download, because the error text needs the method and
  // URL afterwards.
  const std::string what = request.method + " " + request.url;
  Result<http::Response> response = client_->Download(ctx, std::move(request), target, {});
  if (!response.ok()) return response.error();
  if (!response->IsSuccess()) return Error(what + ": " + ExplanationOf(*response));
  return target.Take();
}

}  // namespace kelvarin::selfupdate
