// The workbench's request checks on a native host: what is refused, with
// which status and reason, and what is served.
#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "decimal_text.h"
#include "number_texts.h"
#include "request_checks.h"
#include "variable_id.h"

namespace {

namespace http = boost::beast::http;
// The cases below spell 8610 out in their Host and Origin headers, so a change here must be made
// in those strings too, or requests meant to be served are refused.
constexpr uint16_t Port = 8610;

// The checks of the request whose head is `text`; 0 when it is served.
int StatusOf(const std::string &text, std::string *reason, RequestTarget *target) {
  // Only the request head matters here, so the body type is the empty one; CheckRequest is handed
  // the parsed message, not the raw text.
  http::request_parser<http::empty_body> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(text), ec);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // stand in a function that returns int. A head that fails to parse is reported and the checks
  // still run on what was read.
  EXPECT_FALSE(ec) << text;
  // Holds only if `text` ends with the empty line that closes a head. The callers' heads stop
  // after their last header line, so they append one more "\r\n" when calling.
  EXPECT_TRUE(parser.is_header_done()) << text;
  const std::optional<Refusal> r = CheckRequest(parser.get(), Port, target);
  *reason = r ? r->reason : "";
  return r ? r->status : 0;
}

TEST(RequestChecks, HeadersAndTargets) {
  const std::string host = "Host: 127.0.0.1:8610\r\n";
  // The heads leave out the closing empty line, which the loop adds; that lets a case append
  // further header lines after `host`.
  const struct {
    std::string head;
    int status;
    const char *reason; // the start of it
  } cases[] = {
      {"GET /api/gauges HTTP/1.1\r\n" + host, 0, ""},
      {"GET /api/gauges HTTP/1.1\r\nHost: LOCALHOST:8610\r\n", 0, ""},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Content-Length: 0\r\n", 0, ""},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1:8610\r\n", 0,
       ""},
      {"GET /api/gauges HTTP/1.1\r\n", 400, "the request has no Host header"},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Host: evil.example\r\n", 400, "the request has more than one Host"},
      {"GET /api/gauges HTTP/1.1\r\nHost: 127.0.0.1:8611\r\n", 403, "Host must be 127.0.0.1:8610"},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 403,
       "the interface answers only this server's own page (Sec-Fetch-Site: cross-site)"},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:9000\r\n", 403,
       "the interface answers only this server's own page (Origin: http://127.0.0.1:9000)"},
      {"GET / HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n", 0, ""}, // the page itself
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Transfer-Encoding: xchunked\r\n", 413, "request bodies are refused"},
      {"POST /api/gauges HTTP/1.1\r\n" + host, 405, "only GET and HEAD are answered"},
      {"GET /api/render?module=a&module=b HTTP/1.1\r\n" + host, 400, "parameter module is given more than once"},
      {"GET /api/render?%0A=1&%0A=2 HTTP/1.1\r\n" + host, 400, "parameter %0A is given more than once"},
      {"GET /api/render?%7F=1&%7F=2 HTTP/1.1\r\n" + host, 400, "parameter %7F is given more than once"},
      {"GET /api/render?module=%zz HTTP/1.1\r\n" + host, 400, "parameter module has a bad percent escape"},
      {"GET /api/render?module=Brennox%00Height HTTP/1.1\r\n" + host, 400, "parameter module has a bad percent escape"},
      {"GET /api/gauges%00 HTTP/1.1\r\n" + host, 400, "the path has a bad percent escape"},
      // One of each site header, as of Host: the first of two must not decide.
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:8610\r\nOrigin: http://evil.example\r\n", 400,
       "the request has more than one Origin header"},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:8610\r\nOrigin: http://127.0.0.1:8610\r\n",
       400, "the request has more than one Origin header"},
      {"GET / HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:8610\r\nOrigin: http://evil.example\r\n", 400,
       "the request has more than one Origin header"},
      {"GET /api/gauges HTTP/1.1\r\n" + host + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 400,
       "the request has more than one Sec-Fetch-Site header"},
  };
  for (const auto &c : cases) {
    // Fresh for each case, so a reason or target from the case before cannot satisfy this one.
    std::string reason;
    RequestTarget target;
    // This call also fills `reason`, so it has to come before the prefix check below.
    EXPECT_EQ(StatusOf(c.head + "\r\n", &reason, &target), c.status) << c.head << reason;
    // rfind from position 0 finds a match only at the very start, which makes this a prefix test.
    // An empty expected reason matches anything, so for served cases the status alone decides.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.head << reason;
  }
}

