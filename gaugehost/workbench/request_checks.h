// What a request to the workbench must be before it is answered: its
// header (method, body, Host, Origin, Sec-Fetch-Site), its target (decoded
// path and parameters) and its parameters (names, numbers, limits).
//
// No Windows here and no sockets: only Beast's header type, so that these
// checks build and are fuzzed natively too. Every refusal says in one line
// what is wrong.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

// A request the server will not answer, and why.
struct Refusal {
  int status;         // 400, 403, 405 or 413
  std::string reason; // one line
  bool allow = false; // 405: the answer names the methods answered
};

// A request target split at '?' and percent-decoded ('+' is a space in
// the query).
struct RequestTarget {
  std::string path;                         // decoded, in its normal form: from '/', no "//", "." or ".."
  std::map<std::string, std::string> query; // decoded; each parameter appears once
};

// The checks of a request header that the server has read without a body,
// for a server listening on 127.0.0.1:`port`. On success `target` holds
// the decoded target, the one the server routes: the target is decoded
// once, and the guard judges that same path. A path under /api/ is refused
// to other web sites: a present Sec-Fetch-Site other than same-origin or
// none, or a present Origin other than the server's own. Host is needed
// once; Origin and Sec-Fetch-Site may each come once at most.
std::optional<Refusal> CheckRequest(const boost::beast::http::request_header<> &header, uint16_t port,
                                    RequestTarget *target);

// Decodes a request target; a refusal (400) names what does not decode, or
// a path whose decoded form is not its normal form (an encoded '/' too).
std::optional<Refusal> DecodeTarget(std::string_view target, RequestTarget *out);

// Refuses a parameter that is not in `names` and, where the endpoint takes
// host variables, not a vID key either.
std::optional<Refusal> CheckParameterNames(const std::map<std::string, std::string> &query,
                                           std::initializer_list<const char *> names, bool takes_variables);

// The vID=VALUE parameters, at most MaxRequestVariables of them.
std::optional<Refusal> RequestVariables(const std::map<std::string, std::string> &query,
                                        std::map<uint32_t, double> *vars);

// The var, from, to and steps of a sweep request.
struct SweepRequest {
  uint32_t var;
  double from, to;
  uint32_t steps; // 1 to MaxSweepSteps
};
std::optional<Refusal> ParseSweepRequest(const std::map<std::string, std::string> &query, SweepRequest *out);

// Host variables one request may set.
constexpr size_t MaxRequestVariables = 64;
