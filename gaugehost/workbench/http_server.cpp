#include "http_server.h"

#include <utility> // before Asio, which uses std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <future>
#include <optional>

#include "request_checks.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t HeaderLimitBytes = 8 * 1024;
// How long a connection may wait for the client: for its next request, or
// for it to take a reply. A client that stops reading is closed as soon as
// an idle one.
constexpr auto ClientLimit = std::chrono::seconds(5);
// Once the server has closed its side, how long the client has to close
// its own before the connection is reset: a client that reads nothing would
// never see the close behind the replies it has not read.
constexpr auto ClosingLimit = std::chrono::seconds(1);
// What the system may hold of a connection's replies that the client has
// not read; beyond it a reply waits, and is dropped at ClientLimit. Without
// a cap it grows to megabytes, all of it made for a client that reads none.
constexpr int SendBufferBytes = 64 * 1024;
// Connections open at once; one more is told 503 and closed.
constexpr int MaxConnections = 256;
// After a failed accept, the pause before the next, so that a lasting
// error (no sockets or memory left) does not spin.
constexpr auto AcceptRetryDelay = std::chrono::milliseconds(100);
// How long HttpCall::client_waits waits for the network thread's answer.
constexpr auto ClientCheckLimit = std::chrono::seconds(1);
// The page loads only what this server serves, and no page may frame it.
constexpr const char *SecurityPolicy = "default-src 'self'; frame-ancestors 'none'";
constexpr const char *AllowedMethods = "GET, HEAD";

HttpReply Plain(int status, const std::string &text) { return {status, "text/plain; charset=utf-8", text + "\n"}; }

} // namespace

struct HttpServer::State {
  HttpHandler handler;
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer accept_retry{io};
  char drained[512]; // what a closing client still sends, read and dropped
  std::atomic<int> connections{0};
  std::function<void(const std::function<void()> &)> drain_hook; // OnDrainForTests
  uint16_t port = 0;