// The path the cross-site guard judges is the path the server routes: the
// target decoded once, and refused unless it is already in its normal form.
TEST(RequestChecks, TheGuardJudgesThePathThatIsRouted) {
  const std::string host = "Host: 127.0.0.1:8610\r\n";
  const std::string other_site = host + "Sec-Fetch-Site: cross-site\r\nOrigin: http://evil.example\r\n";
  // Each target is tried twice, with one expected status per sender. "/%61pi/" decodes to "/api/"
  // and is refused with 403 from another site, while "/%61pp.js" decodes to "/app.js" and is
  // served to both. A path out of normal form gives 400 to both, so its form has to be judged
  // before the sender.
  const struct {
    const char *target;
    int status;       // from a script, which sends no site headers
    int cross_status; // from another site's page
    const char *path; // as routed, when served
  } cases[] = {
      {"/api/gauges", 0, 403, "/api/gauges"},
      {"/%61pi/render?module=Brennox_Height&v73=100", 0, 403, "/api/render"},
      {"/%61%70%69/gauges", 0, 403, "/api/gauges"},
      {"/%61pi/", 0, 403, "/api/"},
      {"/", 0, 0, "/"},
      {"/%61pp.js", 0, 0, "/app.js"},
      {"/api%2Frender?module=Brennox_Height&v73=100", 400, 400, ""},
      {"/api%2fgauges", 400, 400, ""},
      {"/%2Fapi/gauges", 400, 400, ""},
      {"//api/gauges", 400, 400, ""},
      {"/api//gauges", 400, 400, ""},
      {"/./api/gauges", 400, 400, ""},
      {"/api/./gauges", 400, 400, ""},
      {"/api/%2e/gauges", 400, 400, ""},
      {"/x/../api/gauges", 400, 400, ""},
      {"/x/%2e%2e/api/gauges", 400, 400, ""},
      {"/%2e%2e/gaugehost.exe", 400, 400, ""},
      {"/api/gauges/..", 400, 400, ""},
      {"/api/gauges/.", 400, 400, ""},
      {"api/gauges", 400, 400, ""},
      {"*", 400, 400, ""},
  };
  for (const auto &c : cases) {
    for (bool cross : {false, true}) {
      std::string reason;
      RequestTarget target;
      const int want = cross ? c.cross_status : c.status;
      const std::string head = std::string("GET ") + c.target + " HTTP/1.1\r\n" + (cross ? other_site : host);
      EXPECT_EQ(StatusOf(head + "\r\n", &reason, &target), want) << head << reason;
      // The path is compared only when the request is served; for "/%61pi/render?module=..." it
      // must be "/api/render", decoded and without the query.
      if (want == 0) EXPECT_EQ(target.path, c.path) << head;
      // Ties the 400 to the path itself, so a refusal for some other fault in the head does not
      // pass as the expected one.
      if (want == 400) EXPECT_EQ(reason.rfind("the path ", 0), 0u) << head << reason;
    }
  }
}

// Runs the shared table through ParseNumber and then through RequestVariables, so that a request
// parameter cannot come to accept or refuse a text differently from the plain reader.
TEST(RequestChecks, NumbersReadAsEveryNumberIs) {
  for (const NumberText &c : NumberTexts) {
    SCOPED_TRACE(c.text);
    double v;
    // ASSERT, because `v` starts uninitialised and is read below only for texts that count as
    // numbers; a wrong verdict must end the test first.
    ASSERT_EQ(ParseNumber(c.text, &v), c.number);
    if (c.number) EXPECT_TRUE(SameNumber(v, c.value)) << v;
    std::map<uint32_t, double> vars;
    // The key "v73" stands for variable 73, which is why the accepted value is looked up under 73
    // below.
    const std::optional<Refusal> refused = RequestVariables({{"v73", c.text}}, &vars);
    // An empty result means accepted, hence the negation. Stopping on a mismatch keeps the
    // branches below in step with the table.
    ASSERT_EQ(!refused, c.number) << (refused ? refused->reason : "");
    if (refused)
      EXPECT_EQ(refused->reason.rfind("v73 is not a number: ", 0), 0u) << refused->reason;
    else
      EXPECT_TRUE(SameNumber(vars.at(73), c.value));
  }
  // The shared table has no cases with spaces, since its readers differ on them; ParseNumber
  // itself must refuse a blank on either side.
  for (const char *spaced : {" 1", "1 ", "1\t"}) {
    double v;
    EXPECT_FALSE(ParseNumber(spaced, &v)) << spaced;
  }
}

