#include "http_server.h"

#include <utility> // before Asio, which uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t HeaderLimitBytes = 8 * 1024;
constexpr auto IdleLimit = std::chrono::seconds(5);
constexpr auto WriteLimit = std::chrono::seconds(20);
// Connections open at once; one more is told 503 and closed.
constexpr int MaxConnections = 256;
constexpr int NetworkThreads = 2;
// Handlers may wait on a module's worker; they run apart from the network.
constexpr int HandlerThreads = 32;
constexpr const char *SecurityPolicy = "default-src 'self'";

int FromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%2F" as 2 * 16 + 15 = 47, a slash. A cut-off or non-hex escape fails, and so does a
// zero byte, whether escaped or plain. After a failure the output holds only the part decoded so
// far.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      int hi = i + 1 < in.size() ? FromHex(in[i + 1]) : -1, lo = i + 2 < in.size() ? FromHex(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      c = char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    if (c == '\0') return false;
    *out += c;
  }
  return true;
}

// The target is split at '?', '&' and '=' before anything is decoded, so an escaped separator
// stays part of its value: "/a?x=1%262&y" gives the path "/a", x as "1&2" and y as empty. A plus
// sign means a space in the query alone. Empty pairs are skipped, and a key given twice fails the
// whole target.
bool ParseTarget(std::string_view target, std::string *path, std::map<std::string, std::string> *query) {
  size_t mark = target.find('?');
  if (!PercentDecode(target.substr(0, mark), false, path)) return false;
  if (mark == std::string_view::npos) return true;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key, value;
    if (!PercentDecode(pair.substr(0, eq), true, &key) ||
        !PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true, &value))
      return false;
    if (!query->emplace(key, value).second) return false;
  }
  return true;
}

} // namespace

struct HttpServer::State {
  HttpHandler handler;
  asio::io_context io;
  asio::thread_pool handlers{HandlerThreads};
  std::optional<tcp::acceptor> acceptor;
  // Raised and lowered by Session's constructor and destructor, so it also counts refused
  // connections until their reply is done.
  std::atomic<int> connections{0};
  uint16_t port = 0;

  HttpReply Plain(int status, const std::string &text) { return {status, "text/plain; charset=utf-8", text + "\n"}; }

  class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(State &state, tcp::socket socket) : state_(state), stream_(std::move(socket)) { ++state_.connections; }
    ~Session() { --state_.connections; }

