/*
 * Decides whether a request may be answered, and turns its target and parameters into typed
 * values. Each check returns nullopt to let the request pass, or a Refusal with a status and a
 * reason, and the first refusal ends the work. CheckRequest goes through method, body and target
 * before the site headers, because CheckSite must know from the decoded path whether the stricter
 * /api/ rules apply. The functions after it work on the query map that DecodeTarget fills. Nothing
 * is kept between calls.
 */
#include "request_checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "decimal_text.h"
#include "module_text.h"
#include "task_limits.h"
#include "variable_id.h"

namespace http = boost::beast::http;

namespace {

// Longest part of a name or value a refusal quotes.
constexpr size_t QuotedText = 64;
// The closing slash matters: "/api" and "/apix" don't count as part of the interface.
constexpr const char *ApiPrefix = "/api/";

// Gives -1 for a character that isn't a hex digit, so callers need only test the sign; 'B' gives
// 11.
int FromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false on a bad escape or an encoded NUL.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A digit past the end counts as bad, so "%4" at the end of the text is refused without
      // reading beyond it.
      int hi = i + 1 < in.size() ? FromHex(in[i + 1]) : -1, lo = i + 2 < in.size() ? FromHex(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      // "%2F" gives 2 * 16 + 15 = 47, which is '/'. The result isn't scanned again, so "%2541"
      // becomes "%41" and not "A".
      c = char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    // Tested after decoding, so that a raw NUL and "%00" are both refused.
    if (c == '\0') return false;
    *out += c;
  }
  return true;
}

// Part of a name or value for a refusal: control characters (a decoded %0A,
// say) are written back as their escapes, so that the reason stays one line.
std::string Quoted(std::string_view text) {
  constexpr char Digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the bytes of UTF-8 text, 0x80 and up, don't count as negative and get
  // escaped. A newline, 0x0A, comes out as "%0A".
  for (unsigned char c : Utf8Prefix(text, QuotedText)) {
    if (c >= 0x20 && c != 0x7F)
      out += char(c);
    else
      out += {'%', Digits[c >> 4], Digits[c & 0xF]};
  }
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter is needed: tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool IsDigits(std::string_view text) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A parameter naming a host variable: v followed by digits.
bool IsVarKey(const std::string &key) { return key.size() >= 2 && key[0] == 'v' && IsDigits(key.substr(1)); }

std::string_view View(boost::beast::string_view v) { return std::string_view(v.data(), v.size()); }

std::optional<Refusal> Refuse(int status, std::string reason) { return Refusal{status, std::move(reason)}; }

// A decoded path in its normal form: it starts with '/', and none of its
// segments is empty ("//"), "." or "..", though the last may be empty.
bool IsNormalPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Walks from slash to slash. In "/a//b" the second segment is empty with a slash after it, and
  // is refused; "/" and "/a/" end in an empty last segment, and pass.
  for (size_t at = 1;;) {
    const size_t end = path.find('/', at);
    const std::string_view segment = path.substr(at, end == std::string_view::npos ? end : end - at);
    if (segment == "." || segment == ".." || (segment.empty() && end != std::string_view::npos)) return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// An escape of '/' in a raw path: decoded, it would split a segment in two.
bool HasEncodedSlash(std::string_view raw) {
  // Must see the raw path, since a decoded "%2F" looks like any other slash. "%252F" passes: its
  // only '%' is followed by "25", and it decodes to the text "%2F".
  for (size_t at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', at + 1))
    if (raw.substr(at + 1, 2) == "2F" || raw.substr(at + 1, 2) == "2f") return true;
  return false;
}

// Host, Origin and Sec-Fetch-Site.
std::optional<Refusal> CheckSite(const http::request_header<> &header, uint16_t port, bool api) {
  const std::string at = ":" + std::to_string(port);
  const std::string own[] = {"127.0.0.1" + at, "localhost" + at};
  // Compares the whole text, without regard to case, port included: on port 8080 "LOCALHOST:8080"
  // matches, "localhost" alone doesn't.
  auto ours = [&](std::string_view text, std::string_view scheme) {
    std::string lower = Lower(text);
    return std::any_of(std::begin(own), std::end(own),
                       [&](const std::string &o) { return lower == std::string(scheme) + o; });
  };
  if (header.count(http::field::host) == 0) return Refuse(400, "the request has no Host header");
  // Two of one would let the first decide for a check that reads one.
  if (header.count(http::field::host) > 1) return Refuse(400, "the request has more than one Host header");
  if (header.count(http::field::origin) > 1) return Refuse(400, "the request has more than one Origin header");
  if (header.count("Sec-Fetch-Site") > 1) return Refuse(400, "the request has more than one Sec-Fetch-Site header");
  if (!ours(View(header[http::field::host]), "")) return Refuse(403, "Host must be " + own[0] + " or " + own[1]);
  if (!api) return std::nullopt;
  // An absent header passes, here and for Origin, so that scripts, which commonly send neither,
  // can use the interface. Browsers send "none" when the user opens the address directly.
  auto site = header.find("Sec-Fetch-Site");
  if (site != header.end() && site->value() != "same-origin" && site->value() != "none")
    return Refuse(
        403, "the interface answers only this server's own page (Sec-Fetch-Site: " + Quoted(View(site->value())) + ")");
  auto origin = header.find(http::field::origin);
  if (origin != header.end() && !ours(View(origin->value()), "http://"))
    return Refuse(403,
                  "the interface answers only this server's own page (Origin: " + Quoted(View(origin->value())) + ")");
  return std::nullopt;
}

} // namespace

std::optional<Refusal> DecodeTarget(std::string_view target, RequestTarget *out) {
  // Split before decoding, here and at '&' and '=', so that an escaped "%3F" or "%26" stays part
  // of its name or value.
  size_t mark = target.find('?');
  const std::string_view raw_path = target.substr(0, mark);
  if (!PercentDecode(raw_path, false, &out->path)) return Refuse(400, "the path has a bad percent escape");
  if (HasEncodedSlash(raw_path)) return Refuse(400, "the path has an encoded '/'");
  if (!IsNormalPath(out->path))
    return Refuse(400, "the path is not in its normal form (it must start with '/' and hold no '//', '.' or '..')");
  out->query.clear();
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Skips the gaps in "a=1&&b=2" and a trailing '&'.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    // Splits at the first '=', so "a=b=c" gives a the value "b=c"; a name without '=' gets an
    // empty value.
    if (!PercentDecode(pair.substr(0, eq), true, &key) ||
        !PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true, &value))
      return Refuse(400, "parameter " + Quoted(pair.substr(0, eq)) + " has a bad percent escape");
    // Compares decoded names, so "a=1&%61=2" counts as giving a twice.
    if (out->query.count(key)) return Refuse(400, "parameter " + Quoted(key) + " is given more than once");
    out->query.emplace(std::move(key), std::move(value));
  }
  return std::nullopt;
}