TEST(NumberTexts, ShortestTextReadsBackExactly) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {152.4, "152.4"},
      {0.1, "0.1"},
      {2000, "2000"},
      {1234.5, "1234.5"},
      {-0.0, "-0"},
      {1e300, "1e+300"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
  };
  for (const auto &c : cases) {
    // Text and value are both checked because each catches what the other misses: SameNumber takes
    // -0 and 0 as equal, so only the text "-0" shows that the sign was kept, while reading back
    // shows that "0.3333333333333333" is enough digits for 1.0 / 3.
    const std::string text = ShortestNumberText(c.value);
    EXPECT_EQ(text, c.text);
    double back;
    ASSERT_TRUE(ParseNumber(text, &back)) << text;
    // SameNumber instead of EXPECT_EQ, since nan never equals itself and the nan case would fail.
    EXPECT_TRUE(SameNumber(back, c.value)) << text;
  }
}

TEST(RequestChecks, VariableIdsAreDigitsUpToThirtyTwoBits) {
  // Past 2^64 a sum of digits that wrapped would land on a small id again.
  const struct {
    // Wrapped to 64 bits, 18446744073709551617 would become 1, and 4294967296 cut to 32 bits would
    // become 0; both would then pass for valid ids. Leading zeros are allowed, so "0073" is 73.
    const char *text;
    bool id;
    uint32_t value;
  } cases[] = {{"0", true, 0},
               {"73", true, 73},
               {"0073", true, 73},
               {"4294967295", true, 0xFFFFFFFFu},
               {"4294967296", false, 0},
               {"18446744073709551616", false, 0},
               {"18446744073709551617", false, 0},
               {"", false, 0},
               {"+5", false, 0},
               {"-1", false, 0},
               {" 5", false, 0},
               {"0x10", false, 0}};
  for (const auto &c : cases) {
    // No case expects 12345, so an accepted text whose id was never written fails the comparison
    // below.
    uint32_t id = 12345;
    EXPECT_EQ(ParseVarId(c.text, &id), c.id) << c.text;
    // Checked for accepted texts only; what `id` holds after a refusal is left open.
    if (c.id) EXPECT_EQ(id, c.value) << c.text;
  }
}

TEST(RequestChecks, VariableAndStepLimitsAtTheirEdges) {
  // Builds a query of n different variables, v1 to vn, so the number of variables is all that
  // changes between the two calls.
  auto vars_of = [](int n) {
    std::map<std::string, std::string> query;
    for (int i = 1; i <= n; ++i)
      query["v" + std::to_string(i)] = "1";
    return query;
  };
  std::map<uint32_t, double> vars;
  // A result that tests true is a refusal, so EXPECT_FALSE means accepted: 64 variables pass and
  // 65 do not.
  EXPECT_FALSE(RequestVariables(vars_of(64), &vars));
  // Emptied so that the second call does not start with the 64 variables of the first.
  vars.clear();
  EXPECT_TRUE(RequestVariables(vars_of(65), &vars));
  SweepRequest sweep;
  const std::map<std::string, std::string> steps_4096 = {{"var", "73"}, {"from", "0"}, {"to", "1"}, {"steps", "4096"}};
  EXPECT_FALSE(ParseSweepRequest(steps_4096, &sweep));
  // A copy that differs in "steps" alone, so the refusal of 4097 can be put down to the step limit
  // and not to another parameter.
  auto steps_4097 = steps_4096;
  steps_4097["steps"] = "4097";
  EXPECT_TRUE(ParseSweepRequest(steps_4097, &sweep));
}

} // namespace
