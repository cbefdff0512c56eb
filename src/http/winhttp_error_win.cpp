/*
 * Turns a Windows error code into an Error whose text names the operation that failed.
 * WinHttpError searches a table of fixed messages first and hands a code that is not in it to
 * platform::WinError. The table is a compile-time constant, so concurrent calls can read it
 * without a lock.
 */
#include <array>
#include <string>
#include <utility>

#include "http/winhttp_util_win.hpp"
#include "platform/win_util.hpp"

namespace kelvarin::http {

namespace {

// WinHTTP's own codes have their text in winhttp.dll, which not every system (Wine) carries.
constexpr std::array<std::pair<DWORD, std::string_view>, 18> kWinHttpMessages = {{
    {ERROR_WINHTTP_TIMEOUT, "the operation timed out"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "an internal error occurred"},
    {ERROR_WINHTTP_INVALID_URL, "the URL is invalid"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "the URL scheme is not supported"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the server name could not be resolved"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "the operation was cancelled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "cannot connect to the server"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "the connection was reset or terminated"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server response could not be parsed"},
    {ERROR_WINHTTP_REDIRECT_FAILED, "the redirect failed"},
    {ERROR_WINHTTP_SECURE_FAILURE, "a TLS security error occurred"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the server certificate has expired"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the server certificate does not name the host"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "the server certificate is signed by an unknown authority"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "the certificate revocation check failed"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "the TLS channel could not be established"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "the server certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "the server certificate has been revoked"},
}};

}  // namespace

Error WinHttpError(std::string_view operation, DWORD code) {
  for (const auto& [known, text] : kWinHttpMessages) {
    if (known == code) {
      // The number is kept next to the text so that the exact code can still be looked up:
      // ERROR_WINHTTP_TIMEOUT from "WinHttpSendRequest" gives "WinHttpSendRequest: the operation
      // timed out (12002)".
      return Error(std::string(operation) + ": " + std::string(text) + " (" + std::to_string(code) +
                   ")");
    }
  }
  // Reached by codes outside the table, such as a general Win32 error that GetLastError reports
  // after a failed WinHTTP call.
  return platform::WinError(operation, code);
}

}  // namespace kelvarin::http