  // Worker children inherit every inheritable handle. A socket they held
  // would stay connected after the server closed it, and a browser would
  // send its next request into it and wait for ever.
  template <typename Socket> static void KeepFromChildren(Socket &socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle())), HANDLE_FLAG_INHERIT, 0);
  }

  // One connection. Everything it does runs on the one network thread.
  class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(State &state, tcp::socket socket)
        : state_(state), stream_(std::move(socket)), deadline_(stream_.get_executor()) {
      ++state_.connections;
    }
    ~Session() { --state_.connections; }

    void Read() {
      parser_.emplace();
      parser_->header_limit(HeaderLimitBytes);
      parser_->body_limit(0);
      WaitForClient(false);
      http::async_read_header(stream_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    // A connection refused at the door.
    void Refuse(int status, const std::string &why) { Send(Plain(status, why), false, false); }

  private:
    // The client has ClientLimit to send its next request or take a reply.
    // Then an idle connection is closed, and one whose reply has not gone
    // out is reset, which ends whatever waits on it.
    void WaitForClient(bool writing) {
      deadline_.expires_after(ClientLimit);
      deadline_.async_wait([weak = std::weak_ptr<Session>(shared_from_this()), writing](beast::error_code ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        if (writing)
          self->Abort();
        else
          self->Close();
      });
    }

    // Closes the server's side and gives the client ClosingLimit to close
    // its own (a client that stops reading never sees the close behind what
    // it has not read); then resets the connection. Nothing here waits: the
    // session stays only for the read and the timer.
    void Close() {
      closing_ = true;
      beast::error_code ignored;
      stream_.socket().cancel(ignored); // a read of the next request ends, unheeded
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      deadline_.expires_after(ClosingLimit);
      deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Abort();
      });
      Drain();
    }

    // Reads and drops what the client still sends until it closes its side.
    void Drain() {
      stream_.socket().async_read_some(asio::buffer(state_.drained),
                                       [self = shared_from_this()](beast::error_code ec, size_t) {
                                         if (!ec) return self->Drain();
                                         // Closed by its client, which has what it was sent; any
                                         // other end (a read cancelled with the one before it, say)
                                         // tells nothing of that, and is reset.
                                         if (ec != asio::error::eof) return self->Abort();
                                         self->deadline_.cancel();
                                         self->stream_.close();
                                       });
      if (state_.drain_hook)
        state_.drain_hook([this] {
          beast::error_code ignored;
          stream_.socket().cancel(ignored);
        });
    }

    // Ends the connection at once, unsent data and all: a client that stops
    // reading would hold a graceful close open for as long as it pleases.
    void Abort() {
      closing_ = true;
      beast::error_code ignored;
      tcp::socket &socket = stream_.socket();
      socket.cancel(ignored);
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    }

    void OnHeader(beast::error_code ec) {
      if (closing_) return; // ended at its deadline; the closing timer stays
      deadline_.cancel();   // while the request is worked on, the client waits for us
      if (ec == http::error::end_of_stream || ec == asio::error::eof) {
        // The client has ended its side, every reply written: closed at once,
        // so that a client that asks and goes holds no slot.
        closing_ = true;
        deadline_.cancel();
        return stream_.close();
      }
      if (ec == beast::error::timeout || ec == asio::error::connection_reset) return Abort();
      if (ec == http::error::header_limit)
        return Send(Plain(431, "request line and headers exceed 8 KiB"), false, false);
      if (ec == http::error::unexpected_body || ec == http::error::body_limit)
        return Send(Plain(413, "request bodies are refused"), false, false);
      if (ec) return Send(Plain(400, "malformed request"), false, false);
      const auto &request = parser_->get();
      const bool head = request.method() == http::verb::head;
      RequestTarget target;
      if (auto refusal = CheckRequest(request.base(), state_.port, &target))
        return Send(Plain(refusal->status, refusal->reason), false, head, refusal->allow ? AllowedMethods : nullptr);
      if (!parser_->is_done()) return Send(Plain(413, "request bodies are refused"), false, head);
      const bool keep_alive = request.keep_alive();
      std::weak_ptr<Session> weak = shared_from_this();
      HttpCall call{std::move(target.path), std::move(target.query), [weak] {
                      auto self = weak.lock();
                      return self && self->ClientWaits();
                    }};
      state_.handler(std::move(call), [self = shared_from_this(), keep_alive, head](HttpReply reply) {
        asio::post(self->stream_.get_executor(),
                   [self, reply = std::move(reply), keep_alive, head] { self->Send(reply, keep_alive, head); });
      });
    }

    // Asks the network thread whether the client is still connected.
    bool ClientWaits() {
      auto answer = std::make_shared<std::promise<bool>>();
      std::future<bool> connected = answer->get_future();
      asio::post(stream_.get_executor(), [self = shared_from_this(), answer] { answer->set_value(self->Connected()); });
      return connected.wait_for(ClientCheckLimit) == std::future_status::ready && connected.get();
    }

    // Between a request and its reply nothing else reads the socket: a peek
    // that would block, or finds the next request, means the client is there;
    // the end of the stream or an error means it has gone.
    bool Connected() {
      tcp::socket &socket = stream_.socket();
      if (!socket.is_open()) return false;
      beast::error_code ec;
      socket.non_blocking(true, ec);
      if (ec) return false;
      char byte;
      size_t n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
      return ec == asio::error::would_block || (!ec && n > 0);
    }

    void Send(const HttpReply &reply, bool keep_alive, bool head, const char *allow = nullptr) {
      if (closing_) return; // a reply that came after the connection ended
      auto response = std::make_shared<http::response<http::string_body>>();
      response->version(11);
      response->result(http::status(reply.status));
      response->set(http::field::server, "gaugehost");
      response->set(http::field::content_type, reply.content_type);
      response->set("Content-Security-Policy", SecurityPolicy);
      response->set("X-Content-Type-Options", "nosniff");
      response->set("X-Frame-Options", "DENY"); // for browsers that do not read frame-ancestors
      response->set(http::field::cache_control, "no-store");
      if (allow) response->set(http::field::allow, allow);
      response->keep_alive(keep_alive);
      response->body() = reply.body;
      response->prepare_payload();
      if (head) response->body().clear(); // Content-Length stays that of the body a GET gets
      WaitForClient(true);
      auto done = [self = shared_from_this(), response, keep_alive](beast::error_code ec, size_t) {
        if (self->closing_) return; // reset at its deadline
        if (ec) return self->Abort();
        if (!keep_alive) return self->Close();
        self->Read();
      };
      if (head) {
        auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
        http::async_write_header(stream_, *serializer,
                                 [serializer, done](beast::error_code ec, size_t n) { done(ec, n); });
      } else {
        http::async_write(stream_, *response, done);
      }
    }

    State &state_;
    beast::tcp_stream stream_;
    asio::steady_timer deadline_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool closing_ = false; // Close or Abort has begun: what completes now is not heeded
  };

  void Accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return; // the acceptor is closed
      if (ec) {
        accept_retry.expires_after(AcceptRetryDelay);
        accept_retry.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) Accept();
        });
        return;
      }
      KeepFromChildren(socket);
      beast::error_code ignored;
      socket.set_option(asio::socket_base::send_buffer_size(SendBufferBytes), ignored);
      auto session = std::make_shared<Session>(*this, std::move(socket));
      if (connections > MaxConnections)
        session->Refuse(503, "too many connections");
      else
        session->Read();
      Accept();
    });
  }
};

HttpServer::HttpServer(HttpHandler handler) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
}

HttpServer::~HttpServer() { state_->io.stop(); }

bool HttpServer::Listen(uint16_t port, std::string *error) {
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  state_->acceptor.emplace(state_->io);
  state_->acceptor->open(at.protocol(), ec);
  if (!ec) State::KeepFromChildren(*state_->acceptor);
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
  state_->port = state_->acceptor->local_endpoint().port();
  return true;
}

uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::OnDrainForTests(std::function<void(const std::function<void()> &)> hook) {
  state_->drain_hook = std::move(hook);
}

void HttpServer::Run() {
  state_->Accept();
  state_->io.run();
}