std::optional<Refusal> CheckRequest(const http::request_header<> &header, uint16_t port, RequestTarget *target) {
  if (header.method() != http::verb::get && header.method() != http::verb::head)
    return Refusal{405, "only GET and HEAD are answered", true};
  // No body is taken, so none may be announced: a Transfer-Encoding of any
  // kind, or a length other than 0.
  if (header.count(http::field::transfer_encoding))
    return Refuse(413, "request bodies are refused (Transfer-Encoding)");
  // Looks at every field, so that a second Content-Length can't hide behind a first one of 0. The
  // comparison is on text, and "00" is refused as well.
  for (const auto &field : header)
    if (field.name() == http::field::content_length && field.value() != "0")
      return Refuse(413, "request bodies are refused");
  // Decoded once: the guard below judges the very path the server routes.
  if (auto bad = DecodeTarget(View(header.target()), target)) return bad;
  // A path shorter than the prefix simply compares unequal.
  const bool api = target->path.compare(0, std::char_traits<char>::length(ApiPrefix), ApiPrefix) == 0;
  return CheckSite(header, port, api);
}

std::optional<Refusal> CheckParameterNames(const std::map<std::string, std::string> &query,
                                           std::initializer_list<const char *> names, bool takes_variables) {
  for (const auto &entry : query) {
    const std::string &key = entry.first;
    // Here == compares a std::string with a C string by content, not by address.
    bool named = std::any_of(names.begin(), names.end(), [&](const char *n) { return key == n; });
    if (!named && !(takes_variables && IsVarKey(key))) return Refuse(400, "unknown parameter " + Quoted(key));
  }
  return std::nullopt;
}

std::optional<Refusal> RequestVariables(const std::map<std::string, std::string> &query,
                                        std::map<uint32_t, double> *vars) {
  for (const auto &[key, value] : query) {
    if (!IsVarKey(key)) continue;
    uint32_t id;
    double v;
    if (!ParseVarId(std::string_view(key).substr(1), &id))
      return Refuse(400, "no host variable " + Quoted(key.substr(1)));
    if (!ParseNumber(value, &v)) return Refuse(400, key + " is not a number: " + Quoted(value));
    // The names in query differ as text, but two spellings may still give one id; emplace then
    // fails, and neither value wins silently.
    if (!vars->emplace(id, v).second) return Refuse(400, "host variable " + std::to_string(id) + " is given twice");
  }
  if (vars->size() > MaxRequestVariables)
    return Refuse(400, "at most " + std::to_string(MaxRequestVariables) + " variables a request");
  return std::nullopt;
}

std::optional<Refusal> ParseSweepRequest(const std::map<std::string, std::string> &query, SweepRequest *out) {
  // A parameter that is missing reads as empty text, just like one given without a value. On a
  // refusal, out may already be partly filled.
  auto text = [&](const char *name) {
    auto it = query.find(name);
    return it == query.end() ? std::string_view() : std::string_view(it->second);
  };
  if (!ParseVarId(text("var"), &out->var)) return Refuse(400, "var must name a host variable");
  // Finiteness is tested apart from parsing, so that an infinite or NaN end of the range is
  // refused even if it parses as a number.
  if (!ParseNumber(text("from"), &out->from) || !ParseNumber(text("to"), &out->to) || !std::isfinite(out->from) ||
      !std::isfinite(out->to))
    return Refuse(400, "from and to must be finite numbers");
  uint32_t steps = 0; // plain digits, read as an id is
  if (!ParseVarId(text("steps"), &steps) || steps < 1 || steps > MaxSweepSteps)
    return Refuse(400, "steps must be a whole number from 1 to " + std::to_string(MaxSweepSteps));
  out->steps = steps;
  return std::nullopt;
}