    void Read() {
      // A parser handles one message, so each request on a kept connection gets a new one. The
      // buffer stays, since it may already hold the start of the next request.
      parser_.emplace();
      parser_->header_limit(HeaderLimitBytes);
      parser_->body_limit(0);
      // This limit covers both the wait for a next request and the arrival of its whole header.
      stream_.expires_after(IdleLimit);
      http::async_read_header(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    // A connection refused at the door.
    void Refuse(int status, const std::string &why) { Send(state_.Plain(status, why), false, false); }

  private:
    void OnHeader(beast::error_code ec) {
      // The peer has gone or the time ran out, so there is nobody to answer.
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
        return Close();
      if (ec == http::error::header_limit)
        return Send(state_.Plain(431, "request line and headers exceed 8 KiB"), false, false);
      if (ec == http::error::unexpected_body || ec == http::error::body_limit)
        return Send(state_.Plain(413, "request bodies are refused"), false, false);
      if (ec) return Send(state_.Plain(400, "malformed request"), false, false);
      const auto &request = parser_->get();
      const bool head = request.method() == http::verb::head;
      if (request.method() != http::verb::get && !head) {
        HttpReply r = state_.Plain(405, "only GET and HEAD are answered");
        return Send(r, false, false, "GET, HEAD");
      }
      // The parser's limit of 0 stops a declared length above 0. This catches what passes it, such
      // as a chunked body or "Content-Length: 0". The connection is closed, because unread body
      // bytes would be taken for the next request.
      if (request.has_content_length() || request.chunked() || !parser_->is_done())
        return Send(state_.Plain(413, "request bodies are refused"), false, head);
      // The comparison is exact and includes the port actually bound, so a request that reaches
      // this address under another host name is refused.
      const std::string host(request[http::field::host]);
      const std::string port = std::to_string(state_.port);
      if (host != "127.0.0.1:" + port && host != "localhost:" + port)
        return Send(state_.Plain(403, "Host must be 127.0.0.1:" + port + " or localhost:" + port), false, head);
      std::string path;
      std::map<std::string, std::string> query;
      if (!ParseTarget(std::string_view(request.target().data(), request.target().size()), &path, &query))
        return Send(state_.Plain(400, "the request target does not decode"), false, head);
      // Taken now and captured by value, like path and query, so that the pool thread does not
      // need the parser.
      const bool keep_alive = request.keep_alive();
      // The handler may wait on a module's worker: not on a network thread.
      asio::post(state_.handlers, [self = shared_from_this(), path, query, keep_alive, head] {
        HttpReply reply;
        // An exception would otherwise leave the pool's thread; its text becomes the body of a 500
        // instead.
        try {
          reply = self->state_.handler(path, query);
        } catch (const std::exception &e) {
          reply = self->state_.Plain(500, e.what());
        }
        // The reply goes back to the stream's executor, so socket work stays on the network
        // threads.
        asio::post(self->stream_.get_executor(),
                   [self, reply = std::move(reply), keep_alive, head] { self->Send(reply, keep_alive, head); });
      });
    }

    void Send(const HttpReply &reply, bool keep_alive, bool head, const char *allow = nullptr) {
      auto response = std::make_shared<http::response<http::string_body>>();
      response->version(11);
      response->result(http::status(reply.status));
      response->set(http::field::server, "gaugehost");
      response->set(http::field::content_type, reply.content_type);
      response->set("Content-Security-Policy", SecurityPolicy);
      response->set("X-Content-Type-Options", "nosniff");
      response->set(http::field::cache_control, "no-store");
      if (allow) response->set(http::field::allow, allow);
      response->keep_alive(keep_alive);
      response->body() = reply.body;
      // Sets Content-Length from the body, so it has to come before the body is cleared for HEAD.
      response->prepare_payload();
      if (head) response->body().clear(); // Content-Length stays that of the body a GET gets
      // Starts a new limit for the write, so time spent in the handler does not count against it.
      stream_.expires_after(WriteLimit);
      // The asynchronous write only refers to the response, so the callback holds it, and the
      // session, until the write ends.
      auto done = [self = shared_from_this(), response, keep_alive](beast::error_code ec, size_t) {
        if (ec || !keep_alive) return self->Close();
        self->Read();
      };
      if (head) {
        // The serializer must outlive the header write too, hence its own shared pointer in the
        // callback.
        auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
        http::async_write_header(stream_, *serializer,
                                 [serializer, done](beast::error_code ec, size_t n) { done(ec, n); });
      } else {
        http::async_write(stream_, *response, done);
      }
    }

    void Close() {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.close();
    }

    State &state_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
  };

  void Accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        auto session = std::make_shared<Session>(*this, std::move(socket));
        // The count already includes this session, so 256 are served and the 257th gets the 503
        // without its request being read.
        if (connections > MaxConnections)
          session->Refuse(503, "too many connections");
        else
          session->Read();
      }
      // Each accept takes one connection, so the next is started here, after a failed one too.
      Accept();
    });
  }
};

HttpServer::HttpServer(HttpHandler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
}

// Stopping the context comes first, so no further request is taken up; the join then waits for
// handlers that still use the State.
HttpServer::~HttpServer() {
  state_->io.stop();
  state_->handlers.join();
}

bool HttpServer::Listen(uint16_t port, std::string *error) {
  // Each step runs only if those before it succeeded, so ec holds the first error.
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  state_->acceptor.emplace(state_->io);
  state_->acceptor->open(at.protocol(), ec);
  // Never share a port with another server (Windows would let us).
  if (!ec) state_->acceptor->set_option(asio::socket_base::reuse_address(false), ec);
  if (!ec) state_->acceptor->bind(at, ec);
  if (!ec) state_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = ec == asio::error::address_in_use
                 ? "port " + std::to_string(port) + " is in use; choose another with --port N (0 picks a free one)"
                 : "cannot listen on 127.0.0.1:" + std::to_string(port) + " (" + ec.message() + "); see --port";
    return false;
  }
  // Port 0 lets the system choose, so the real number is read back; the Host check depends on it.
  state_->port = state_->acceptor->local_endpoint().port();
  return true;
}

uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::Run() {
  state_->Accept();
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread is itself one of the network threads.
  for (int i = 1; i < NetworkThreads; ++i)
    threads.emplace_back([this] { state_->io.run(); });
  state_->io.run();
  for (auto &t : threads)
    t.join();
}
