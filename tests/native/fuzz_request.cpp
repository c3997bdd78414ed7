// libFuzzer target: any bytes as the head of a request, parsed by Beast as
// the workbench server parses it (8 KiB of request line and headers, no
// body), then every check the server makes of the header, the target and
// the parameters. Every refusal must be one of the statuses the server
// sends, with a reason of one line; a request that is served has a path in
// its normal form, and under /api/ none that another site's page sent.
#include <stddef.h>
#include <stdint.h>

#include <cmath>

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "request_checks.h"
#include "task_limits.h"

namespace http = boost::beast::http;

namespace {
constexpr size_t HeaderLimitBytes = 8 * 1024; // as the server reads
constexpr uint16_t Port = 8610;

void CheckRefusal(const std::optional<Refusal> &r) {
  if (!r) return;
  const bool known = r->status == 400 || r->status == 403 || r->status == 405 || r->status == 413;
  if (!known || r->reason.empty() || r->reason.find_first_of("\r\n") != std::string::npos) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  http::request_parser<http::empty_body> parser;
  parser.header_limit(HeaderLimitBytes);
  boost::beast::error_code ec;
  for (size_t at = 0; at < size && !parser.is_header_done();) {
    const size_t used = parser.put(boost::asio::buffer(data + at, size - at), ec);
    if (ec || used == 0) break;
    at += used;
  }
  if (!parser.is_header_done()) return 0;
  RequestTarget target;
  const std::optional<Refusal> refused = CheckRequest(parser.get(), Port, &target);
  CheckRefusal(refused);
  if (refused) return 0;
  const std::string &path = target.path;
  if (path.empty() || path[0] != '/' || path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
      path.find("/../") != std::string::npos)
    __builtin_trap();
  const auto site = parser.get().find("Sec-Fetch-Site");
  if (path.rfind("/api/", 0) == 0 && site != parser.get().end() && site->value() == "cross-site") __builtin_trap();
  CheckRefusal(CheckParameterNames(target.query, {"module", "var", "from", "to", "steps"}, true));
  std::map<uint32_t, double> vars;
  const std::optional<Refusal> bad_vars = RequestVariables(target.query, &vars);
  CheckRefusal(bad_vars);
  if (!bad_vars && vars.size() > MaxRequestVariables) __builtin_trap();
  SweepRequest sweep;
  const std::optional<Refusal> bad_sweep = ParseSweepRequest(target.query, &sweep);
  CheckRefusal(bad_sweep);
  if (!bad_sweep &&
      (sweep.steps < 1 || sweep.steps > MaxSweepSteps || !std::isfinite(sweep.from) || !std::isfinite(sweep.to)))
    __builtin_trap();
  return 0;
}
